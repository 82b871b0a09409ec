/*
 * Holds a block's parameter changes in preallocated queues, chunks of points and a hash table from
 * parameter id to queue. addParameterData claims the next queue and records it in the table;
 * addPoint then draws chunks from the owner's shared pool and links them into that queue's list.
 * Queues name chunks by index and reach them through owner_, so they work only while their
 * ParameterChanges stays in place. clear hands everything back at once; no queue or chunk is
 * returned singly.
 */
#include "host/vst3/hosting/parameter_changes.h"

#include <algorithm>

using namespace Steinberg;

namespace kelvarine::vst3 {
namespace {

// A power of two lets hashSlotFor wrap with a mask, and twice the queue count leaves at least half
// the slots empty, so probing always ends. 100 queues need 200 slots, so the size doubles from 16
// to 256; 0 queues still give 16.
std::size_t hashTableSize(int32 queueCapacity) {
    std::size_t size = 16;
    while (size < static_cast<std::size_t>(queueCapacity) * 2) {
        size *= 2;
    }
    return size;
}

} // namespace

// ---- ParameterValueQueue ----

ParameterValueQueue::Point* ParameterValueQueue::pointAt(int32 index) {
    // The index must lie in 0 .. count-1; it is not checked here. Index 19 is slot 3 of the chunk
    // with ordinal 2. Links run forward only, so an ordinal before the cursor's restarts at the
    // first chunk.
    const int32 ordinal = index / ParameterChanges::kChunkPoints;
    if (cursorChunk_ < 0 || ordinal < cursorOrdinal_) {
        cursorChunk_ = firstChunk_;
        cursorOrdinal_ = 0;
    }
    while (cursorOrdinal_ < ordinal) {
        cursorChunk_ = owner_->chunks_[static_cast<std::size_t>(cursorChunk_)].next;
        ++cursorOrdinal_;
    }
    return &owner_->chunks_[static_cast<std::size_t>(cursorChunk_)]
                .points[index % ParameterChanges::kChunkPoints];
}

bool ParameterValueQueue::appendSlot() {
    if (owner_->totalPoints_ >= owner_->pointCapacity_) {
        return false;
    }
    // A multiple of kChunkPoints means there is no chunk yet or the last one is full: points 0, 8
    // and 16 each open a new chunk.
    if (count_ % ParameterChanges::kChunkPoints == 0) {
        const int32 chunk = owner_->takeChunk();
        if (chunk < 0) {
            return false;
        }
        if (lastChunk_ < 0) {
            firstChunk_ = chunk;
        } else {
            owner_->chunks_[static_cast<std::size_t>(lastChunk_)].next = chunk;
        }
        lastChunk_ = chunk;
    }
    ++count_;
    ++owner_->totalPoints_;
    return true;
}

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset,
                                                 Vst::ParamValue& value) {
    if (index < 0 || index >= count_) {
        return kInvalidArgument;
    }
    const Point* point = pointAt(index);
    sampleOffset = point->offset;
    value = point->value;
    return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value,
                                                 int32& index) {
    // Common case first: a point after the last one.
    int32 position = count_;
    if (count_ > 0) {
        Point* last = pointAt(count_ - 1);
        if (last->offset == sampleOffset) {
            last->value = value;
            index = count_ - 1;
            return kResultOk;
        }
        // Out of order: find the first offset not below the new one. The last offset is larger, so
        // the search stops before count_ and pointAt(position) exists.
        if (last->offset > sampleOffset) {
            position = 0;
            while (position < count_ && pointAt(position)->offset < sampleOffset) {
                ++position;
            }
            Point* at = pointAt(position);
            if (at->offset == sampleOffset) {
                at->value = value;
                index = position;
                return kResultOk;
            }
        }
    }
    // Only a new offset needs a slot, so replacing a value still works with a full pool. On
    // failure the queue and index stay unchanged.
    if (!appendSlot()) {
        return kResultFalse;
    }
    // Shifting from the back copies each point before it is overwritten. With offsets 0, 64, 128
    // and a new 32, 128 moves to index 3, 64 to index 2, and 32 lands at index 1.
    for (int32 i = count_ - 1; i > position; --i) {
        const Point moved = *pointAt(i - 1);
        *pointAt(i) = moved;
    }
    *pointAt(position) = Point{sampleOffset, value};
    index = position;
    return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IParamValueQueue)
    QUERY_INTERFACE(iid, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
    *obj = nullptr;
    return kNoInterface;
}

// ---- ParameterChanges ----

ParameterChanges::ParameterChanges(int32 queueCapacity, int32 pointCapacity) {
    setCapacity(queueCapacity, pointCapacity);
}

