// How payload records travel: one field list per record, walked by a writer, a reader and a
// size counter, so that what is written and what is read can never differ.
#pragma once

#include "core/payload.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvarine {

// A record names its fields once, in wire order:
//
//     struct ParamIdValue {
//         uint32_t paramId = 0;
//         double value = 0;
//         template <class Io, class Self> static void fields(Io& io, Self& r) {
//             io(r.paramId, r.value);
//         }
//     };
//
// Self is the record for a reader and the const record for a writer. The C++ type of a field
// is its wire kind: uint8_t u8, bool u8 (written 0 or 1, read as "not 0"), uint32_t u32,
// int32_t i32, uint64_t u64, int64_t i64, double f64, std::string str, std::vector<uint8_t>
// bytes, and a record its own fields in place. Lists:
//   io.template list<Count>(entries, maxEntries[, entryFields])
//       a Count (int32_t or uint32_t) written as the number of entries, then the entries;
//   io.countOf(count, entries)
//       a count kept as the peer sent it (read) and written as the number of entries;
//   io.entries(count, entries, maxEntries[, entryFields])
//       count entries without a count of their own (read), every entry (written).
// Every list names its maxEntries, a fixed cap (common_records.h) that no real plug-in reaches.
// entryFields(io, entry) walks one entry when the entry type's own fields() does not fit.
//
// Reading rules, shared by every record:
// - A record that runs short reads its missing fields as 0, false or empty, and its reader's
//   ok flag tells a complete record from a short one.
// - Lists: a count of 0 or below reads as an empty list. Entries are read while the payload
//   lasts: the entry that runs short is kept with its missing fields zero and reading stops
//   there (ok false), so a list never holds more entries than its bytes can carry, whatever
//   count the peer sent. A list also stops at its maxEntries (ok false beyond it). Nothing is
//   reserved beyond what the bytes left can hold. Every list of every record is read by
//   readListEntries below, the one place that bounds them.
// - Counts kept as sent (countOf, and counts that are plain fields) are the peer's numbers:
//   clamp them before sizing anything by them.

// The base of a record without fields (an empty payload).
struct EmptyRecord {
    template <class Io, class Self> static void fields(Io&, Self&) {}
    bool operator==(const EmptyRecord&) const = default;
};

namespace record_io {

template <class T>
inline constexpr bool kIsScalar =
    std::same_as<T, uint8_t> || std::same_as<T, bool> || std::same_as<T, uint32_t> ||
    std::same_as<T, int32_t> || std::same_as<T, uint64_t> || std::same_as<T, int64_t> ||
    std::same_as<T, double>;

template <class T>
inline constexpr bool kIsBlock =
    std::same_as<T, std::string> || std::same_as<T, std::vector<uint8_t>>;

// Walks an entry with its type's own fields.
struct OwnFields {
    template <class Io, class Entry> void operator()(Io& io, Entry& entry) const { io(entry); }
};

} // namespace record_io

// Appends a record's fields to a payload.
class FieldWriter {
public:
    explicit FieldWriter(PayloadWriter& writer) : w_(writer) {}

    template <class... Fields> void operator()(const Fields&... fields) { (field(fields), ...); }

    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void list(const std::vector<Entry>& entries, int64_t, EntryFields entryFields = {}) {
        field(Count(entries.size()));
        writeEntries(entries, entryFields);
    }
    template <class Count, class Entry>
    void countOf(const Count&, const std::vector<Entry>& entries) {
        field(Count(entries.size()));
    }
    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void entries(const Count&, const std::vector<Entry>& entries, int64_t,
                 EntryFields entryFields = {}) {
        writeEntries(entries, entryFields);
    }

private:
    template <class T> void field(const T& v) {
        if constexpr (std::same_as<T, uint8_t>) {
            w_.writeU8(v);
        } else if constexpr (std::same_as<T, bool>) {
            w_.writeBool(v);
        } else if constexpr (std::same_as<T, uint32_t>) {
            w_.writeU32(v);
        } else if constexpr (std::same_as<T, int32_t>) {
            w_.writeI32(v);
        } else if constexpr (std::same_as<T, uint64_t>) {
            w_.writeU64(v);
        } else if constexpr (std::same_as<T, int64_t>) {
            w_.writeI64(v);
        } else if constexpr (std::same_as<T, double>) {
            w_.writeF64(v);
        } else if constexpr (std::same_as<T, std::string>) {
            w_.writeString(v);
        } else if constexpr (std::same_as<T, std::vector<uint8_t>>) {
            w_.writeBytes(v);
        } else {
            T::fields(*this, v);
        }
    }
    template <class Entry, class EntryFields>
    void writeEntries(const std::vector<Entry>& entries, EntryFields& entryFields) {
        for (const Entry& entry : entries) {
            entryFields(*this, entry);
        }
    }

