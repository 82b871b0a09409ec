// The VST 2 front the wrapper and the rack share: the record's entries reach the front (and do
// nothing on a record without one), the host callback carries the record, and the DAW's time
// information becomes a block's transport with every value it cannot hold guarded.
#include "plugins/common/vst2_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelvarine {
namespace {

// NaN compares unequal to everything, itself included, so the checks further down expect the
// replacement value and never compare with this constant.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A front that notes every entry it is given.
class NotingEffect final : public Vst2Effect {
public:
    explicit NotingEffect(audioMasterCallback audioMaster) : Vst2Effect(audioMaster) {}
    ~NotingEffect() override = default;

    // Each entry is noted as a word and its opcode, index or frame count, in order of arrival.
    // Values and buffers are not noted.
    std::vector<std::string> calls;
    // What dawCallback hands out for this front; null stands for a DAW without time information.
    // Not owned, so the struct must outlive every readTransport that may reach it.
    VstTimeInfo* time = nullptr;

    using Vst2Effect::callHost;
    using Vst2Effect::offerDoubleReplacing;
    using Vst2Effect::readTransport;

private:
    VstIntPtr dispatch(VstInt32 opcode, VstInt32, VstIntPtr, void*, float) override {
        calls.push_back("dispatch " + std::to_string(opcode));
        // Any answer but 0 would do: 0 is what a record without a front gives, so the test can
        // tell the two apart.
        return 42;
    }
    void setParameter(VstInt32 index, float) override {
        calls.push_back("set " + std::to_string(index));
    }
    float getParameter(VstInt32 index) override {
        calls.push_back("get " + std::to_string(index));
        // Exactly representable as a float, so the test may compare with EXPECT_EQ.
        return 0.5f;
    }
    // Both single precision entries of the record end here, told apart by accumulate. The buffers
    // are never touched, which lets the test pass null ones.
    void process(float**, float**, VstInt32 frames, bool accumulate) override {
        calls.push_back((accumulate ? "accumulate " : "replace ") + std::to_string(frames));
    }
    void processDouble(double**, double**, VstInt32 frames) override {
        calls.push_back("double " + std::to_string(frames));
    }
};

// The DAW's host callback: the time information of the front it is asked by, and the filter.
VstIntPtr gLastFilter = 0;
VstIntPtr dawCallback(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr value, void*, float) {
    // Leaves before gLastFilter is written, so the filter kept is that of the last time request.
    if (opcode != audioMasterGetTime || e == nullptr) {
        return 0;
    }
    gLastFilter = value;
    // The void pointer goes back through the base class before the downcast. This holds only while
    // every record given this callback belongs to a NotingEffect.
    auto* front = static_cast<NotingEffect*>(static_cast<Vst2Effect*>(e->object));
    // The pointer travels as an integer, so a null time reads as the answer 0.
    return reinterpret_cast<VstIntPtr>(front->time);
}

TEST(Vst2Effect, EntriesReachTheFrontAndARecordWithoutOneAnswersNothing) {
    NotingEffect front(&dawCallback);
    AEffect* e = front.record();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    EXPECT_EQ(e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0), 42);
    e->setParameter(e, 3, 0.25f);
    EXPECT_EQ(e->getParameter(e, 4), 0.5f);
    e->processReplacing(e, nullptr, nullptr, 16);
    e->process(e, nullptr, nullptr, 8);
    front.offerDoubleReplacing(true);
    ASSERT_NE(e->processDoubleReplacing, nullptr);
    e->processDoubleReplacing(e, nullptr, nullptr, 4);
    // Comparing whole vectors checks the order of the calls as well as their arguments.
    const std::vector<std::string> want = {"dispatch " + std::to_string(effGetVendorVersion),
                                           "set 3",
                                           "get 4",
                                           "replace 16",
                                           "accumulate 8",
                                           "double 4"};
    EXPECT_EQ(front.calls, want);
    front.offerDoubleReplacing(false);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);

    // A record whose object is gone, and no record at all.
    AEffect orphan = *e;
    // Only the copy loses its object; the front's own record stays whole, and its entries are
    // called below with the copy passed in.
    orphan.object = nullptr;
    // The cast gives both list elements the type AEffect*; a bare nullptr would leave the list
    // without a common type.
    for (AEffect* r : {&orphan, static_cast<AEffect*>(nullptr)}) {
        EXPECT_EQ(e->dispatcher(r, effGetVendorVersion, 0, 0, nullptr, 0), 0);
        e->setParameter(r, 3, 0.25f);
        EXPECT_EQ(e->getParameter(r, 4), 0.0f);
        e->processReplacing(r, nullptr, nullptr, 16);
        e->process(r, nullptr, nullptr, 8);
    }
    // The front is still alive here, so an entry that reached it despite the bad record would have
    // raised the count above six.
    EXPECT_EQ(front.calls.size(), want.size());
}

