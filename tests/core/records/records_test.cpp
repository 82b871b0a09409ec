// Payload records: field order on the wire, round trips, short payloads and hostile counts.
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "tests/support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace kelvarine {
namespace {

using test::AllocationProbe;

using Bytes = std::vector<uint8_t>;

// Only id and title vary, and the second text is at most the first two characters of the title.
// Tests that compute byte offsets rely on this: a one-letter title gives two texts of one byte
// each.
Vst3ParamRecord vst3Param(uint32_t id, const std::string& title) {
    return {id, title, title.substr(0, 2), "dB", 3, 0.25, -7, 0x11, 0.75};
}

Vst3InitReply sampleVst3Init() {
    Vst3InitReply r;
    r.inputs.audio = {{0, 0, 2, "Stereo In", 0, 1, 0x3}, {0, 0, 1, "Side", 1, 0, 0x1}};
    // The last member, the arrangement, has to stay 0 for an event bus: it is not sent for this
    // kind of bus, so any other value would be lost and the round trip would fail.
    r.inputs.event = {{1, 0, 16, "MIDI In", 0, 1, 0}};
    r.outputs.audio = {{0, 1, 2, "Stereo Out \xc3\xa9", 0, 1, 0x3}};
    r.canProcess32 = true;
    r.canProcess64 = false;
    r.latencySamples = 64;
    r.tailSamples = 0xFFFFFFFF;
    r.processContextRequirements = 0x1FF;
    r.paramList.params = {vst3Param(1, "Gain"), vst3Param(0x80000000u, "Bypass")};
    return r;
}

Vst2InitReply sampleVst2Init() {
    // The second number is the parameter count and must match the two entries added below. The
    // list has no count of its own on the wire, so the reader trusts this number to know how many
    // records follow.
    Vst2InitReply r{3, 2, 2, 2, 0x31, 128, 0x4B4C5658, 1100, 1, {}};
    r.params = {{"Volume", 0.5, true}, {"Mode", 1.0, false}};
    return r;
}

AuInitReply sampleAuInit() {
    AuInitReply r;
    // The element counts must equal the sizes of inputs and outputs set below. They are what the
    // reader uses to split the run of formats: one for the inputs, then two for the outputs.
    r.inputElementCount = 1;
    r.outputElementCount = 2;
    r.inputs = {{48000.0, 2}};
    r.outputs = {{48000.0, 2}, {44100.0, 1}};
    r.channelConfigs = {{-1, -1}, {2, 2}, {0, -2}};
    r.latencySeconds = 0.005;
    r.tailSeconds = 1.5;
    r.maxFramesPerSlice = 4096;
    r.hasCocoaView = true;
    r.paramList.params = {{7, "Cutoff", "Hz", 0, 8, 20.0, 20000.0, 1000.0, 0xC0000000u, 440.0},
                          {9, "Res", "", 1, 0, 0.0, 1.0, 0.5, 0, 0.5}};
    return r;
}

// Encodes, decodes into a fresh record and compares. Checking that nothing remains catches a
// reader that skips a trailing field, which equality alone would miss when that field happens to
// hold its default.
template <class Record> void expectRoundTrip(const Record& record) {
    const Bytes bytes = encodeRecord(record);
    Record back{};
    PayloadReader rd(bytes);
    EXPECT_TRUE(readRecord(rd, back));
    EXPECT_EQ(rd.remaining(), 0u);
    EXPECT_TRUE(back == record);
}

// Every proper prefix of a record reads with ok false, without crashing or over-allocating.
template <class Record> void expectEveryPrefixFails(const Record& record) {
    // The loop stops before the full size, since the complete record must succeed. A record that
    // encodes to no bytes has no proper prefix and would pass here without being tested.
    const Bytes bytes = encodeRecord(record);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        PayloadReader rd(bytes.data(), cut);
        Record back{};
        AllocationProbe probe;
        const bool ok = readRecord(rd, back);
        // The probe is read before the expectations, so that memory used for a failure message
        // cannot count as memory used by the reader.
        const size_t largest = probe.largest();
        EXPECT_FALSE(ok) << "cut at " << cut;
        EXPECT_LE(largest, 4096u) << "cut at " << cut;
    }
}

