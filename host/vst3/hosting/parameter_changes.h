// Parameter changes of fixed capacity for the audio path: a pool of queues and a pool of
// points made once, so adding, reading and clearing changes never allocate.
#pragma once

#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace kelvarine::vst3 {

// Queues (distinct parameters) per block and direction.
inline constexpr Steinberg::int32 kParameterQueueCapacity = 4096;
// Points per block and direction, shared by the queues: any spread of this many points over
// the queues fits (one queue may take all of them).
inline constexpr Steinberg::int32 kParameterPointCapacity = 8192;

class ParameterChanges;

// One parameter's points of a block, kept in order of sample offset. Its storage belongs to
// the ParameterChanges that hands it out.
class ParameterValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    ParameterValueQueue() = default;
    ParameterValueQueue(const ParameterValueQueue&) = delete;
    ParameterValueQueue& operator=(const ParameterValueQueue&) = delete;

    // IParamValueQueue. addPoint keeps the points ordered by offset: a point at an offset
    // already present replaces that point's value; it answers kResultFalse once the shared
    // pool is full. getPoint answers kInvalidArgument outside 0 .. count-1.
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset,
                                           Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    friend class ParameterChanges;
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Point* pointAt(Steinberg::int32 index);
    bool appendSlot();

    ParameterChanges* owner_ = nullptr;
    Steinberg::Vst::ParamID id_ = 0;
    Steinberg::int32 count_ = 0;
    Steinberg::int32 firstChunk_ = -1;
    Steinberg::int32 lastChunk_ = -1;
    // Cursor of the last chunk walked to, so that reading points in order stays cheap.
    Steinberg::int32 cursorChunk_ = -1;
    Steinberg::int32 cursorOrdinal_ = 0;
    Steinberg::int32 hashSlot_ = -1;
};

// Owned by the host (not reference-counted); a plug-in uses it only during the process call.
// Made with capacities of 0 it holds no pools (and answers no queue) until setCapacity.
class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(Steinberg::int32 queueCapacity = kParameterQueueCapacity,
                              Steinberg::int32 pointCapacity = kParameterPointCapacity);
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;

    // Makes the pools for this many queues and points (negative counts become 0) and forgets
    // every change; the same capacities again keep the pools as they are. Allocates: never
    // while a plug-in may be processing with these changes.
    void setCapacity(Steinberg::int32 queueCapacity, Steinberg::int32 pointCapacity);
    // Forgets every queue and point (cost proportional to the queues in use).
    void clear();
    Steinberg::int32 queueCapacity() const { return static_cast<Steinberg::int32>(queues_.size()); }
    Steinberg::int32 pointCapacity() const { return pointCapacity_; }
    // Points in all queues together.
    Steinberg::int32 totalPointCount() const { return totalPoints_; }
    // The queue of a parameter, or null.
    ParameterValueQueue* findQueue(Steinberg::Vst::ParamID id);

    // IParameterChanges: addParameterData returns the parameter's queue (creating it when
    // needed) or null once every queue is in use; getParameterData answers null outside
    // 0 .. count-1.
    Steinberg::int32 PLUGIN_API getParameterCount() override { return used_; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    friend class ParameterValueQueue;
    static constexpr Steinberg::int32 kChunkPoints = 8;
    struct Chunk {
        Steinberg::int32 next = -1;
        ParameterValueQueue::Point points[kChunkPoints] = {};
    };
    Steinberg::int32 takeChunk();
    Steinberg::int32 hashSlotFor(Steinberg::Vst::ParamID id) const;

    std::vector<ParameterValueQueue> queues_;
    std::vector<Chunk> chunks_;
    std::vector<Steinberg::int32> hash_; // queue index + 1; 0 for an empty slot
    Steinberg::int32 used_ = 0;
    Steinberg::int32 chunksUsed_ = 0;
    Steinberg::int32 totalPoints_ = 0;
    Steinberg::int32 pointCapacity_ = 0;
};

} // namespace kelvarine::vst3
