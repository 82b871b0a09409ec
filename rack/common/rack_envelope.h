// The rack's saved state in a DAW project: a binary property list whose root dictionary says
// which Intel plug-in the slot hosts and carries that plug-in's own state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

inline constexpr char kRackEnvelopeMagic[] = "KelvarineRackV1";

// The envelope's fields. format, targetPath, classId and pluginName are written only when
// loaded; innerState only when loaded and not empty.
struct RackEnvelope {
    bool isInstrument = false; // the writer's role; informative, never acted on
    bool loaded = false;
    std::string format; // "vst2" or "au"
    std::string targetPath;
    std::string classId;
    std::string pluginName;
    std::vector<uint8_t> innerState;
};

// The binary property list (version 1.0) of the envelope; empty when serialisation fails.
std::vector<uint8_t> encodeRackEnvelope(const RackEnvelope& envelope);

// Reads a property list of any format. False, with out untouched, unless the root is a
// dictionary whose "magic" is the string "KelvarineRackV1". "loaded" counts only as a true
// boolean; texts that are missing or not strings read as empty, "innerState" as empty unless
// it is data.
bool decodeRackEnvelope(const uint8_t* bytes, std::size_t size, RackEnvelope& out);
inline bool decodeRackEnvelope(const std::vector<uint8_t>& bytes, RackEnvelope& out) {
    return decodeRackEnvelope(bytes.data(), bytes.size(), out);
}

} // namespace kelvarine
