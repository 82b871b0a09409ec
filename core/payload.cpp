/*
 * Packs numbers, texts and byte blocks into a growing vector and reads them back in the same
 * order. Multi-byte numbers pass through two shift-based helpers, so the layout doesn't depend on
 * the machine's byte order. No field carries a type tag, so reader and writer must agree on the
 * sequence. On the reading side, pos and ok carry the progress from one call to the next.
 */
#include "core/payload.h"

#include <cstring>

namespace kelvarine {
namespace {

// Puts the lowest byte first: uint32_t 0x01020304 is appended as 04 03 02 01.
template <class T> void appendLittleEndian(std::vector<uint8_t>& out, T value) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        b[i] = uint8_t(uint64_t(value) >> (8 * i));
    }
    out.insert(out.end(), b, b + sizeof(T));
}

template <class T> T fromLittleEndian(const uint8_t* b) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Widening comes before the shift because a uint8_t would promote to int, too narrow for
        // the shifts of 32 to 56 bits that a u64 needs.
        v |= uint64_t(b[i]) << (8 * i);
    }
    return T(v);
}

} // namespace

void PayloadWriter::writeU8(uint8_t value) {
    bytes.push_back(value);
}
void PayloadWriter::writeU32(uint32_t value) {
    appendLittleEndian(bytes, value);
}
void PayloadWriter::writeI32(int32_t value) {
    appendLittleEndian(bytes, uint32_t(value));
}
void PayloadWriter::writeU64(uint64_t value) {
    appendLittleEndian(bytes, value);
}
void PayloadWriter::writeI64(int64_t value) {
    appendLittleEndian(bytes, uint64_t(value));
}

void PayloadWriter::writeF64(double value) {
    uint64_t bits;
    // Copies the bit pattern; a cast to uint64_t would convert the number and lose its fraction.
    std::memcpy(&bits, &value, sizeof bits);
    appendLittleEndian(bytes, bits);
}

void PayloadWriter::writeString(std::string_view text) {
    writeBytes(text.data(), text.size());
}

void PayloadWriter::writeBytes(const void* data, uint64_t length) {
    if (data == nullptr) {
        length = 0;
    }
    writeU32(uint32_t(length));
    if (length > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
}

// Fixed-width reads go through here. A failure leaves pos and out untouched, so callers must not
// use their buffer then. With 3 bytes left, readU32 fails, and a following readU8 yields 0 too
// because ok stays false.
bool PayloadReader::take(void* out, uint64_t width) {
    if (!ok || remaining() < width) {
        ok = false;
        return false;
    }
    std::memcpy(out, data + pos, width);
    pos += width;
    return true;
}

uint8_t PayloadReader::readU8() {
    uint8_t v = 0;
    return take(&v, 1) ? v : 0;
}

uint32_t PayloadReader::readU32() {
    uint8_t b[4];
    return take(b, 4) ? fromLittleEndian<uint32_t>(b) : 0;
}

int32_t PayloadReader::readI32() {
    return int32_t(readU32());
}

uint64_t PayloadReader::readU64() {
    uint8_t b[8];
    return take(b, 8) ? fromLittleEndian<uint64_t>(b) : 0;
}

int64_t PayloadReader::readI64() {
    return int64_t(readU64());
}

double PayloadReader::readF64() {
    uint8_t b[8];
    if (!take(b, 8)) {
        return 0.0;
    }
    uint64_t bits = fromLittleEndian<uint64_t>(b);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string PayloadReader::readString() {
    uint32_t n = readU32();
    if (!ok) {
        return {};
    }
    if (n == 0) {
        return {};
    }
    // Checked before the string is built, so a prefix of 10 with 6 bytes left fails without
    // allocating. An empty text returns earlier with ok still true, which tells it from a failure.
    if (remaining() < n) {
        ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return text;
}

std::vector<uint8_t> PayloadReader::readBytes() {
    uint32_t n = readU32();
    if (!ok) {
        return {};
    }
    if (n == 0) {
        return {};
    }
    if (remaining() < n) {
        ok = false;
        return {};
    }
    // Copies the bytes, so the block stays valid after the reader's source is gone.
    std::vector<uint8_t> block(data + pos, data + pos + n);
    pos += n;
    return block;
}

} // namespace kelvarine
