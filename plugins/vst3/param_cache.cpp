/*
 * Holds the parameter list with its current values in a table that is read and updated in place
 * without a lock, and replaced as a whole when the list changes. Readers and setValue reach the
 * table through a Hold, while replace and applyValues take writeMutex_. A replaced table goes to
 * retired_ and is freed by a writer that finds no reader. Each row also has a mark, set by
 * setValue but not by applyValues, so markedValues can tell what was set here from what was pulled
 * from the host.
 */
#include "plugins/vst3/param_cache.h"

#include "core/string_convert.h"

namespace kelvarine {

using namespace Steinberg;

// Every access of readers_ and table_ is sequentially consistent: a reader counts itself
// before it loads the table, and a writer swaps the table before it looks at the count, so a
// writer that sees no reader knows that no reader can still hold a table swapped out.

Vst3ParamCache::Hold::Hold(const Vst3ParamCache& cache) : cache_(cache) {
    cache_.readers_.fetch_add(1);
    table_ = cache_.table_.load();
}

Vst3ParamCache::Hold::~Hold() {
    cache_.readers_.fetch_sub(1);
}

// Starts with an empty table rather than none, so a Hold can be used before the first replace().
Vst3ParamCache::Vst3ParamCache() : table_(new Table) {
    table_.load()->marked = std::make_unique<std::atomic<bool>[]>(0);
}

// table_ is a raw pointer and needs its own delete; the retired tables belong to unique_ptrs.
Vst3ParamCache::~Vst3ParamCache() {
    // No reader is left when the owner goes.
    delete table_.load();
}

// Rows keep the order of the list, and infos, values and marked share one index. If an id is
// listed twice both rows stay, and lookups by id find the later one. An id missing from the new
// list loses its mark.
void Vst3ParamCache::replace(const Vst3ParamList& list) {
    // Built without any lock: nobody waits for this.
    auto fresh = std::make_unique<Table>();
    fresh->infos.reserve(list.params.size());
    // Set before reserve, which derives the bucket count from it; filling the map then needs no
    // rehash.
    fresh->indexById.max_load_factor(1.0f);
    fresh->indexById.reserve(list.params.size());
    // Atomics cannot be moved, so these arrays get their final size at once instead of growing.
    fresh->values = std::make_unique<std::atomic<double>[]>(list.params.size());
    fresh->marked = std::make_unique<std::atomic<bool>[]>(list.params.size());
    {
        // The marks of the ids still listed stay; the table read is held while it is read.
        const Hold old(*this);
        for (const Vst3ParamRecord& r : list.params) {
            Vst::ParameterInfo info{};
            info.id = r.id;
            vst3::toString128(r.title, reinterpret_cast<char16_t*>(info.title));
            vst3::toString128(r.shortTitle, reinterpret_cast<char16_t*>(info.shortTitle));
            vst3::toString128(r.units, reinterpret_cast<char16_t*>(info.units));
            info.stepCount = r.stepCount;
            info.defaultNormalizedValue = r.defaultNormalizedValue;
            info.unitId = r.unitId;
            info.flags = r.flags;
            const auto index = static_cast<uint32_t>(fresh->infos.size());
            fresh->values[index].store(r.value, std::memory_order_relaxed);
            const auto was = old->indexById.find(r.id);
            fresh->marked[index].store(was != old->indexById.end() &&
                                           old->marked[was->second].load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
            fresh->indexById[r.id] = index;
            fresh->infos.push_back(info);
        }
    }
    // The Hold above has ended by here. Were it still alive, readers_ would be at least 1 and
    // reclaimLocked could free nothing.
    std::vector<std::unique_ptr<Table>> freed;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        retired_.emplace_back(table_.exchange(fresh.release()));
        reclaimLocked(freed);
    }
    // freed goes here, outside the lock.
}

// Needs writeMutex_ held. The count covers readers of all tables together, so one reader keeps
// every retired table until a later replace or applyValues tries again. The tables move to the
// caller's vector so that they are destroyed after the lock is released.
void Vst3ParamCache::reclaimLocked(std::vector<std::unique_ptr<Table>>& freed) {
    if (!retired_.empty() && readers_.load() == 0) {
        freed.swap(retired_);
    }
}

Vst3ParamCache::Refresh Vst3ParamCache::applyValues(const ParamValuesReply& reply) {
    // Declared before the lock so that it is destroyed after it, and the tables are freed with the
    // mutex already open.
    std::vector<std::unique_ptr<Table>> freed;
    std::lock_guard<std::mutex> lock(writeMutex_);
    reclaimLocked(freed);
    // Only a writer swaps tables, and it holds writeMutex_: this one stays.
    Table& t = *table_.load();
    // The reply must list the same ids in the same order, and this is checked in full before the
    // first store, so a mismatch leaves the cache untouched. With ids 7, 9 in the table, a reply
    // of 9, 7 is a Mismatch although both ids are known.
    if (reply.values.size() != t.infos.size()) {
        return Refresh::Mismatch;
    }
    for (size_t i = 0; i < reply.values.size(); ++i) {
        if (reply.values[i].paramId != t.infos[i].id) {
            return Refresh::Mismatch;
        }
    }
    bool changed = false;
    for (size_t i = 0; i < reply.values.size(); ++i) {
        // Only what changed is stored.
        const double v = reply.values[i].value;
        if (t.values[i].load(std::memory_order_relaxed) != v) {
            t.values[i].store(v, std::memory_order_relaxed);
            changed = true;
        }
    }
    return changed ? Refresh::Changed : Refresh::Unchanged;
}

ParamValuesReply Vst3ParamCache::values() const {
    const Hold t(*this);
    ParamValuesReply out;
    out.values.reserve(t->infos.size());
    for (size_t i = 0; i < t->infos.size(); ++i) {
        out.values.push_back({t->infos[i].id, t->values[i].load(std::memory_order_relaxed)});
    }
    return out;
}

// The result follows the list's order and is empty when nothing is marked.
ParamValuesReply Vst3ParamCache::markedValues() const {
    const Hold t(*this);
    ParamValuesReply out;
    for (size_t i = 0; i < t->infos.size(); ++i) {
        if (t->marked[i].load(std::memory_order_relaxed)) {
            out.values.push_back({t->infos[i].id, t->values[i].load(std::memory_order_relaxed)});
        }
    }
    return out;
}

void Vst3ParamCache::clearMarks() {
    const Hold t(*this);
    for (size_t i = 0; i < t->infos.size(); ++i) {
        t->marked[i].store(false, std::memory_order_relaxed);
    }
}

int32_t Vst3ParamCache::count() const {
    const Hold t(*this);
    return static_cast<int32_t>(t->infos.size());
}

bool Vst3ParamCache::info(int32_t index, Vst::ParameterInfo& out) const {
    const Hold t(*this);
    if (index < 0 || index >= static_cast<int32_t>(t->infos.size())) {
        return false;
    }
    out = t->infos[static_cast<size_t>(index)];
    return true;
}

// An unknown id reads as 0.0, which a caller cannot tell from a parameter that stands at zero.
double Vst3ParamCache::value(uint32_t id) const {
    const Hold t(*this);
    const auto it = t->indexById.find(id);
    return it == t->indexById.end() ? 0.0 : t->values[it->second].load(std::memory_order_relaxed);
}

bool Vst3ParamCache::isProgramChange(uint32_t id) const {
    const Hold t(*this);
    const auto it = t->indexById.find(id);
    return it != t->indexById.end() &&
           (t->infos[it->second].flags & Vst::ParameterInfo::kIsProgramChange) != 0;
}

bool Vst3ParamCache::isReadOnly(uint32_t id) const {
    const Hold t(*this);
    const auto it = t->indexById.find(id);
    return it != t->indexById.end() &&
           (t->infos[it->second].flags & Vst::ParameterInfo::kIsReadOnly) != 0;
}

// Takes no lock and allocates nothing, as the audio thread calls it. The mark is set even when the
// value equals the stored one, and an unknown id changes nothing. The range of the value is not
// checked here.
bool Vst3ParamCache::setValue(uint32_t id, double value) {
    const Hold t(*this);
    const auto it = t->indexById.find(id);
    if (it == t->indexById.end()) {
        return false;
    }
    t->values[it->second].store(value, std::memory_order_relaxed);
    t->marked[it->second].store(true, std::memory_order_relaxed);
    return true;
}

} // namespace kelvarine
