// The VST 3 parameter point conversion both ends share: points there and back in order, offsets
// relative to the block piece and clamped into it, the record cap kept with points already
// written, and hostile records (counts beyond the cap, offsets outside the block, values that
// are not a number or out of range) read within bounds.
#include "core/vst3_param_changes.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

namespace kelvarine {
namespace {

using namespace Steinberg;
using Vst::ParamID;
using Vst::ParamValue;

// Parameter changes for the tests: queues and points in the order added, at most `room` queues.
class Changes final : public Vst::IParameterChanges {
public:
    struct Point {
        int32 offset;
        ParamValue value;
    };
    class Queue final : public Vst::IParamValueQueue {
    public:
        explicit Queue(ParamID id) : id_(id) {}
        ParamID PLUGIN_API getParameterId() override { return id_; }
        int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
        tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
            if (index < 0 || index >= getPointCount() || index == unreadable) {
                return kInvalidArgument;
            }
            offset = points[std::size_t(index)].offset;
            value = points[std::size_t(index)].value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override {
            index = getPointCount();
            points.push_back({offset, value});
            return kResultOk;
        }
        tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        std::vector<Point> points;
        int32 unreadable = -1; // a point the queue does not give

    private:
        ParamID id_;
    };

    explicit Changes(std::size_t room = 64) : room_(room) { queues.reserve(room); }
    int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index >= 0 && index < getParameterCount() ? &queues[std::size_t(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override {
        for (std::size_t q = 0; q < queues.size(); ++q) {
            if (queues[q].getParameterId() == id) {
                index = int32(q);
                return &queues[q];
            }
        }
        if (queues.size() >= room_) {
            return nullptr;
        }
        index = int32(queues.size());
        return &queues.emplace_back(id);
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Queue& queue(ParamID id) {
        int32 index = 0;
        return *static_cast<Queue*>(addParameterData(id, index));
    }

    std::vector<Queue> queues;

private:
    std::size_t room_;
};

// Every record of a written list, for comparing.
struct Written {
    ParamID id;
    int32_t offset;
    ParamValue value;
    bool operator==(const Written&) const = default;
};
std::vector<Written> written(const std::vector<BridgeParamChange>& records, int32_t count) {
    std::vector<Written> out;
    for (int32_t i = 0; i < count; ++i) {
        out.push_back({records[std::size_t(i)].paramId, records[std::size_t(i)].sampleOffset,
                       records[std::size_t(i)].value});
    }
    return out;
}

TEST(Vst3ParamChanges, PointsComeBackInTheOrderTheyWent) {
    Changes in;
    in.queue(7).points = {{0, 0.25}, {40, 0.5}};
    in.queue(9).points = {{63, 1.0}};
    std::vector<BridgeParamChange> records(kMaxParamChanges);
    const int32_t count = writeBridgeParamChanges(records.data(), 0, in, 0, 64);
    EXPECT_EQ(written(records, count),
              (std::vector<Written>{{7, 0, 0.25}, {7, 40, 0.5}, {9, 63, 1.0}}));

    Changes out;
    readBridgeParamChanges(out, records.data(), count, 0, 64, ParamPointValues::AsCarried);
    ASSERT_EQ(out.queues.size(), 2u);
    EXPECT_EQ(out.queues[0].getParameterId(), 7u);
    ASSERT_EQ(out.queues[0].points.size(), 2u);
    EXPECT_EQ(out.queues[0].points[1].offset, 40);
    EXPECT_EQ(out.queues[0].points[1].value, 0.5);
    EXPECT_EQ(out.queues[1].getParameterId(), 9u);
    ASSERT_EQ(out.queues[1].points.size(), 1u);
    EXPECT_EQ(out.queues[1].points[0].offset, 63);
}

// A point's offset becomes relative to the block piece it travels with and lands inside it
// (INT32_MIN with a piece start: no overflow); read back, it goes into the DAW's block again.
TEST(Vst3ParamChanges, OffsetsAreRelativeToThePieceAndInsideIt) {
    struct Case {
        int32_t offset, start, frames, inPiece, inBlock;
    };
    const Case cases[] = {
        {10, 0, 64, 10, 10},
        {-5, 0, 64, 0, 0},
        {1000000, 0, 64, 63, 63},
        {5000, 4096, 4096, 904, 5000},
        {100, 4096, 4096, 0, 4096},
        {INT32_MIN, 4096, 4096, 0, 4096},
        {INT32_MAX, 4096, 100, 99, 4195},
        {7, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.start << " " << c.frames);
        Changes in;
        in.queue(3).points = {{c.offset, 0.5}};
        std::vector<BridgeParamChange> records(kMaxParamChanges);
        ASSERT_EQ(writeBridgeParamChanges(records.data(), 0, in, c.start, c.frames), 1);
        EXPECT_EQ(records[0].sampleOffset, c.inPiece);
        Changes out;
        readBridgeParamChanges(out, records.data(), 1, c.start, c.frames,
                               ParamPointValues::AsCarried);
        ASSERT_EQ(out.queues.size(), 1u);
        EXPECT_EQ(out.queues[0].points.at(0).offset, c.inBlock);
    }
}

// Only the points take accepts are written, each offered once with the DAW's own offset;
// points the list does not give are skipped; once the records are full (points written before
// included) no point is offered any more.
TEST(Vst3ParamChanges, WritingTakesOnlyAcceptedPointsUpToTheCap) {
    Changes in;
    in.queue(1).points = {{5, 0.1}, {70, 0.2}, {80, 0.3}};
    in.queue(1).unreadable = 0;
    in.queue(2).points = {{90, 0.4}};
    std::vector<BridgeParamChange> records(kMaxParamChanges);
    std::vector<Written> offered;
    auto take = [&](ParamID id, int32 offset, ParamValue value) {
        offered.push_back({id, offset, value});
        return offset != 80;
    };
    int32_t count = writeBridgeParamChanges(records.data(), 2, in, 64, 64, take);
    EXPECT_EQ(offered, (std::vector<Written>{{1, 70, 0.2}, {1, 80, 0.3}, {2, 90, 0.4}}));
    ASSERT_EQ(count, 4);
    EXPECT_EQ(written(records, count)[2], (Written{1, 6, 0.2}));
    EXPECT_EQ(written(records, count)[3], (Written{2, 26, 0.4}));

    offered.clear();
    count = writeBridgeParamChanges(records.data(), kMaxParamChanges - 1, in, 64, 64, take);
    EXPECT_EQ(count, kMaxParamChanges);
    EXPECT_EQ(offered, (std::vector<Written>{{1, 70, 0.2}}));
    EXPECT_EQ(writeBridgeParamChanges(records.data(), kMaxParamChanges, in, 64, 64, take),
              kMaxParamChanges);
    EXPECT_EQ(offered.size(), 1u);
}

// A hostile count reads no record beyond the cap (the array holds exactly the cap: the
// sanitizer sees any read past it), a negative one none; values that are not a number are
// dropped and the rest clamped where they are handed on as normalised values, carried as they
// are otherwise; a point without a queue is dropped.
TEST(Vst3ParamChanges, HostileRecordsAreReadWithinBounds) {
    std::vector<BridgeParamChange> records(kMaxParamChanges, BridgeParamChange{1, 0, 0.5});
    for (const int32_t count : {INT32_MAX, kMaxParamChanges + 1}) {
        Changes out;
        readBridgeParamChanges(out, records.data(), count, 0, 64, ParamPointValues::AsCarried);
        ASSERT_EQ(out.queues.size(), 1u);
        EXPECT_EQ(out.queues[0].points.size(), std::size_t(kMaxParamChanges));
    }
    for (const int32_t count : {-1, INT32_MIN}) {
        Changes out;
        readBridgeParamChanges(out, records.data(), count, 0, 64, ParamPointValues::AsCarried);
        EXPECT_TRUE(out.queues.empty());
    }

    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double values[] = {std::nan(""), -0.5, 2.0, kInf, -kInf, 0.75};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        records[i] = {uint32_t(i), int32_t(i), values[i]};
    }
    Changes normalised;
    readBridgeParamChanges(normalised, records.data(), int32_t(std::size(values)), 0, 64,
                           ParamPointValues::Normalised);
    ASSERT_EQ(normalised.queues.size(), std::size(values) - 1); // the NaN point is dropped
    const double clamped[] = {0.0, 1.0, 1.0, 0.0, 0.75};
    for (std::size_t q = 0; q < std::size(clamped); ++q) {
        EXPECT_EQ(normalised.queues[q].getParameterId(), q + 1);
        EXPECT_EQ(normalised.queues[q].points.at(0).value, clamped[q]);
    }
    Changes carried;
    readBridgeParamChanges(carried, records.data(), int32_t(std::size(values)), 0, 64,
                           ParamPointValues::AsCarried);
    ASSERT_EQ(carried.queues.size(), std::size(values));
    EXPECT_TRUE(std::isnan(carried.queues[0].points.at(0).value));
    EXPECT_EQ(carried.queues[2].points.at(0).value, 2.0);

    Changes full(1);
    readBridgeParamChanges(full, records.data(), int32_t(std::size(values)), 0, 64,
                           ParamPointValues::AsCarried);
    ASSERT_EQ(full.queues.size(), 1u);
    EXPECT_EQ(full.queues[0].points.size(), 1u);
}

} // namespace
} // namespace kelvarine
