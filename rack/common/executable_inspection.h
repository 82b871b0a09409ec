// The Intel-only test of a plug-in's executable: an x86_64 slice and no arm64 slice (Mach-O,
// thin or fat), or an ELF64 object for x86_64 (the form Intel plug-ins take on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvarine {

// Bytes of an executable that the test reads.
inline constexpr std::size_t kExecutableHeaderBytes = 4096;

// The test on the first bytes of a file (at most kExecutableHeaderBytes are looked at).
bool isX86OnlyExecutableHeader(const uint8_t* bytes, std::size_t size);

// Reads at most the first 4,096 bytes of a regular file (opened without blocking) and applies
// the test; false for a missing, unreadable or short file.
bool inspectExecutableX86Only(const std::string& path);

} // namespace kelvarine
