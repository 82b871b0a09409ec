// The message-body codec of control frames: little-endian packed numbers, and texts and
// byte blocks as a u32 length followed by the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarine {

// Appends fields to one growable byte vector.
class PayloadWriter {
public:
    void writeU8(uint8_t value);
    void writeBool(bool value) { writeU8(value ? 1 : 0); }
    void writeU32(uint32_t value);
    void writeI32(int32_t value);
    void writeU64(uint64_t value);
    void writeI64(int64_t value);
    void writeF64(double value);
    // u32 byte count, then the bytes (no terminator).
    void writeString(std::string_view text);
    // u32 length, then the bytes; a null pointer is written as an empty block. Callers never
    // pass more than 0xFFFFFFFF bytes.
    void writeBytes(const void* data, uint64_t length);
    void writeBytes(const std::vector<uint8_t>& block) { writeBytes(block.data(), block.size()); }

    const std::vector<uint8_t>& data() const { return bytes; }
    size_t size() const { return bytes.size(); }
    // Hands the bytes over and leaves the writer empty.
    std::vector<uint8_t> take() { return std::move(bytes); }

    std::vector<uint8_t> bytes;
};

// Reads fields from bytes it does not own. A read that runs short clears ok for good and
// yields 0 or an empty value, so a message that ends early reads as if its remaining fields
// were 0, false or empty. Nothing is allocated beyond the bytes actually present.
class PayloadReader {
public:
    PayloadReader(const void* bytes, uint64_t length)
        : data(static_cast<const uint8_t*>(bytes)), size(bytes ? length : 0) {}
    explicit PayloadReader(const std::vector<uint8_t>& bytes)
        : PayloadReader(bytes.data(), bytes.size()) {}

    uint8_t readU8();
    bool readBool() { return readU8() != 0; }
    uint32_t readU32();
    int32_t readI32();
    uint64_t readU64();
    int64_t readI64();
    double readF64();
    std::string readString();
    std::vector<uint8_t> readBytes();

    // Bytes left to read (0 when pos lies beyond size).
    uint64_t remaining() const { return pos < size ? size - pos : 0; }
    // Clears ok (a caller that finds a field unusable, e.g. a count out of range).
    void fail() { ok = false; }

    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    bool ok = true;

private:
    bool take(void* out, uint64_t width);
};

} // namespace kelvarine
