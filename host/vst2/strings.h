// Text buffers handed to a VST 2 plug-in: zeroed, with spare room behind the size the host
// promises, read back up to the first zero byte within that size.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace kelvarine {

// A zeroed buffer of N bytes for a string opcode. Plug-ins that write past the size they were
// promised land in the spare bytes behind it instead of the host's stack; only the first N
// bytes count as the text.
template <std::size_t N> class PluginTextBuffer {
public:
    static constexpr std::size_t kSpare = 256;

    char* data() { return bytes_.data(); }
    void clear() { bytes_.fill(0); }
    // The text up to its first zero byte, at most N bytes.
    std::string text() const { return std::string(bytes_.data(), strnlen(bytes_.data(), N)); }

private:
    std::array<char, N + kSpare> bytes_{};
};

// Writes text padded with zero bytes to exactly `size` bytes (the identity strings the host
// gives plug-ins); the text is cut when longer.
inline void writePaddedText(void* dst, const char* text, std::size_t size) {
    std::strncpy(static_cast<char*>(dst), text, size);
}

// A text as the zero-terminated string a plug-in reads.
inline std::vector<char> zeroTerminated(const std::string& text) {
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back('\0');
    return chars;
}

} // namespace kelvarine