TEST(Vst2Effect, TheTransportAsksForEveryFieldAndGoesWithoutOneTheDawDoesNotGive) {
    NotingEffect front(&dawCallback);
    BridgeProcessContext c{};
    // A marker value: still 99 after the failed read, it shows that the context was left alone.
    c.tempo = 99;
    EXPECT_FALSE(front.readTransport(c, 48000)); // no time information
    EXPECT_EQ(c.tempo, 99);
    // The callback records the filter even when it has no time to give, so the failed read above
    // is enough to check it.
    EXPECT_EQ(gLastFilter, kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                               kVstCyclePosValid | kVstTimeSigValid | kVstClockValid);
    VstTimeInfo t{};
    t.tempo = 120;
    t.flags = kVstTransportPlaying | kVstTempoValid;
    front.time = &t;
    ASSERT_TRUE(front.readTransport(c, 48000));
    EXPECT_EQ(c.tempo, 120);
    EXPECT_EQ(c.state, uint32_t(kVstTransportPlaying | kVstTempoValid));
    EXPECT_EQ(c.sampleRate, 48000); // the DAW's rate of 0 is no rate

    NotingEffect noDaw(nullptr);
    EXPECT_EQ(noDaw.callHost(audioMasterGetTime), 0);
    EXPECT_FALSE(noDaw.readTransport(c, 48000));
}

// Every value of the DAW's time information that is no number or beyond what the block holds.
TEST(Vst2Effect, WildTimeInformationReachesTheBlockGuarded) {
    // One case: set changes a zeroed time record, check looks at the transport made from it.
    // Lambdas without captures convert to these plain function pointers.
    struct Case {
        const char* what;
        void (*set)(VstTimeInfo&);
        void (*check)(const BridgeProcessContext&);
    };
    // Integer fields clamp to the nearer end, so -1e300 samples become INT64_MIN, while NaN
    // becomes 0. Floating point fields turn NaN or infinity into 0, and an unusable sample rate
    // gives way to the fallback rate.
    const Case cases[] = {
        {"NaN sample position", [](VstTimeInfo& t) { t.samplePos = kNaN; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.projectTimeSamples, 0); }},
        {"huge sample position", [](VstTimeInfo& t) { t.samplePos = -1e300; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.projectTimeSamples, INT64_MIN); }},
        {"huge system time", [](VstTimeInfo& t) { t.nanoSeconds = 1e300; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.systemTime, INT64_MAX); }},
        {"NaN tempo", [](VstTimeInfo& t) { t.tempo = kNaN; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.tempo, 0); }},
        {"infinite PPQ position", [](VstTimeInfo& t) { t.ppqPos = kInf; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.projectTimeMusic, 0); }},
        {"NaN bar start", [](VstTimeInfo& t) { t.barStartPos = -kNaN; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.barPositionMusic, 0); }},
        {"NaN cycle", [](VstTimeInfo& t) { t.cycleStartPos = t.cycleEndPos = kNaN; },
         [](const BridgeProcessContext& c) {
             EXPECT_EQ(c.cycleStartMusic, 0);
             EXPECT_EQ(c.cycleEndMusic, 0);
         }},
        {"NaN sample rate", [](VstTimeInfo& t) { t.sampleRate = kNaN; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.sampleRate, 44100); }},
        {"negative sample rate", [](VstTimeInfo& t) { t.sampleRate = -96000; },
         [](const BridgeProcessContext& c) { EXPECT_EQ(c.sampleRate, 44100); }},
        {"plain values",
         [](VstTimeInfo& t) {
             // The fraction is dropped: 96000.75 arrives as 96000.
             t.samplePos = 96000.75;
             t.sampleRate = 96000;
             t.ppqPos = 4.5;
             t.tempo = 133;
             t.barStartPos = 4;
             t.cycleStartPos = 2;
             t.cycleEndPos = 10;
             t.timeSigNumerator = 7;
             t.timeSigDenominator = 8;
             t.samplesToNextClock = 12;
         },
         [](const BridgeProcessContext& c) {
             EXPECT_EQ(c.projectTimeSamples, 96000);
             EXPECT_EQ(c.sampleRate, 96000);
             EXPECT_EQ(c.projectTimeMusic, 4.5);
             EXPECT_EQ(c.tempo, 133);
             EXPECT_EQ(c.barPositionMusic, 4);
             EXPECT_EQ(c.cycleStartMusic, 2);
             EXPECT_EQ(c.cycleEndMusic, 10);
             EXPECT_EQ(c.timeSigNumerator, 7);
             EXPECT_EQ(c.timeSigDenominator, 8);
             EXPECT_EQ(c.samplesToNextClock, 12);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Fresh for each case, so nothing carries over. The flags stay 0 throughout, yet the plain
        // values are expected to arrive: fields are copied whether or not they are marked valid.
        VstTimeInfo t{};
        k.set(t);
        // 44100 is the fallback rate that the two bad sample rate cases expect back; the plain
        // case's 96000 must win over it.
        k.check(transportOf(t, 44100));
    }
}

} // namespace
} // namespace kelvarine