    PayloadWriter& w_;
};

// The smallest number of bytes a record takes on the wire (texts, blocks and lists empty).
class FieldSizer {
public:
    template <class... Fields> void operator()(const Fields&... fields) { (field(fields), ...); }

    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void list(const std::vector<Entry>&, int64_t, EntryFields = {}) {
        bytes += sizeof(Count);
    }
    template <class Count, class Entry> void countOf(const Count&, const std::vector<Entry>&) {
        bytes += sizeof(Count);
    }
    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void entries(const Count&, const std::vector<Entry>&, int64_t, EntryFields = {}) {}

    uint64_t bytes = 0;

private:
    template <class T> void field(const T& v) {
        if constexpr (record_io::kIsScalar<T>) {
            bytes += sizeof(T);
        } else if constexpr (record_io::kIsBlock<T>) {
            bytes += 4;
        } else {
            T::fields(*this, v);
        }
    }
};

// The exact number of bytes a record takes on the wire (what encodeRecord makes of it),
// counted without making the payload.
class FieldCounter {
public:
    template <class... Fields> void operator()(const Fields&... fields) { (field(fields), ...); }

    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void list(const std::vector<Entry>& entries, int64_t, EntryFields entryFields = {}) {
        bytes += sizeof(Count);
        countEntries(entries, entryFields);
    }
    template <class Count, class Entry> void countOf(const Count&, const std::vector<Entry>&) {
        bytes += sizeof(Count);
    }
    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void entries(const Count&, const std::vector<Entry>& entries, int64_t,
                 EntryFields entryFields = {}) {
        countEntries(entries, entryFields);
    }

    uint64_t bytes = 0;

private:
    template <class T> void field(const T& v) {
        if constexpr (record_io::kIsScalar<T>) {
            bytes += std::same_as<T, bool> ? 1 : sizeof(T);
        } else if constexpr (record_io::kIsBlock<T>) {
            bytes += 4 + uint64_t(v.size());
        } else {
            T::fields(*this, v);
        }
    }
    template <class Entry, class EntryFields>
    void countEntries(const std::vector<Entry>& entries, EntryFields& entryFields) {
        for (const Entry& entry : entries) {
            entryFields(*this, entry);
        }
    }
};

// The smallest wire size of one list entry as entryFields walks it (at least 1).
template <class Entry, class EntryFields> uint64_t minEntryBytes(EntryFields entryFields) {
    FieldSizer sizer;
    const Entry entry{};
    entryFields(sizer, entry);
    return std::max<uint64_t>(sizer.bytes, 1);
}

// Reads count entries into out under the reading rules above: stops when the payload runs
// short (keeping the entry that ran short) or at maxEntries (ok false beyond it); reserves no
// more than the bytes left can hold. readEntry(entry) reads one entry from rd.
template <class Entry, class ReadEntry>
void readListEntries(PayloadReader& rd, int64_t count, uint64_t minBytes, int64_t maxEntries,
                     std::vector<Entry>& out, ReadEntry&& readEntry) {
    out.clear();
    if (count <= 0 || !rd.ok) {
        return;
    }
    const uint64_t fits = rd.remaining() / std::max<uint64_t>(minBytes, 1);
    out.reserve(size_t(std::min<uint64_t>({uint64_t(count), uint64_t(maxEntries), fits + 1})));
    for (int64_t i = 0; i < count; ++i) {
        if (i >= maxEntries) {
            rd.fail();
            return;
        }
        Entry entry{};
        readEntry(entry);
        out.push_back(std::move(entry));
        if (!rd.ok) {
            return;
        }
    }
}