void ParameterChanges::setCapacity(int32 queueCapacity, int32 pointCapacity) {
    const auto queues = static_cast<std::size_t>(std::max(queueCapacity, 0));
    const int32 points = std::max(pointCapacity, 0);
    // Runs before the comparison, so unchanged capacities also forget the changes, and before the
    // swap, while used_ still counts the old queues.
    clear();
    if (queues == queues_.size() && points == pointCapacity_) {
        return;
    }
    // Every queue may hold a part-filled chunk, so a spread of the points over the queues
    // needs at most one chunk per queue more than the points alone.
    const std::size_t chunks =
        queues + static_cast<std::size_t>((points + kChunkPoints - 1) / kChunkPoints);
    // Made whole (and written, so that their pages are in place) before they are swapped in.
    std::vector<ParameterValueQueue> newQueues(queues);
    std::vector<Chunk> newChunks(chunks);
    std::vector<int32> newHash(hashTableSize(static_cast<int32>(queues)), 0);
    for (auto& queue : newQueues) {
        queue.owner_ = this;
    }
    queues_.swap(newQueues);
    chunks_.swap(newChunks);
    hash_.swap(newHash);
    pointCapacity_ = points;
}

void ParameterChanges::clear() {
    // Emptying the remembered slots avoids a sweep of the whole table. This works because all
    // queues go together: emptying one slot alone could cut a probe run that passes through it.
    for (int32 i = 0; i < used_; ++i) {
        auto& queue = queues_[static_cast<std::size_t>(i)];
        hash_[static_cast<std::size_t>(queue.hashSlot_)] = 0;
        queue.hashSlot_ = -1;
        queue.count_ = 0;
        queue.firstChunk_ = queue.lastChunk_ = queue.cursorChunk_ = -1;
        queue.cursorOrdinal_ = 0;
    }
    used_ = 0;
    chunksUsed_ = 0;
    totalPoints_ = 0;
}

int32 ParameterChanges::takeChunk() {
    if (chunksUsed_ >= static_cast<int32>(chunks_.size())) {
        return -1;
    }
    const int32 chunk = chunksUsed_++;
    chunks_[static_cast<std::size_t>(chunk)].next = -1;
    return chunk;
}

int32 ParameterChanges::hashSlotFor(Vst::ParamID id) const {
    // Finds the slot holding id, or the empty slot where it belongs.
    const std::size_t mask = hash_.size() - 1;
    // In a table of 16, ids 5 and 21 both start at slot 5; the one stored second moves on to slot
    // 6 if that is empty.
    std::size_t slot = (static_cast<std::size_t>(id) * 2654435761u) & mask;
    while (true) {
        const int32 entry = hash_[slot];
        if (entry == 0 || queues_[static_cast<std::size_t>(entry - 1)].id_ == id) {
            return static_cast<int32>(slot);
        }
        slot = (slot + 1) & mask;
    }
}

ParameterValueQueue* ParameterChanges::findQueue(Vst::ParamID id) {
    // With capacities of 0 hash_ may be empty too, and the mask in hashSlotFor would wrap round.
    if (queues_.empty()) {
        return nullptr;
    }
    const int32 entry = hash_[static_cast<std::size_t>(hashSlotFor(id))];
    return entry == 0 ? nullptr : &queues_[static_cast<std::size_t>(entry - 1)];
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= used_) {
        return nullptr;
    }
    return &queues_[static_cast<std::size_t>(index)];
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const Vst::ParamID& id,
                                                                     int32& index) {
    if (queues_.empty()) {
        return nullptr;
    }
    const int32 slot = hashSlotFor(id);
    const int32 entry = hash_[static_cast<std::size_t>(slot)];
    // A known id gets its existing queue back, even when every queue is in use.
    if (entry != 0) {
        index = entry - 1;
        return &queues_[static_cast<std::size_t>(index)];
    }
    if (used_ >= static_cast<int32>(queues_.size())) {
        return nullptr;
    }
    index = used_++;
    auto& queue = queues_[static_cast<std::size_t>(index)];
    queue.id_ = id;
    queue.count_ = 0;
    queue.firstChunk_ = queue.lastChunk_ = queue.cursorChunk_ = -1;
    queue.cursorOrdinal_ = 0;
    queue.hashSlot_ = slot;
    hash_[static_cast<std::size_t>(slot)] = index + 1;
    return &queue;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    // addRef and release do no counting, so an interface obtained here does not prolong this
    // object's life.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IParameterChanges)
    QUERY_INTERFACE(iid, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
    *obj = nullptr;
    return kNoInterface;
}

} // namespace kelvarine::vst3