// Samples with filled lists are paired with empty ones, because a list's count and its entries are
// separate steps in the codec. Extreme values such as 0xFFFFFFFF, ~0ull and negative numbers would
// show a field read with the wrong width or sign.
TEST(PayloadRecords, EveryRecordRoundTrips) {
    expectRoundTrip(sampleVst3Init());
    expectRoundTrip(sampleVst3Init().inputs);
    expectRoundTrip(sampleVst3Init().paramList);
    expectRoundTrip(Vst3ParamList{});
    expectRoundTrip(sampleVst2Init());
    expectRoundTrip(Vst2InitReply{});
    expectRoundTrip(sampleAuInit());
    expectRoundTrip(AuInitReply{});
    expectRoundTrip(sampleAuInit().paramList);
    expectRoundTrip(ViewSyncRectRequest{10.5, -20.25, 640, 480, true, false, 3});
    expectRoundTrip(ViewSizeReply{600, 400, true});
    expectRoundTrip(BeginEditEvent{0xFFFFFFFFu});
    expectRoundTrip(PerformEditEvent{3, 0.25});
    expectRoundTrip(RestartComponentEvent{0x14});
    expectRoundTrip(RestartComponentLatencyEvent{0x0C, 88800});
    expectRoundTrip(ViewResizedEvent{800, -1});
    expectRoundTrip(IoChangedEvent{512});
    expectRoundTrip(PropertyChangedEvent{12, 0, 0});
    expectRoundTrip(AuPerformEditEvent{3, 0.25, kAuEventEchoesLoad});
    expectRoundTrip(AuPropertyChangedEvent{36, 0, 0, kAuEventEchoesLoad});

    expectRoundTrip(ProcessingSetup{1, 1, 4096, 96000});
    expectRoundTrip(ParamIdValue{7, 0.5});
    expectRoundTrip(Vst3SetBusArrangementsRequest{{3, 1}, {~0ull}});
    expectRoundTrip(Vst3BusArrangementsReply{{{2, 3}}, {{1, 1}, {6, 0x3F}}});
    expectRoundTrip(AuInitializeRequest{512, 44100});
    expectRoundTrip(AuInitializeReply{0.01, -1});
    expectRoundTrip(AuSetStreamFormatRequest{1, 0, 48000, 2});
    expectRoundTrip(AuValueStrings{{"Off", "", "On"}});
    expectRoundTrip(AuFactoryPresets{{{0, "Init"}, {-3, "Pad"}}});
    expectRoundTrip(ParamValuesReply{{{0, 0.25}, {0xFFFFFFFFu, -1}, {7, 1e300}}});
    expectRoundTrip(ParamValuesReply{});

    Vst3ParamRecord p = vst3Param(5, "Mix");
    expectRoundTrip(p);
    expectRoundTrip(Vst2ParamRecord{"Drive", -0.5, true});
    expectRoundTrip(AuParamRecord{1, "a", "b", 2, 3, 4, 5, 6, 7, 8});
}

// A cut at any byte must be noticed, including one between two list entries: the count has already
// promised more entries, so ending neatly after the first is still a short read.
TEST(PayloadRecords, EveryPrefixOfARecordReadsShort) {
    expectEveryPrefixFails(sampleVst3Init());
    expectEveryPrefixFails(sampleVst2Init());
    expectEveryPrefixFails(sampleAuInit());
    expectEveryPrefixFails(ViewSyncRectRequest{1, 2, 3, 4, true, true, 5});
    expectEveryPrefixFails(ViewSizeReply{1, 2, true});
    expectEveryPrefixFails(PerformEditEvent{1, 2});
    expectEveryPrefixFails(PropertyChangedEvent{1, 2, 3});
    expectEveryPrefixFails(Vst3BusArrangementsReply{{{2, 3}}, {{1, 1}}});
    expectEveryPrefixFails(AuFactoryPresets{{{0, "Init"}, {1, "Pad"}}});
    expectEveryPrefixFails(AuSetStreamFormatRequest{1, 0, 48000, 2});
}

// The field order of the catalogue, written by hand, decodes into the right members.
TEST(PayloadRecords, Vst3InitReplyFollowsTheCatalogueOrder) {
    // The bytes are written by hand rather than with encodeRecord. A round trip would still pass
    // if writer and reader swapped two fields together; this fixed order would not.
    PayloadWriter w;
    // inputs: one audio bus, no event bus
    w.writeI32(1);
    w.writeI32(0);       // media type
    w.writeI32(0);       // direction
    w.writeI32(2);       // channels
    w.writeString("In"); // name
    w.writeI32(0);       // bus type
    w.writeU32(1);       // flags
    w.writeU64(3);       // arrangement
    // The count of event buses. It is present even when zero, since the reader takes an audio
    // count and an event count for each direction.
    w.writeI32(0);
    // outputs: no audio bus, one event bus (without arrangement)
    w.writeI32(0);
    // The count of event buses, followed by media type 1, direction 1 and 16 channels. After the
    // name, bus type and flags the next value is already the "can 32" byte; an arrangement written
    // here would shift everything behind it by 8 bytes.
    w.writeI32(1);
    w.writeI32(1);
    w.writeI32(1);
    w.writeI32(16);
    w.writeString("MIDI Out");
    w.writeI32(1);
    w.writeU32(0);
    w.writeU8(1);   // can 32
    w.writeU8(2);   // can 64 (any non-zero)
    w.writeU32(10); // latency
    w.writeU32(20); // tail
    w.writeU32(30); // context requirements
    w.writeI32(1);  // parameter count
    w.writeU32(42);
    w.writeString("Title");
    w.writeString("T");
    w.writeString("%");
    w.writeI32(0);
    w.writeF64(0.5);
    w.writeI32(-1);
    w.writeI32(1);
    w.writeF64(0.125);

    Vst3InitReply r;
    ASSERT_TRUE(decodeRecord(w.data(), r));
    // The size checks are ASSERTs because the lines after them index the list; going on with an
    // empty one would read out of bounds.
    ASSERT_EQ(r.inputs.audio.size(), 1u);
    EXPECT_EQ(r.inputs.audio[0], (Vst3BusRecord{0, 0, 2, "In", 0, 1, 3}));
    EXPECT_TRUE(r.inputs.event.empty());
    EXPECT_TRUE(r.outputs.audio.empty());
    ASSERT_EQ(r.outputs.event.size(), 1u);
    // The final 0 is the arrangement's default, not a value from the payload.
    EXPECT_EQ(r.outputs.event[0], (Vst3BusRecord{1, 1, 16, "MIDI Out", 1, 0, 0}));
    EXPECT_TRUE(r.canProcess32);
    EXPECT_TRUE(r.canProcess64);
    EXPECT_EQ(r.latencySamples, 10u);
    EXPECT_EQ(r.tailSamples, 20u);
    EXPECT_EQ(r.processContextRequirements, 30u);
    ASSERT_EQ(r.paramList.params.size(), 1u);
    EXPECT_EQ(r.paramList.params[0],
              (Vst3ParamRecord{42, "Title", "T", "%", 0, 0.5, -1, 1, 0.125}));
}

