// Parameter changes waiting for the next audio block, at most one per parameter: a later
// change of a parameter replaces the value and sample offset of the one still waiting, so the
// newest value always wins and no change is dropped, however many come between two blocks.
// Sized on the main thread to the parameter count when the list is read; marking, cancelling
// and taking never allocate. Not locked: its owner guards it with its parameter lock.
#pragma once

#include "core/shm_layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvarine {

class ParamChangeTable {
public:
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
            if (index)
                mark(*index, c.paramId, c.sampleOffset, c.value);
        }
    }

    std::size_t size() const { return slots_.size(); }
    // Changes waiting for a block.
    std::size_t pending() const { return pending_; }

    // Any thread: the parameter at index (its wire id given) changes to value at the offset;
    // false, and nothing kept, for an index beyond size().
    bool mark(std::size_t index, uint32_t id, int32_t offset, double value);
    // Any thread: a change of the parameter at index that is still waiting is dropped (a newer
    // value went to the host another way).
    void cancel(std::size_t index);
    // Audio thread: moves at most max waiting changes into out, in the order their parameters
    // first changed; the rest wait for the next take. The number moved.
    int32_t take(BridgeParamChange* out, int32_t max);
    // Main thread: a copy of the waiting changes in their order.
    std::vector<BridgeParamChange> waiting() const;

private:
    enum class State : uint8_t { Clean, Waiting, Dropped };
    struct Slot {
        BridgeParamChange change{};
        State state = State::Clean;
    };

    std::vector<Slot> slots_;
    // The indices of listed slots (Waiting or Dropped), in the order they were first marked:
    // each index at most once, so it never outgrows slots_.
    std::vector<uint32_t> order_;
    std::size_t listed_ = 0;
    std::size_t pending_ = 0;
};

} // namespace kelvarine