// Reads a record's fields from a payload (the record is reset by readRecord first).
class FieldReader {
public:
    explicit FieldReader(PayloadReader& reader) : rd_(reader) {}

    template <class... Fields> void operator()(Fields&... fields) { (field(fields), ...); }

    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void list(std::vector<Entry>& entries, int64_t maxEntries, EntryFields entryFields = {}) {
        Count count{};
        field(count);
        readEntries(int64_t(count), entries, maxEntries, entryFields);
    }
    template <class Count, class Entry> void countOf(Count& count, const std::vector<Entry>&) {
        field(count);
    }
    template <class Count, class Entry, class EntryFields = record_io::OwnFields>
    void entries(const Count& count, std::vector<Entry>& entries, int64_t maxEntries,
                 EntryFields entryFields = {}) {
        readEntries(int64_t(count), entries, maxEntries, entryFields);
    }

private:
    template <class T> void field(T& v) {
        if constexpr (std::same_as<T, uint8_t>) {
            v = rd_.readU8();
        } else if constexpr (std::same_as<T, bool>) {
            v = rd_.readBool();
        } else if constexpr (std::same_as<T, uint32_t>) {
            v = rd_.readU32();
        } else if constexpr (std::same_as<T, int32_t>) {
            v = rd_.readI32();
        } else if constexpr (std::same_as<T, uint64_t>) {
            v = rd_.readU64();
        } else if constexpr (std::same_as<T, int64_t>) {
            v = rd_.readI64();
        } else if constexpr (std::same_as<T, double>) {
            v = rd_.readF64();
        } else if constexpr (std::same_as<T, std::string>) {
            v = rd_.readString();
        } else if constexpr (std::same_as<T, std::vector<uint8_t>>) {
            v = rd_.readBytes();
        } else {
            T::fields(*this, v);
        }
    }
    template <class Entry, class EntryFields>
    void readEntries(int64_t count, std::vector<Entry>& entries, int64_t maxEntries,
                     EntryFields& entryFields) {
        readListEntries(rd_, count, minEntryBytes<Entry>(entryFields), maxEntries, entries,
                        [&](Entry& entry) { entryFields(*this, entry); });
    }

    PayloadReader& rd_;
};

// ---- Whole records ----

// Appends the record's fields.
template <class Record> void writeRecord(PayloadWriter& w, const Record& record) {
    FieldWriter io(w);
    Record::fields(io, record);
}

// Reads the record from the reader's position (missing fields 0, false or empty); the
// reader's ok flag.
template <class Record> bool readRecord(PayloadReader& rd, Record& record) {
    record = Record{};
    FieldReader io(rd);
    Record::fields(io, record);
    return rd.ok;
}

// A whole payload holding one record.
template <class Record> std::vector<uint8_t> encodeRecord(const Record& record) {
    PayloadWriter w;
    writeRecord(w, record);
    return w.take();
}

// The same into out (emptied first), which keeps its capacity: no allocation once out is
// large enough.
template <class Record> void encodeRecordInto(const Record& record, std::vector<uint8_t>& out) {
    PayloadWriter w;
    w.bytes = std::move(out);
    w.bytes.clear();
    writeRecord(w, record);
    out = std::move(w.bytes);
}

// The size of the payload encodeRecord would make of the record.
template <class Record> uint64_t encodedRecordSize(const Record& record) {
    FieldCounter counter;
    Record::fields(counter, record);
    return counter.bytes;
}

// Reads one record from a whole payload; the reader's ok flag (trailing bytes are allowed).
template <class Record> bool decodeRecord(const std::vector<uint8_t>& payload, Record& record) {
    PayloadReader rd(payload);
    return readRecord(rd, record);
}

} // namespace kelvarine