// The sizes are the sums of the packed fields. The view rectangle is four doubles, two one-byte
// flags and a 4-byte number: 32+2+4 = 38. The view size is 4+4+1 = 9, and a parameter edit is a
// 4-byte id and a double, 12.
TEST(PayloadRecords, FixedSizesOfTheSmallRecords) {
    EXPECT_EQ(encodeRecord(ViewSyncRectRequest{}).size(), 38u);
    EXPECT_EQ(encodeRecord(ViewSizeReply{}).size(), 9u);
    EXPECT_EQ(encodeRecord(PerformEditEvent{}).size(), 12u);
    EXPECT_EQ(encodeRecord(BeginEditEvent{}).size(), 4u);
    EXPECT_EQ(encodeRecord(ViewResizedEvent{}).size(), 8u);
    // The restart with the latency starts as the restart with the flags alone.
    const Bytes latency = encodeRecord(RestartComponentLatencyEvent{0x0C, 88800});
    EXPECT_EQ(latency.size(), 8u);
    RestartComponentEvent flagsOnly;
    // Decoding the shorter record from the longer payload succeeds: the 4 bytes left over are not
    // an error. This is what allows a field to be appended to a record while readers of the old
    // form keep working.
    ASSERT_TRUE(decodeRecord(latency, flagsOnly));
    EXPECT_EQ(flagsOnly.flags, 0x0C);
    RestartComponentLatencyEvent withLatency;
    // The other direction fails, because 4 of the 8 bytes are absent. A receiver that wants to
    // accept both forms has to choose by size or accept the fields that were read despite the
    // false result.
    EXPECT_FALSE(decodeRecord(encodeRecord(RestartComponentEvent{0x0C}), withLatency));
    EXPECT_EQ(encodeRecord(PropertyChangedEvent{}).size(), 12u);
    // The Audio Unit host's edits and property changes start as the plain ones; an older
    // host's plain ones read with no flags.
    EXPECT_EQ(encodeRecord(AuPerformEditEvent{}).size(), 16u);
    EXPECT_EQ(encodeRecord(AuPropertyChangedEvent{}).size(), 16u);
    PerformEditEvent plainEdit;
    ASSERT_TRUE(decodeRecord(encodeRecord(AuPerformEditEvent{3, 0.5, 1}), plainEdit));
    EXPECT_EQ(plainEdit, (PerformEditEvent{{3, 0.5}}));
    PropertyChangedEvent plainChange;
    ASSERT_TRUE(decodeRecord(encodeRecord(AuPropertyChangedEvent{36, 0, 0, 1}), plainChange));
    EXPECT_EQ(plainChange, (PropertyChangedEvent{36, 0, 0}));
    // The flags start at 7 to show that a failed read overwrites its member. If it left the member
    // alone, a reused record would carry flags from an earlier message.
    AuPerformEditEvent olderEdit{0, 0, 7};
    // The result is false since the flags are absent, yet the id and value before them have been
    // filled. The order matters: only fields appended at the end can be missing without disturbing
    // the others.
    EXPECT_FALSE(decodeRecord(encodeRecord(PerformEditEvent{{3, 0.5}}), olderEdit));
    EXPECT_EQ(olderEdit, (AuPerformEditEvent{3, 0.5, 0}));
    AuPropertyChangedEvent olderChange{0, 0, 0, 7};
    EXPECT_FALSE(decodeRecord(encodeRecord(PropertyChangedEvent{36, 0, 0}), olderChange));
    EXPECT_EQ(olderChange, (AuPropertyChangedEvent{36, 0, 0, 0}));
    EXPECT_EQ(encodeRecord(AuParamList{}), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(encodeRecord(ProcessingSetup{}).size(), 20u);
    EXPECT_EQ(encodeRecord(ParamIdValue{}).size(), 12u);
    EXPECT_EQ(encodeRecord(AuSetStreamFormatRequest{}).size(), 20u);
    EXPECT_EQ(encodeRecord(AuInitializeRequest{}).size(), 12u);
    // Nine numbers and no parameter record.
    EXPECT_EQ(encodeRecord(Vst2InitReply{}).size(), 36u);
}

TEST(PayloadRecords, AuInitReplyFollowsTheCatalogueOrder) {
    PayloadWriter w;
    // Both element counts come before any format, so the formats form one run without counts in
    // between: {44100, 2} belongs to the inputs and {96000, 6} to the outputs only because each
    // count is 1.
    w.writeU32(1); // inputs
    w.writeU32(1); // outputs
    w.writeF64(44100);
    w.writeU32(2);
    w.writeF64(96000);
    w.writeU32(6);
    // The channel configurations carry their own count, 1 here, followed by the pair -1 and -2.
    // The negative numbers are ordinary values of an entry and must come through unchanged.
    w.writeI32(1);
    w.writeI32(-1);
    w.writeI32(-2);
    w.writeF64(0.25); // latency
    w.writeF64(2.0);  // tail
    w.writeU32(1024); // max frames
    w.writeU8(1);     // Cocoa view
    // The parameter count, then one record: id, two texts, two 4-byte numbers, three doubles, a
    // 4-byte number and a last double. Every value differs from its neighbour of the same type, so
    // swapped fields would be noticed.
    w.writeI32(1);
    w.writeU32(3);
    w.writeString("Name");
    w.writeString("Unit");
    w.writeU32(4);
    w.writeU32(5);
    w.writeF64(-1);
    w.writeF64(1);
    w.writeF64(0);
    w.writeU32(6);
    w.writeF64(0.5);
    AuInitReply r;
    ASSERT_TRUE(decodeRecord(w.data(), r));
    EXPECT_EQ(r.inputs, (std::vector<AuElementFormat>{{44100, 2}}));
    EXPECT_EQ(r.outputs, (std::vector<AuElementFormat>{{96000, 6}}));
    EXPECT_EQ(r.channelConfigs, (std::vector<AuChannelConfig>{{-1, -2}}));
    EXPECT_EQ(r.latencySeconds, 0.25);
    EXPECT_EQ(r.tailSeconds, 2.0);
    EXPECT_EQ(r.maxFramesPerSlice, 1024u);
    EXPECT_TRUE(r.hasCocoaView);
    ASSERT_EQ(r.paramList.params.size(), 1u);
    EXPECT_EQ(r.paramList.params[0], (AuParamRecord{3, "Name", "Unit", 4, 5, -1, 1, 0, 6, 0.5}));
}

// A list reader appends an entry, reads into it and stops once the reader has failed. The partly
// read entry stays in the list, so after a false result the last element may hold zeros and empty
// texts.
TEST(PayloadRecords, ShortListKeepsTheEntryThatRanShortAndStops) {
    Vst3ParamList list;
    list.params = {vst3Param(1, "A"), vst3Param(2, "B"), vst3Param(3, "C")};
    Bytes bytes = encodeRecord(list);
    // Cut in the middle of the second record's title.
    const size_t firstRecord = 4 + (4 + 1) + (4 + 1) + (4 + 2) + 4 + 8 + 4 + 4 + 8;
    // The first record takes 48 bytes. With the list's count before it and the second record's id
    // after it, that makes 56, and the 2 further bytes are half of the title's length prefix. The
    // id is therefore read as 2, while the title and all later fields come out empty or zero.
    bytes.resize(4 + firstRecord + 4 + 2);
    Vst3ParamList back;
    EXPECT_FALSE(decodeRecord(bytes, back));
    ASSERT_EQ(back.params.size(), 2u);
    EXPECT_EQ(back.params[0], list.params[0]);
    EXPECT_EQ(back.params[1].id, 2u);
    EXPECT_EQ(back.params[1].title, "");
    EXPECT_EQ(back.params[1].value, 0.0);
}

// A count below zero is treated as zero and is not a failure: both numbers were read in full, so
// the result is true. Without this rule, a conversion of -5 to an unsigned size would announce an
// enormous list.
TEST(PayloadRecords, NegativeCountsReadAsEmptyLists) {
    PayloadWriter w;
    w.writeI32(-5); // audio buses
    w.writeI32(-1); // event buses
    Vst3BusList buses;
    EXPECT_TRUE(decodeRecord(w.data(), buses));
    EXPECT_TRUE(buses.audio.empty());
    EXPECT_TRUE(buses.event.empty());
}

TEST(PayloadRecords, Vst2InitShorterThanNineNumbersReadsNoRecord) {
    PayloadWriter w;
    for (int i = 0; i < 8; ++i) {
        w.writeI32(1);
    }
    // This gives 35 bytes where the nine numbers need 36. The second number has already announced
    // one parameter, so the reader must check for failure before it starts the list; otherwise an
    // empty record would be appended.
    w.bytes.insert(w.bytes.end(), {1, 0, 0}); // the ninth number is cut short
    Vst2InitReply r;
    EXPECT_FALSE(decodeRecord(w.data(), r));
    EXPECT_EQ(r.numParams, 1);
    EXPECT_TRUE(r.params.empty());
}

// Hostile counts: each payload announces far more entries than it carries.
TEST(PayloadRecords, HostileCountsStopAtOnceWithoutAllocating) {
    struct Case {
        const char* name;
        Bytes payload;
        std::function<size_t(PayloadReader&)> read; // returns the entries produced
    };
    // Builds the announced counts as 4-byte numbers and then a few filler bytes. The filler is not
    // zero, so a text length taken from it is 0x41414141, far more than is present, and the first
    // record with a text fails at once.
    auto hugeCount = [](std::initializer_list<uint32_t> counts, size_t tail) {
        PayloadWriter w;
        for (uint32_t c : counts) {
            w.writeU32(c);
        }
        w.bytes.resize(w.bytes.size() + tail, 0x41);
        return w.take();
    };
    const std::vector<Case> cases = {
        {"VST 3 parameter list of 2^31-1 with 10 bytes", hugeCount({0x7FFFFFFF}, 10),
         [](PayloadReader& rd) {
             Vst3ParamList r;
             readRecord(rd, r);
             return r.params.size();
         }},
        {"VST 3 bus list of 2^31-1 audio buses", hugeCount({0x7FFFFFFF}, 10),
         [](PayloadReader& rd) {
             Vst3BusList r;
             readRecord(rd, r);
             // Both lists are added up because the second one is read after the failure: its count
             // must come out as zero and leave it empty.
             return r.audio.size() + r.event.size();
         }},
        {"VST 2 init with 2^31-1 parameters", hugeCount({1, 0x7FFFFFFF, 0, 0, 0, 0, 0, 0, 0}, 10),
         [](PayloadReader& rd) {
             Vst2InitReply r;
             readRecord(rd, r);
             // The announced number is kept in the record although almost none of the parameters
             // arrived. Code that uses the reply has to go by params.size(), not by numParams.
             EXPECT_EQ(r.numParams, 0x7FFFFFFF);
             return r.params.size();
         }},
        {"Audio Unit init with 2^32-1 elements", hugeCount({0xFFFFFFFF, 0xFFFFFFFF}, 10),
         [](PayloadReader& rd) {
             AuInitReply r;
             readRecord(rd, r);
             EXPECT_EQ(r.inputElementCount, 0xFFFFFFFFu);
             // All four lists are summed since three of them come after the point of failure and
             // must stay empty. An element format needs 12 bytes, so the 10 present begin one
             // entry and complete none.
             return r.inputs.size() + r.outputs.size() + r.channelConfigs.size() +
                    r.paramList.params.size();
         }},
        {"bus arrangements of 2^32-1 inputs", hugeCount({0xFFFFFFFF}, 10),
         [](PayloadReader& rd) {
             Vst3SetBusArrangementsRequest r;
             readRecord(rd, r);
             return r.inputs.size() + r.outputs.size();
         }},
        {"Audio Unit value strings of 2^31-1", hugeCount({0x7FFFFFFF}, 10),
         [](PayloadReader& rd) {
             AuValueStrings r;
             readRecord(rd, r);
             return r.values.size();
         }},
        {"Audio Unit factory presets of 2^31-1", hugeCount({0x7FFFFFFF}, 10),
         [](PayloadReader& rd) {
             AuFactoryPresets r;
             readRecord(rd, r);
             return r.presets.size();
         }},
        {"Audio Unit parameter list of 2^31-1", hugeCount({0x7FFFFFFF}, 10),
         [](PayloadReader& rd) {
             AuParamList r;
             readRecord(rd, r);
             return r.params.size();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadReader rd(c.payload);
        AllocationProbe probe;
        const size_t entries = c.read(rd);
        const size_t largest = probe.largest();
        EXPECT_FALSE(rd.ok);
        // The bus arrangements reach the limit: the first 8-byte entry is complete, the second
        // finds 2 bytes and is kept as the short one. An entry that begins with a text stops after
        // one.
        EXPECT_LE(entries, 2u); // at most what 10 bytes can begin (8-byte entries)
        EXPECT_LE(largest, 1024u);
    }
}

TEST(PayloadRecords, ParameterListsStopAtTheirBound) {
    // More records than the bound, each complete: the reader keeps the bound and fails.
    PayloadWriter w;
    // One record more than allowed, and all of them are present in full, so a false result can
    // only come from the bound and not from a lack of bytes.
    const int32_t count = kMaxParamListEntries + 1;
    w.writeI32(count);
    for (int32_t i = 0; i < count; ++i) {
        writeRecord(w, Vst2ParamRecord{"", 0.0, false});
    }
    Bytes bytes = w.take();
    // Read as the tail of a VST 2 init reply of that many parameters.
    PayloadWriter head;
    for (int i = 0; i < 9; ++i) {
        // The nine leading numbers are all zero except the second, the parameter count.
        head.writeI32(i == 1 ? count : 0);
    }
    // The first 4 bytes are the count written above. They are skipped because this reply has no
    // count in front of its records; left in, they would be read as the first record's text length
    // and shift the rest.
    head.bytes.insert(head.bytes.end(), bytes.begin() + 4, bytes.end());
    Vst2InitReply r;
    EXPECT_FALSE(decodeRecord(head.bytes, r));
    EXPECT_EQ(r.params.size(), size_t(kMaxParamListEntries));
}

// Decodes a Record from payload (its reader's ok flag in ok) and counts the entries of its List.
template <class Record, auto List> size_t entriesRead(const Bytes& payload, bool& ok) {
    Record r;
    ok = decodeRecord(payload, r);
    return (r.*List).size();
}

// A list of more entries than its cap, each complete and as small as the wire allows (a
// 64 MiB frame of them would otherwise become tens of millions of entries): the reader keeps
// the cap and fails, whatever the list.
TEST(PayloadRecords, EveryListFromAPeerStopsAtItsCap) {
    // prefix numbers, the count, count x entry (written by writeEntry).
    auto listPayload = [](std::initializer_list<int32_t> prefix, int32_t count,
                          const std::function<void(PayloadWriter&)>& writeEntry) {
        // The prefix holds whatever numbers stand before the list under test. They have to match
        // the record's layout exactly, or the count would be read as another field and the cap
        // never reached.
        PayloadWriter w;
        for (int32_t v : prefix) {
            w.writeI32(v);
        }
        w.writeI32(count);
        for (int32_t i = 0; i < count; ++i) {
            writeEntry(w);
        }
        return w.take();
    };
    auto emptyText = [](PayloadWriter& w) { w.writeString(""); };
    auto preset = [](PayloadWriter& w) { writeRecord(w, AuPreset{}); };
    auto audioBus = [](PayloadWriter& w) { writeRecord(w, Vst3BusRecord{}); };
    auto eventBus = [](PayloadWriter& w) {
        // Event buses go through their own field list because writeRecord would add the
        // arrangement, as it does for audio buses. The 8 extra bytes per entry would be taken for
        // the start of the next bus.
        FieldWriter io(w);
        const Vst3BusRecord empty;
        Vst3BusRecord::eventBusFields(io, empty);
    };
    auto arrangement = [](PayloadWriter& w) { writeRecord(w, Vst3BusArrangement{}); };
    auto u64 = [](PayloadWriter& w) { w.writeU64(3); };
    auto element = [](PayloadWriter& w) { writeRecord(w, AuElementFormat{}); };
    auto config = [](PayloadWriter& w) { writeRecord(w, AuChannelConfig{}); };
    auto value = [](PayloadWriter& w) { w.writeF64(0.5); };
    auto idValue = [](PayloadWriter& w) { writeRecord(w, ParamIdValue{3, 0.5}); };
    struct Case {
        const char* name;
        int32_t cap;
        Bytes payload;
        size_t (*read)(const Bytes&, bool&);
    };
    // Each count is one above its cap, the smallest number that must be refused; a cap that was
    // off by one would show here.
    const int32_t bus = kMaxBusListEntries + 1;
    const int32_t name = kMaxNameListEntries + 1;
    const int32_t param = kMaxParamListEntries + 1;
    // The Audio Unit init reply's element formats follow both element counts.
    Bytes elements;
    {
        PayloadWriter w;
        // Built by hand because a second count stands between the list's own count and its
        // entries, which listPayload cannot express. With zero outputs, every format that follows
        // belongs to the inputs.
        w.writeU32(uint32_t(bus));
        w.writeU32(0);
        for (int32_t i = 0; i < bus; ++i) {
            element(w);
        }
        elements = w.take();
    }
    // The prefixes skip the earlier fields: {0} is an empty audio list before the event buses, or
    // the program number before the program values; {0, 0} stands for no input and no output
    // elements before the channel configurations.
    const std::vector<Case> cases = {
        {"Audio Unit value strings", kMaxNameListEntries, listPayload({}, name, emptyText),
         entriesRead<AuValueStrings, &AuValueStrings::values>},
        {"Audio Unit factory presets", kMaxNameListEntries, listPayload({}, name, preset),
         entriesRead<AuFactoryPresets, &AuFactoryPresets::presets>},
        {"VST 3 audio buses", kMaxBusListEntries, listPayload({}, bus, audioBus),
         entriesRead<Vst3BusList, &Vst3BusList::audio>},
        {"VST 3 event buses", kMaxBusListEntries, listPayload({0}, bus, eventBus),
         entriesRead<Vst3BusList, &Vst3BusList::event>},
        {"VST 3 bus arrangements reply", kMaxBusListEntries, listPayload({}, bus, arrangement),
         entriesRead<Vst3BusArrangementsReply, &Vst3BusArrangementsReply::inputs>},
        {"VST 3 bus arrangements request", kMaxBusListEntries, listPayload({}, bus, u64),
         entriesRead<Vst3SetBusArrangementsRequest, &Vst3SetBusArrangementsRequest::inputs>},
        {"Audio Unit input elements", kMaxBusListEntries, elements,
         entriesRead<AuInitReply, &AuInitReply::inputs>},
        {"Audio Unit channel configurations", kMaxBusListEntries, listPayload({0, 0}, bus, config),
         entriesRead<AuInitReply, &AuInitReply::channelConfigs>},
        {"VST 2 program values", kMaxParamListEntries, listPayload({0}, param, value),
         entriesRead<Vst2ProgramValues, &Vst2ProgramValues::values>},
        {"parameter values", kMaxParamListEntries, listPayload({}, param, idValue),
         entriesRead<ParamValuesReply, &ParamValuesReply::values>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that the expectation below proves the decode set it to false.
        bool ok = true;
        // Exactly the cap is expected: the entries up to it are kept, and the one beyond it is
        // neither stored nor silently ignored, since ok turns false.
        EXPECT_EQ(c.read(c.payload, ok), size_t(c.cap));
        EXPECT_FALSE(ok);
    }
}

// The records whose payloads the hosts used to write and read field by field: each encodes
// to the catalogue's bytes, written here by hand, and decodes back.
TEST(PayloadRecords, HandlerPayloadsFollowTheCatalogueOrder) {
    struct Case {
        const char* name;
        Bytes encoded;
        Bytes expected;
    };
    auto bytes = [](const std::function<void(PayloadWriter&)>& write) {
        PayloadWriter w;
        write(w);
        return w.take();
    };
    Vst2StateReply chunk;
    // The flag selects which half of the reply is sent. When true, a byte 1 and the chunk follow;
    // when false, as in the second sample, a byte 0, the program number, the count and the values.
    // The unused half does not appear on the wire.
    chunk.isChunk = true;
    chunk.chunk = {1, 2, 3};
    Vst2StateReply values;
    // The count is a field of its own and is written as given, so it has to be set to the number
    // of values, 2 here; it is not derived from the list.
    values.programValues = {4, 2, {0.25, -1.0}};
    const std::vector<Case> cases = {
        {"VST 2 state reply, chunk", encodeRecord(chunk), bytes([](PayloadWriter& w) {
             w.writeU8(1);
             w.writeBytes(Bytes{1, 2, 3});
         })},
        {"VST 2 state reply, program values", encodeRecord(values), bytes([](PayloadWriter& w) {
             w.writeU8(0);
             w.writeI32(4);
             w.writeI32(2);
             w.writeF64(0.25);
             w.writeF64(-1.0);
         })},
        {"VST 2 set state", encodeRecord(Vst2SetStateRequest{true, false, {9}}),
         bytes([](PayloadWriter& w) {
             w.writeU8(1);
             w.writeU8(0);
             w.writeBytes(Bytes{9});
         })},
        {"VST 2 set chunk reply", encodeRecord(Vst2SetChunkReply{-2}),
         bytes([](PayloadWriter& w) { w.writeI64(-2); })},
        {"VST 2 parameter text", encodeRecord(Vst2ParamToStringRequest{2, 7}),
         bytes([](PayloadWriter& w) {
             w.writeI32(2);
             w.writeI32(7);
         })},
        {"VST 2 string to parameter", encodeRecord(Vst2StringToParamRequest{3, "0.5"}),
         bytes([](PayloadWriter& w) {
             w.writeI32(3);
             w.writeString("0.5");
         })},
        {"VST 3 activate bus", encodeRecord(Vst3ActivateBusRequest{1, 0, 2, true}),
         bytes([](PayloadWriter& w) {
             w.writeI32(1);
             w.writeI32(0);
             w.writeI32(2);
             w.writeU8(1);
         })},
        {"VST 3 controller state", encodeRecord(Vst3SetControllerStateRequest{1, {5, 6}}),
         bytes([](PayloadWriter& w) {
             w.writeU8(1);
             w.writeBytes(Bytes{5, 6});
         })},
        {"VST 3 processing set-up reply", encodeRecord(Vst3LatencyReply{64, 0xFFFFFFFF}),
         bytes([](PayloadWriter& w) {
             w.writeU32(64);
             w.writeU32(0xFFFFFFFF);
         })},
        {"VST 3 view size", encodeRecord(Vst3ViewSize{640, 480}), bytes([](PayloadWriter& w) {
             w.writeI32(640);
             w.writeI32(480);
         })},
        {"Audio Unit element count", encodeRecord(AuSetElementCountRequest{1, 3}),
         bytes([](PayloadWriter& w) {
             w.writeI32(1);
             w.writeU32(3);
         })},
        {"Audio Unit present preset", encodeRecord(AuSetPresentPresetRequest{-1, "Pad"}),
         bytes([](PayloadWriter& w) {
             w.writeI32(-1);
             w.writeString("Pad");
         })},
        {"string to parameter", encodeRecord(StringToParamRequest{7, "On"}),
         bytes([](PayloadWriter& w) {
             w.writeU32(7);
             w.writeString("On");
         })},
        {"state block", encodeRecord(ByteBlock{}), Bytes{0, 0, 0, 0}},
        {"text reply", encodeRecord(TextReply{"ab"}), Bytes{2, 0, 0, 0, 'a', 'b'}},
        {"empty records", encodeRecord(ShutdownRequest{}), Bytes{}},
    };
    // The comparison is between whole byte vectors, so a missing, extra or reordered field fails.
    // For the empty record this means that not even a length or marker is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.expected);
    }
}

TEST(PayloadRecords, Vst2ProgramValuesKeepTheCountAndTheValuesPresent) {
    PayloadWriter w;
    w.writeI32(3); // program
    w.writeI32(4); // four values announced
    w.writeF64(0.5);
    // After the first value 3 bytes remain where 8 are needed. The reader keeps a second entry of
    // 0.0 and stops, so the third and fourth values are not made up. Loops over the result must
    // use values.size(), which is 2 here, while count still says 4.
    w.bytes.insert(w.bytes.end(), {0, 0, 0}); // the second value is cut short
    Vst2ProgramValues r;
    EXPECT_FALSE(decodeRecord(w.data(), r));
    EXPECT_EQ(r.program, 3);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(r.values, (std::vector<double>{0.5, 0.0}));
}

// Every request the three hosts answer, and its reply, round-trips and reads short when cut.
TEST(PayloadRecords, EveryRequestOfTheHostTablesRoundTrips) {
    const auto check = [](auto list) {
        // The list carries its requests as types, so forEach calls the lambda once per request
        // with the type as template argument. A request added to a host's table is covered without
        // a change here, provided it and its Reply can be default-constructed, encoded and
        // compared.
        decltype(list)::forEach([]<class Request>() {
            expectRoundTrip(Request{});
            expectRoundTrip(typename Request::Reply{});
            EXPECT_GT(Request::kId, 0u);
            // Request ids must lie between 1 and kEventBase - 1. An id at or above the base would
            // be taken for an event when the word is sorted by its value.
            EXPECT_LT(Request::kId, kEventBase);
        });
    };
    check(Vst3HostRequests{});
    check(Vst2HostRequests{});
    check(AuHostRequests{});
    // Events have no reply, so only their own payload makes the round trip, and the id must fall
    // in the event range instead.
    HostEvents::forEach([]<class Event>() {
        expectRoundTrip(Event{});
        EXPECT_TRUE(isEventWord(Event::kId)) << messageName(Event::kId);
    });
}

} // namespace
} // namespace kelvarine

namespace kelvarine {
namespace {

TEST(MessageCatalogue, SenderTimeOutsAndNames) {
    struct Case {
        uint32_t id;
        int wrapperMs;
        int rackMs;
    };
    // Both senders wait equally long for each of these requests except REQ_SHUTDOWN, where the
    // rack gives up after 1500 ms and the wrapper after 2000. Changing either table means changing
    // the matching column here.
    const Case cases[] = {
        {REQ_INIT, 25000, 25000},
        {REQ_SHUTDOWN, 2000, 1500},
        {REQ_VIEW_CREATE, 15000, 15000},
        {REQ_VIEW_DESTROY, 2000, 2000},
        {REQ_VIEW_SYNC_RECT, 2000, 2000},
        {REQ_VIEW_SET_SIZE, 2000, 2000},
        {REQ_VIEW_GET_SIZE, 2000, 2000},
        {REQ_VIEW_ATTACH, 15000, 15000},
        {REQ_SET_PARAM, 15000, 15000},
        {REQ_AU_SET_BYPASS, 15000, 15000},
        {REQ_GET_PARAM_VALUES, 15000, 15000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(messageName(c.id));
        EXPECT_EQ(requestTimeoutMs(c.id), c.wrapperMs);
        EXPECT_EQ(rackRequestTimeoutMs(c.id), c.rackMs);
    }
    // Ids without a message give a null name, so callers must check before printing it. 0x4000000A
    // lies in the event range and still has no name: the range tells the kind of word, not whether
    // such a message exists.
    for (uint32_t unassigned : {0u, 28u, 31u, 39u, 46u, 48u, 52u, 54u, 0x4000000Au}) {
        EXPECT_EQ(messageName(unassigned), nullptr) << unassigned;
    }
    // The response bit is ignored for the name, so an answer is reported under the name of its
    // request.
    EXPECT_STREQ(messageName(REQ_PING | kResponseBit), "REQ_PING");
    EXPECT_STREQ(messageName(REQ_GET_PARAM_VALUES), "REQ_GET_PARAM_VALUES");
    EXPECT_STREQ(messageName(EVT_PROPERTY_CHANGED), "EVT_PROPERTY_CHANGED");
    // The two neighbouring values fix the border: 0x3FFFFFFF is the last request word and
    // 0x40000000 the first event word.
    EXPECT_TRUE(isEventWord(0x40000000));
    EXPECT_TRUE(isRequestWord(0x3FFFFFFF));
    EXPECT_TRUE(isResponseWord(0xC0000001));
    // This word has both the top bit and the event bit set. The top bit decides, so it is a
    // response only; a test of the event bit alone would sort it wrongly.
    EXPECT_FALSE(isEventWord(0xC0000001));
}

} // namespace
} // namespace kelvarine
