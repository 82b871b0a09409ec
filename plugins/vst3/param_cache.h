// Vst3ParamCache: the VST 3 wrapper's copy of the hosted plug-in's parameters (their
// information and current normalised values), which the DAW reads without a request.
//
// A new parameter list is built aside, without any lock, and swapped in whole; values are
// atomics. Reading and setting a value never takes a lock and never allocates, so the audio
// thread updates the cache from a block's parameter points without ever waiting behind the
// main thread, however long the list it rebuilds.
//
// Threads: replace() and applyValues() on the main thread (they serialise with each other on a
// lock that readers never take); everything else on any thread, the audio thread included.
#pragma once

#include "core/records/catalogue.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kelvarine {

class Vst3ParamCache {
public:
    Vst3ParamCache();
    ~Vst3ParamCache();
    Vst3ParamCache(const Vst3ParamCache&) = delete;
    Vst3ParamCache& operator=(const Vst3ParamCache&) = delete;

    // ---- Main thread ----

    // The list of a REQ_INIT or REQ_GET_PARAM_LIST answer becomes the cache (a later entry
    // with an id already listed takes the id over; both count). The marks of the ids still
    // listed stay.
    void replace(const Vst3ParamList& list);

    // How the values of a REQ_GET_PARAM_VALUES answer went into the cache.
    enum class Refresh {
        Unchanged, // every value was already cached
        Changed,   // at least one value changed
        Mismatch,  // the answer does not list the cached parameters in order: nothing changed
    };
    Refresh applyValues(const ParamValuesReply& reply);
    // The id and value of every listed parameter, in the list's order.
    ParamValuesReply values() const;
    // The same of the parameters marked as set after the last state.
    ParamValuesReply markedValues() const;
    // A state was stored: no value is marked any more.
    void clearMarks();

    // ---- Any thread (the audio thread included): no lock, no allocation ----

    int32_t count() const;
    // The information of the parameter at index; false for an index out of range.
    bool info(int32_t index, Steinberg::Vst::ParameterInfo& out) const;
    // The cached normalised value; 0 for an id that is not listed.
    double value(uint32_t id) const;
    // Sets the cached value of a listed id and marks it as set after the last state (the DAW
    // set it, or was told of it); false (nothing cached) for another id.
    bool setValue(uint32_t id, double value);
    // Whether the id is listed as a program change (ParameterInfo::kIsProgramChange).
    bool isProgramChange(uint32_t id) const;
    // Whether the id is listed as read-only (ParameterInfo::kIsReadOnly).
    bool isReadOnly(uint32_t id) const;

private:
    struct Table {
        std::vector<Steinberg::Vst::ParameterInfo> infos;
        std::unordered_map<uint32_t, uint32_t> indexById; // the entry's index into infos
        std::unique_ptr<std::atomic<double>[]> values;    // one per entry of infos
        std::unique_ptr<std::atomic<bool>[]> marked;      // one per entry of infos
    };
    // A reader's hold on the current table: while any reader holds one, no table it may have
    // seen is freed.
    class Hold {
    public:
        explicit Hold(const Vst3ParamCache& cache);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        const Table& operator*() const { return *table_; }
        const Table* operator->() const { return table_; }

    private:
        const Vst3ParamCache& cache_;
        const Table* table_;
    };

    // With writeMutex_ held: frees the tables swapped out, unless a reader may still see one.
    void reclaimLocked(std::vector<std::unique_ptr<Table>>& freed);

    std::atomic<Table*> table_;
    mutable std::atomic<int32_t> readers_{0};
    std::mutex writeMutex_;
    std::vector<std::unique_ptr<Table>> retired_; // under writeMutex_
};

} // namespace kelvarine
