// Parameter changes waiting for the next audio block. While they fit one block they wait in
// the order they were made, each with its own value and sample offset (automation inside a
// block, a parameter that acts on every value it is given). Once more come than a block
// carries, they are coalesced per parameter: the waiting changes move into a table indexed by
// parameter that keeps only the newest value of each, and every later change of a parameter
// in the table replaces its value there. So the newest value always wins and no parameter's
// change is dropped, however many come between two blocks; parameters beyond one block's
// room wait for the next blocks.
//
// The table is sized on the main thread to the parameter count when the list is read; marking,
// cancelling and taking never allocate. Not locked: its owner guards it with its parameter
// lock.
#pragma once

#include "core/shm_layout.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvarine {

class ParamChangeTable {
public:
    // queueRoom: how many changes wait in order before they are coalesced (one block's room).
    explicit ParamChangeTable(std::size_t queueRoom = kMaxParamChanges);

    // Main thread: room for count parameters, nothing waiting.
    void reset(std::size_t count);
    // Main thread: room for count parameters, keeping (in their order) the waiting changes
    // whose parameter id indexOf maps to an index below count; the others are dropped.
    // indexOf(uint32_t id) -> std::optional<size_t>.
    template <class IndexOf> void reindex(std::size_t count, IndexOf&& indexOf) {
        const std::vector<BridgeParamChange> kept = waiting();
        reset(count);
        for (const BridgeParamChange& c : kept) {
            const std::optional<std::size_t> index = indexOf(c.paramId);
            if (index) {
                mark(*index, c.paramId, c.sampleOffset, c.value);
            }
        }
    }

    std::size_t size() const { return slots_.size(); }
    // Changes waiting for a block.
    std::size_t pending() const { return queuedLive_ + coalesced_; }

    // Any thread: the parameter at index (its wire id given) changes to value at the offset;
    // false, and nothing kept, for an index beyond size().
    bool mark(std::size_t index, uint32_t id, int32_t offset, double value);
    // Any thread: the changes of the parameter at index that still wait are dropped (a newer
    // value went to the host another way).
    void cancel(std::size_t index);
    // Any thread: a change of the parameter at index waits for a block.
    bool waits(std::size_t index) const;
    // Audio thread: moves at most max waiting changes into out: the ones waiting in order
    // first, then coalesced ones in the order their parameters first changed; the rest wait
    // for the next take. The number moved.
    int32_t take(BridgeParamChange* out, int32_t max);
    // Audio thread, with a block's first piece: take(out, max) when ownerLock (the owner's
    // parameter lock) is free; while another thread holds it, 0, and the changes wait for the
    // next block. Never waits.
    int32_t takeForBlock(std::mutex& ownerLock, BridgeParamChange* out, int32_t max);
    // Main thread: a copy of the waiting changes in the order take gives them.
    std::vector<BridgeParamChange> waiting() const;

private:
    enum class State : uint8_t { Clean, Coalesced, Dropped };
    struct Slot {
        BridgeParamChange change{};
        State state = State::Clean;
    };
    struct Queued {
        BridgeParamChange change{};
        uint32_t index = 0;
        bool live = false;
    };

    void coalesce(std::size_t index, const BridgeParamChange& change);
    // Moves every change waiting in order into the table (the queue is full).
    void coalesceQueue();

    // A parameter's changes wait either in the queue or in its slot, never in both: once it
    // has a slot's change, its later changes replace that one.
    std::vector<Queued> queue_;
    std::size_t queued_ = 0;     // entries used, dropped ones included
    std::size_t queuedLive_ = 0; // entries not dropped
    std::vector<Slot> slots_;
    // The indices of listed slots (Coalesced or Dropped), in the order they were first
    // coalesced: each index at most once, so it never outgrows slots_.
    std::vector<uint32_t> order_;
    std::size_t listed_ = 0;
    std::size_t coalesced_ = 0;
};

} // namespace kelvarine
