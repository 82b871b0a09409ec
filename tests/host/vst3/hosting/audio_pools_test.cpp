// The audio-path pools: event list, parameter changes and process data keep their capacity,
// are reused block after block, and allocate nothing once made.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/hosting/process_data.h"
#include "pluginterfaces/vst/ivstcomponent.h"

// Counts allocations of this test program while a test asks for it. The replacements pair
// malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// gCounting is the gate: while it is false, the replaced operator new only allocates, so the work
// of GoogleTest between tests does not count. Both variables are atomic because operator new can
// run on any thread.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
} // namespace

// Replaces the global form for the whole program, so container growth inside the pools passes
// through here. The standard new[] forwards to this function and is counted too; direct calls to
// malloc are not.
void* operator new(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) {
        // Counted before the malloc, so an attempt that fails counts as well.
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like running out of memory here. Asking for one
    // byte gives a zero-sized new the non-null pointer it must return.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Has to be replaced together with operator new, since memory from malloc must go back through
// free. Deleting null is fine because free ignores it.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The form the compiler may pick when it knows the size. free has no use for the size, so it is
// dropped.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kelvarine::vst3 {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Counts from construction to the end of its scope. Whatever must not count has to be made before
// it. Use one at a time: a second one would reset the count of the first and stop its counting
// when destroyed.
class AllocationCounter {
public:
    AllocationCounter() {
        // The count is reset before the gate opens, so nothing left from an earlier test is
        // included.
        gAllocations = 0;
        gCounting = true;
    }
    ~AllocationCounter() { gCounting = false; }
    long count() const { return gAllocations.load(); }
};

Event noteOn(int32 offset, int16 pitch) {
    // Value-initialised, so the fields not set below, such as the bus index and the note's
    // channel, are zero rather than stack garbage.
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = 0.5f;
    return e;
}

TEST(EventList, HoldsExactlyItsCapacityAndRefusesMore) {
    EventList list;
    EXPECT_EQ(list.capacity(), 1024);
    for (int32 i = 0; i < 1024; ++i) {
        // The pitch wraps to stay within 0 to 127: event 300 gets pitch 44. The offset equals the
        // index, which lets the read-back below recognise the last event.
        Event e = noteOn(i, static_cast<int16>(i % 128));
        ASSERT_EQ(list.addEvent(e), kResultOk) << i;
    }
    Event extra = noteOn(5, 1);
    // A full list refuses with kResultFalse and keeps what it has: the last slot still holds
    // offset 1023, not the 5 of the extra event.
    EXPECT_EQ(list.addEvent(extra), kResultFalse);
    EXPECT_EQ(list.getEventCount(), 1024);
    Event out{};
    ASSERT_EQ(list.getEvent(1023, out), kResultOk);
    EXPECT_EQ(out.sampleOffset, 1023);
    // Valid indexes run from 0 to the count less one, so 1024 is already outside. A bad index
    // gives kInvalidArgument, unlike the kResultFalse of a full list.
    EXPECT_EQ(list.getEvent(1024, out), kInvalidArgument);
    EXPECT_EQ(list.getEvent(-1, out), kInvalidArgument);
}

TEST(EventList, ClearAndReuseAllocateNothing) {
    EventList list;
    // Made after the list, so the storage the list takes when built is not counted.
    AllocationCounter counter;
    for (int block = 0; block < 3; ++block) {
        list.clear();
        EXPECT_EQ(list.getEventCount(), 0);
        // 1,100 events go into room for 1,024, so the last 76 are refused in each block. This
        // shows that the refusal path does not allocate either.
        for (int32 i = 0; i < 1100; ++i) {
            Event e = noteOn(i, 60);
            list.addEvent(e);
        }
        EXPECT_EQ(list.getEventCount(), 1024);
    }
    EXPECT_EQ(counter.count(), 0);
}

TEST(EventList, AnswersItsInterfaceIds) {
    EventList list;
    void* obj = nullptr;
    EXPECT_EQ(list.queryInterface(IEventList::iid, &obj), kResultOk);
    // Compared with the cast pointer because an interface may lie at another address than the
    // object itself.
    EXPECT_EQ(obj, static_cast<IEventList*>(&list));
    EXPECT_EQ(list.queryInterface(IParameterChanges::iid, &obj), kNoInterface);
    // obj still held the list from the first query, so null here proves that a failed query resets
    // it.
    EXPECT_EQ(obj, nullptr);
}

TEST(ParameterChanges, QueuesAreFoundByIdAndKeepPointsInOffsetOrder) {
    ParameterChanges changes;
    int32 index = -1;
    IParamValueQueue* gain = changes.addParameterData(7, index);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(index, 0);
    // Asking again for a known id returns the same queue and its index instead of taking a second
    // one.
    EXPECT_EQ(changes.addParameterData(7, index), gain);
    EXPECT_EQ(index, 0);
    // The largest 32-bit id is stored and read back like other ids, so the lookup must not use it
    // as a mark for a free entry.
    IParamValueQueue* other = changes.addParameterData(0xFFFFFFFFu, index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(changes.getParameterCount(), 2);
    EXPECT_EQ(changes.getParameterData(1), other);
    EXPECT_EQ(changes.getParameterData(2), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
    EXPECT_EQ(other->getParameterId(), 0xFFFFFFFFu);

    int32 pointIndex = -1;
    // The offsets become 10, then 10 and 30, then 10, 20 and 30, where the new point gets index 1
    // and the old one moves to 2. The second point at 30 overwrites index 2, so the count stays at
    // three.
    gain->addPoint(10, 0.1, pointIndex);
    gain->addPoint(30, 0.3, pointIndex);
    gain->addPoint(20, 0.2, pointIndex); // before the last: inserted in order
    EXPECT_EQ(pointIndex, 1);
    gain->addPoint(30, 0.35, pointIndex); // same offset: replaces
    EXPECT_EQ(pointIndex, 2);
    ASSERT_EQ(gain->getPointCount(), 3);
    const int32 offsets[] = {10, 20, 30};
    const double values[] = {0.1, 0.2, 0.35};
    for (int32 i = 0; i < 3; ++i) {
        int32 offset = 0;
        ParamValue value = 0;
        ASSERT_EQ(gain->getPoint(i, offset, value), kResultOk);
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_DOUBLE_EQ(value, values[i]);
    }
    int32 offset = 0;
    ParamValue value = 0;
    EXPECT_EQ(gain->getPoint(3, offset, value), kInvalidArgument);
    // The total runs over the queues: three points in the first, none in the second.
    EXPECT_EQ(changes.totalPointCount(), 3);
}

TEST(ParameterChanges, FullQueuePoolAndFullPointPoolAreRefused) {
    // Four queues and sixteen points. The two limits are separate, and the points are shared by
    // the queues rather than split among them.
    ParameterChanges changes(4, 16);
    int32 index = 0;
    for (ParamID id = 100; id < 104; ++id) {
        ASSERT_NE(changes.addParameterData(id, index), nullptr);
    }
    EXPECT_EQ(changes.addParameterData(999, index), nullptr);
    EXPECT_NE(changes.addParameterData(101, index), nullptr); // existing ids still answer

    IParamValueQueue* queue = changes.getParameterData(0);
    int32 pointIndex = 0;
    for (int32 i = 0; i < 16; ++i) {
        ASSERT_EQ(queue->addPoint(i, i / 16.0, pointIndex), kResultOk) << i;
    }
    EXPECT_EQ(queue->addPoint(100, 1.0, pointIndex), kResultFalse);
    // This queue is still empty. Its refusal shows that the first queue has used up the shared
    // points.
    EXPECT_EQ(changes.getParameterData(1)->addPoint(0, 1.0, pointIndex), kResultFalse);
    EXPECT_EQ(queue->addPoint(3, 0.5, pointIndex), kResultOk); // replacing needs no room
}

TEST(ParameterChanges, FullBlockOfQueuesAndPointsIsReusedWithoutAllocation) {
    ParameterChanges changes;
    ASSERT_EQ(changes.queueCapacity(), 4096);
    AllocationCounter counter;
    for (int block = 0; block < 3; ++block) {
        changes.clear();
        EXPECT_EQ(changes.getParameterCount(), 0);
        // 4,096 parameters with one point each, interleaved with a dense queue.
        int32 index = 0;
        for (ParamID id = 0; id < 4096; ++id) {
            // The factor spreads the ids out and keeps them distinct within a block. Adding the
            // block number gives each block other ids: 0, 7919 and so on, then 1, 7920 and so on.
            // An id left over from the block before would therefore show.
            IParamValueQueue* queue = changes.addParameterData(id * 7919u + block, index);
            ASSERT_NE(queue, nullptr);
            int32 pointIndex = 0;
            ASSERT_EQ(queue->addPoint(0, 0.5, pointIndex), kResultOk);
        }
        // This queue already has its point at offset 0, so 3,999 more make 4,000. Points of other
        // queues were added in between, yet reading must give one run in offset order.
        IParamValueQueue* dense = changes.getParameterData(17);
        for (int32 offset = 1; offset < 4000; ++offset) {
            int32 pointIndex = 0;
            ASSERT_EQ(dense->addPoint(offset, offset / 4000.0, pointIndex), kResultOk);
        }
        ASSERT_EQ(dense->getPointCount(), 4000);
        for (int32 i = 0; i < 4000; ++i) {
            int32 offset = -1;
            ParamValue value = 0;
            ASSERT_EQ(dense->getPoint(i, offset, value), kResultOk);
            ASSERT_EQ(offset, i);
        }
        int32 probe = 0;
        // 0xABCDEF is 11,259,375, which is not among the ids of these blocks, so it needs a new
        // queue while all 4,096 are taken.
        EXPECT_EQ(changes.addParameterData(0xABCDEF, probe), nullptr);
        EXPECT_EQ(changes.totalPointCount(), 4096 + 3999);
    }
    EXPECT_EQ(counter.count(), 0);
}

TEST(ParameterChanges, ClearForgetsIdsSoTheyCanComeBackInAnotherOrder) {
    ParameterChanges changes(8, 64);
    int32 index = 0;
    changes.addParameterData(1, index);
    changes.addParameterData(2, index);
    changes.clear();
    // Id 2 had index 1 before the clear. Index 0 and a count of one show that neither the old
    // position nor id 1 is remembered.
    IParamValueQueue* queue = changes.addParameterData(2, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(queue->getPointCount(), 0);
    EXPECT_EQ(changes.getParameterCount(), 1);
}

TEST(AudioPools, MadeEmptyTheyTakeNothingUntilGivenACapacity) {
    AllocationCounter counter;
    // Built while counting, since here the construction itself must not touch the heap. The count
    // is read once, so the allocations by setCapacity further down do not matter.
    EventList events(0);
    ParameterChanges changes(0, 0);
    EXPECT_EQ(counter.count(), 0);
    Event e = noteOn(0, 60);
    EXPECT_EQ(events.addEvent(e), kResultFalse);
    int32 index = -1;
    EXPECT_EQ(changes.addParameterData(3, index), nullptr);
    // Looking an id up does not create a queue for it.
    EXPECT_EQ(changes.findQueue(3), nullptr);
    EXPECT_EQ(changes.getParameterCount(), 0);

    events.setCapacity(4);
    EXPECT_EQ(events.capacity(), 4);
    for (int32 i = 0; i < 5; ++i) {
        Event more = noteOn(i, 60);
        EXPECT_EQ(events.addEvent(more), i < 4 ? kResultOk : kResultFalse) << i;
    }
    changes.setCapacity(2, 16);
    EXPECT_EQ(changes.queueCapacity(), 2);
    EXPECT_EQ(changes.pointCapacity(), 16);
    IParamValueQueue* queue = changes.addParameterData(3, index);
    ASSERT_NE(queue, nullptr);
    int32 pointIndex = 0;
    for (int32 i = 0; i < 16; ++i) {
        ASSERT_EQ(queue->addPoint(i, 0.5, pointIndex), kResultOk) << i;
    }
    EXPECT_EQ(queue->addPoint(16, 0.5, pointIndex), kResultFalse);
    // A second queue can still be had although the points are used up. The third id fails because
    // there are only two queues.
    ASSERT_NE(changes.addParameterData(4, index), nullptr);
    EXPECT_EQ(changes.addParameterData(5, index), nullptr);
}

TEST(AudioPools, ANewCapacityForgetsEveryChangeAndTheSameOneKeepsThePools) {
    EventList events(8);
    ParameterChanges changes(4, 32);
    Event e = noteOn(1, 60);
    events.addEvent(e);
    int32 index = 0;
    int32 pointIndex = 0;
    changes.addParameterData(9, index)->addPoint(0, 1.0, pointIndex);

    {
        // The inner scope stops the counting before the larger pools are allocated below.
        AllocationCounter counter;
        // Setting the same capacity empties the pool just as clear() does but keeps its memory.
        events.setCapacity(8);
        changes.setCapacity(4, 32);
        EXPECT_EQ(counter.count(), 0);
    }
    EXPECT_EQ(events.getEventCount(), 0);
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(changes.findQueue(9), nullptr);
    EXPECT_EQ(changes.totalPointCount(), 0);

    // Larger, then smaller: every queue of the new pools works, the old ids are gone.
    changes.addParameterData(9, index);
    // Id 9 was added again just before, so a lookup table carried over into the new pool would be
    // noticed.
    changes.setCapacity(4096, 8192);
    EXPECT_EQ(changes.findQueue(9), nullptr);
    for (ParamID id = 0; id < 4096; ++id) {
        IParamValueQueue* queue = changes.addParameterData(id * 31u, index);
        ASSERT_NE(queue, nullptr) << id;
        ASSERT_EQ(queue->addPoint(1, 0.25, pointIndex), kResultOk) << id;
    }
    // The pool is full of multiples of 31, so id 1 is new and finds no queue.
    EXPECT_EQ(changes.addParameterData(1, index), nullptr);
    changes.setCapacity(1, 8);
    EXPECT_EQ(changes.queueCapacity(), 1);
    EXPECT_EQ(changes.getParameterCount(), 0);
    // Id 31 had index 1 and one point in the large pool. In the pool of one queue it must come
    // back empty.
    IParamValueQueue* only = changes.addParameterData(31, index);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->getPointCount(), 0);
    EXPECT_EQ(changes.addParameterData(62, index), nullptr);
    events.setCapacity(2);
    EXPECT_EQ(events.capacity(), 2);
    EXPECT_EQ(events.getEventCount(), 0);
}

// A component with two stereo inputs and one output of three channels.
class BusComponent : public IComponent {
public:
    // Public so that a test can set odd counts before calling prepare().
    int32 inputs = 2;
    int32 inputChannels = 2;
    tresult PLUGIN_API getControllerClassId(TUID) override { return kResultFalse; }
    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
        if (type != kAudio) {
            return 0;
        }
        return dir == kInput ? inputs : 1;
    }
    // The bus index is ignored, so both inputs report the same channel count. Only that field of
    // info is written.
    tresult PLUGIN_API getBusInfo(MediaType, BusDirection dir, int32, BusInfo& info) override {
        info.channelCount = dir == kInput ? inputChannels : 3;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kResultFalse; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override {
        return kResultOk;
    }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
    tresult PLUGIN_API setState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API getState(IBStream*) override { return kResultOk; }
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    // The component lives on the test's stack, so the reference count is a constant and release()
    // must not delete.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

TEST(HostProcessData, StartsEmptyAndLaysOutBusesWithoutBuffers) {
    HostProcessData data;
    EXPECT_EQ(data.numInputs, 0);
    EXPECT_EQ(data.inputs, nullptr);
    EXPECT_EQ(data.inputParameterChanges, nullptr);
    EXPECT_EQ(data.processContext, nullptr);

    BusComponent component;
    ASSERT_TRUE(data.prepare(component, kSample32));
    ASSERT_EQ(data.numInputs, 2);
    ASSERT_EQ(data.numOutputs, 1);
    EXPECT_EQ(data.inputs[1].numChannels, 2);
    EXPECT_EQ(data.outputs[0].numChannels, 3);
    // prepare() makes the arrays of channel pointers, not sample memory. The entries stay null
    // until the caller points them at buffers.
    EXPECT_EQ(data.inputs[0].channelBuffers32[1], nullptr);
    EXPECT_EQ(data.outputChannelCount(0), 3);
    // A bus index out of range has no channels, so the caller gets 0 instead of an error.
    EXPECT_EQ(data.outputChannelCount(1), 0);
    // 7 is neither kSample32 nor kSample64.
    EXPECT_FALSE(data.prepare(component, 7));
}

TEST(HostProcessData, ChannelPointersArePerBlockAndSurviveASampleSizeSwitch) {
    HostProcessData data;
    BusComponent component;
    ASSERT_TRUE(data.prepare(component, kSample32));
    // Doubles, so the same buffers are large enough for both sample sizes. They are made before
    // the counter starts.
    std::vector<double> silent(16, 0.0), scratch(16, 0.0), slot(16, 0.0);

    AllocationCounter counter;
    // Gives the inputs the silent buffer and the outputs the scratch one. The calls after it then
    // replace single channels, so this one has to come first in a block.
    data.pointAllChannels(silent.data(), scratch.data());
    EXPECT_TRUE(data.setInputChannel(0, 1, slot.data()));
    // Input buses have channels 0 and 1, and the output has 0 to 2. The first index past the end
    // is refused, for buses as for channels, and so is -1.
    EXPECT_FALSE(data.setInputChannel(0, 2, slot.data()));
    EXPECT_FALSE(data.setInputChannel(2, 0, slot.data()));
    EXPECT_FALSE(data.setOutputChannel(0, 3, slot.data()));
    EXPECT_FALSE(data.setOutputChannel(-1, 0, slot.data()));
    EXPECT_EQ(static_cast<void*>(data.inputs[0].channelBuffers32[1]), slot.data());
    EXPECT_EQ(static_cast<void*>(data.inputs[1].channelBuffers32[0]), silent.data());
    EXPECT_EQ(static_cast<void*>(data.outputs[0].channelBuffers32[2]), scratch.data());

    ASSERT_TRUE(data.setSampleSize(kSample64));
    EXPECT_EQ(data.symbolicSampleSize, kSample64);
    // The 32-bit and 64-bit pointer arrays share a union in the SDK struct, so the pointers set
    // before the switch are read here through the other member.
    EXPECT_EQ(static_cast<void*>(data.inputs[0].channelBuffers64[1]), slot.data());
    EXPECT_EQ(static_cast<void*>(data.outputs[0].channelBuffers64[0]), scratch.data());
    EXPECT_EQ(counter.count(), 0);
}

TEST(HostProcessData, NegativeCountsFromThePlugInBecomeEmptyBuses) {
    HostProcessData data;
    BusComponent component;
    component.inputs = -3;
    component.inputChannels = -1;
    ASSERT_TRUE(data.prepare(component, kSample64));
    // A count of -3 is taken as no buses. The output side is laid out as usual, so one bad count
    // does not make prepare() fail.
    EXPECT_EQ(data.numInputs, 0);
    EXPECT_EQ(data.inputs, nullptr);
    EXPECT_EQ(data.numOutputs, 1);
    data.unprepare();
    EXPECT_EQ(data.numOutputs, 0);
    EXPECT_EQ(data.outputs, nullptr);
}

} // namespace
} // namespace kelvarine::vst3
