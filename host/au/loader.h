// Loading Audio Unit v2 components from a bundle in the host's own process: the bundle's
// "AudioComponents" list, four-character codes, and registering and opening one component.
#pragma once

#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_ref.h"

#include <string>
#include <vector>

namespace kelvarine {

// One component of a bundle's "AudioComponents" list, in list order.
struct AuComponentEntry {
    AudioComponentDescription desc{}; // flags and mask 0
    UInt32 version = 0;               // 0 when the entry has none (or not a number)
    std::string name;                 // empty when missing
    std::string description;
    std::string factoryFunction;
    cf::CFRef<CFDictionaryRef> rawEntry; // the entry's dictionary from the property list
};

// A four-character code from a property-list value: a number gives its unsigned 32-bit
// value; a string is one of the "kAudioUnitType_..." names or its first four bytes (Mac OS
// Roman, else UTF-8) read big-endian; anything else, or fewer than four bytes, gives 0.
UInt32 parseOSTypeField(CFTypeRef value);

// Reads <bundlePath>/Contents/Info.plist. Entries whose three codes are not all non-zero or
// that have no "factoryFunction" are skipped. False with one of the loading texts ("Cannot
// read Info.plist", the parser's description or "Invalid Info.plist", "No AudioComponents in
// Info.plist (legacy .rsrc-only component)", "No valid AudioComponents entries with
// factoryFunction found").
bool loadAuEntriesFromPlist(const std::string& bundlePath, std::vector<AuComponentEntry>& out,
                            std::string& error);

// Loads the bundle's executable, registers the entry's factory function in this process and
// opens an instance. On success the caller owns the bundle reference and the instance; the
// component stays registered for the life of the process. On failure nothing is owned and
// error holds the text ("Invalid bundle URL", "CFBundleCreate failed", the load error,
// "Factory function not found: <name>", "AudioComponentRegister failed",
// "AudioComponentInstanceNew failed: <status>").
bool instantiateAuFromBundle(const std::string& bundlePath, const AuComponentEntry& entry,
                             CFBundleRef& outBundle, AudioComponent& outComponent,
                             AudioUnit& outUnit, std::string& error);

// The entry a class id picks: "%x_%x_%x" (type, subtype, manufacturer in hexadecimal) names
// the first entry with exactly those codes; an empty id, one that does not parse or one that
// names no entry picks the first entry. entries must not be empty.
const AuComponentEntry& chooseAuEntry(const std::vector<AuComponentEntry>& entries,
                                      const std::string& classId);

// The text form of a code for reports: its bytes up to the first zero byte, most significant
// first; bytes that are not valid UTF-8 are read as Mac OS Roman (so the text, read back as a
// code, gives the same code).
std::string auCodeText(UInt32 code);

} // namespace kelvarine
