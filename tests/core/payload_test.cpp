// The payload codec: byte layout, short reads, and hostile lengths that must not allocate.
#include "core/payload.h"
#include "tests/support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace kelvarine {
namespace {

using test::AllocationProbe;

using Bytes = std::vector<uint8_t>;

// The fields are packed without padding, so the total is 1+4+4+8+8+8+1+1 = 35 bytes. Signed values
// go out as two's complement, which turns -2 into FE FF FF FF. The double -1.5 has the bit pattern
// 0xBFF8000000000000, so six zero bytes come first and F8 BF last.
TEST(PayloadWriter, WritesLittleEndianPackedFields) {
    PayloadWriter w;
    w.writeU8(0xAB);
    w.writeU32(0x01020304);
    w.writeI32(-2);
    w.writeU64(0x0102030405060708ull);
    w.writeI64(-1);
    w.writeF64(-1.5);
    w.writeBool(true);
    w.writeBool(false);
    const Bytes expected = {0xAB, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06,
                            0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF, 0x01, 0x00};
    EXPECT_EQ(w.data(), expected);
}

// The 4-byte length is written even when nothing follows it. A reader can therefore take an empty
// text or block like any other and stay ok, instead of running into the next field.
TEST(PayloadWriter, EmptyTextsAndBlocksAreFourZeroBytes) {
    const Bytes fourZeros = {0, 0, 0, 0};
    PayloadWriter a;
    a.writeString("");
    EXPECT_EQ(a.data(), fourZeros);
    PayloadWriter b;
    b.writeBytes(Bytes{});
    EXPECT_EQ(b.data(), fourZeros);
    PayloadWriter c;
    c.writeBytes(nullptr, 5); // a null pointer is an empty block
    EXPECT_EQ(c.data(), fourZeros);

    PayloadReader ra(a.data());
    EXPECT_EQ(ra.readString(), "");
    EXPECT_TRUE(ra.ok);
    PayloadReader rb(b.data());
    EXPECT_TRUE(rb.readBytes().empty());
    EXPECT_TRUE(rb.ok);
}

TEST(PayloadCodec, RoundTripOfEveryKind) {
    PayloadWriter w;
    w.writeU8(1);
    w.writeU32(7);
    w.writeF64(-1.5);
    w.writeString("abc");
    const uint8_t block[3] = {9, 0, 255};
    w.writeBytes(block, 3);
    // 1 + 4 + 8 for the numbers, then 4+3 for the text and 4+3 for the block: a length prefix
    // counts only the bytes behind it, not itself.
    ASSERT_EQ(w.size(), 27u);

    PayloadReader r(w.data());
    EXPECT_EQ(r.readU8(), 1);
    EXPECT_EQ(r.readU32(), 7u);
    EXPECT_EQ(r.readF64(), -1.5);
    EXPECT_EQ(r.readString(), "abc");
    EXPECT_EQ(r.readBytes(), (Bytes{9, 0, 255}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);

    PayloadWriter w2;
    w2.writeI32(-123456);
    w2.writeU64(~0ull);
    w2.writeI64(-5);
    PayloadReader r2(w2.data());
    EXPECT_EQ(r2.readI32(), -123456);
    EXPECT_EQ(r2.readU64(), ~0ull);
    EXPECT_EQ(r2.readI64(), -5);
    EXPECT_TRUE(r2.ok);
}

TEST(PayloadReader, BooleansAreAnyNonZeroByte) {
    const Bytes bytes = {0, 1, 2, 255};
    PayloadReader r(bytes);
    EXPECT_FALSE(r.readBool());
    EXPECT_TRUE(r.readBool());
    EXPECT_TRUE(r.readBool());
    EXPECT_TRUE(r.readBool());
    EXPECT_TRUE(r.ok);
}

TEST(PayloadReader, TextsPassThroughByteForByte) {
    // The explicit length 5 is needed because the literal holds a zero byte; without it the string
    // would end after two bytes and the test would no longer cover embedded zeros.
    const std::string invalidUtf8("\xff\xfe\x00z\xc3", 5);
    PayloadWriter w;
    w.writeString(invalidUtf8);
    PayloadReader r(w.data());
    EXPECT_EQ(r.readString(), invalidUtf8);
    EXPECT_TRUE(r.ok);
}

// Short reads: each case gives the payload, the reads to run, and what must come out.
struct ShortReadCase {
    const char* name;
    Bytes payload;
    std::function<void(PayloadReader&)> check;
    // Where the reader must stand after the failure. A field that does not fit is not consumed,
    // but a length that was read in full is: a text announcing 10 bytes with 6 present stops at 4,
    // a block with only 3 length bytes stops at 0.
    uint64_t posAfter;
};

// Failure is sticky: the first short read clears ok, and later reads return zero or empty without
// moving pos, even if enough bytes remain for them. Callers can thus read a whole record and test
// ok once at the end.
TEST(PayloadReader, ShortReadsYieldZerosAndStayFailed) {
    const std::vector<ShortReadCase> cases = {
        {"u32 from 3 bytes, then u8 fails although one byte is left",
         {1, 2, 3},
         [](PayloadReader& r) {
             EXPECT_EQ(r.readU32(), 0u);
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.readU8(), 0);
         },
         0},
        {"f64 from 7 bytes",
         {1, 2, 3, 4, 5, 6, 7},
         [](PayloadReader& r) { EXPECT_EQ(r.readF64(), 0.0); },
         0},
        {"u64 from 4 bytes", {1, 2, 3, 4}, [](PayloadReader& r) { EXPECT_EQ(r.readU64(), 0u); }, 0},
        {"u8 from nothing", {}, [](PayloadReader& r) { EXPECT_EQ(r.readU8(), 0); }, 0},
        {"text of 10 with 6 behind the length stays after the length",
         {10, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'},
         [](PayloadReader& r) {
             EXPECT_EQ(r.readString(), "");
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.readU8(), 0); // 'a' is there but the reader has failed
         },
         4},
        {"block with 3 length bytes",
         {5, 0, 0},
         [](PayloadReader& r) { EXPECT_TRUE(r.readBytes().empty()); },
         0},
        {"block of 0xFFFFFFFF with 2 bytes",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
         [](PayloadReader& r) { EXPECT_TRUE(r.readBytes().empty()); },
         4},
        {"fields before the end read normally",
         {7, 0, 0, 0, 9},
         [](PayloadReader& r) {
             EXPECT_EQ(r.readU32(), 7u);
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.readI32(), 0);
             EXPECT_EQ(r.readString(), "");
         },
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadReader r(c.payload);
        c.check(r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.pos, c.posAfter);
    }
}

// The first four bytes are the length 0x7FFFFFFF, with only 60 bytes behind it. The length must be
// checked against what remains before a buffer is made; the probe starts after the payload and
// reader exist, so it sees the read alone.
TEST(PayloadReader, HostileLengthsNeverAllocateBeyondTheBytesPresent) {
    Bytes payload = {0xFF, 0xFF, 0xFF, 0x7F};
    payload.resize(64, 'x');
    for (int kind = 0; kind < 2; ++kind) {
        PayloadReader r(payload);
        AllocationProbe probe;
        if (kind == 0) {
            EXPECT_TRUE(r.readString().empty());
        } else {
            EXPECT_TRUE(r.readBytes().empty());
        }
        EXPECT_LT(probe.largest(), payload.size());
        EXPECT_FALSE(r.ok);
    }
}

// The size given with a null pointer is ignored, so the 100 announced bytes are never touched and
// the first read fails as it would on an empty payload.
TEST(PayloadReader, NullDataReadsAsEmpty) {
    PayloadReader r(nullptr, 100);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.readU32(), 0u);
    EXPECT_FALSE(r.ok);
}

} // namespace
} // namespace kelvarine
