// One user-added scan folder with the format tag it was added with.
#pragma once

#include <QHashFunctions>
#include <QString>

namespace kelvarine {

struct CustomDirEntry {
    QString path;
    QString format; // "all", "vst2", "au" or "vst3" as the manager sends them

    // format, ":", path.
    QString id() const { return format + u':' + path; }
    // "ALL (VST2 / AU / VST3)", "VST2", "AU", "VST3", any other tag upper-cased.
    QString displayFormat() const;

    bool operator==(const CustomDirEntry&) const = default;
};

inline size_t qHash(const CustomDirEntry& entry, size_t seed = 0) noexcept {
    return qHashMulti(seed, entry.path, entry.format);
}

} // namespace kelvarine
