// The VST 2 request catalogue over the real host with the fixture gain effects: state (chunks
// and program-and-parameter blobs, byte for byte), programs and their names, parameters and
// their texts, the editor against the host's headless panel, and the plug-in's own
// notifications as events.
#include "tests/host/vst2/hosting_support.h"

#include <cstring>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
using namespace kelvarine::fixtures::vst2;

using Vst2Requests = Vst2HostTest;

// Triggers one of the fixture's behaviours through an ordinary set of its action parameter, so a
// test needs no extra channel to the plug-in. ASSERT_TRUE leaves only this helper when it fails:
// the failure is recorded, but the calling test runs on.
void action(HostHarness& host, GainAction a) {
    ASSERT_TRUE(host.setParam(kGainParamAction, actionValue(a)).ok());
}

// Builds a REQ_SET_STATE payload: a preset byte, a chunk byte, a u32 size, then the raw data, so
// the header is 6 bytes. The size is written by hand instead of with the data, which lets a test
// claim a size that does not match what follows.
std::vector<uint8_t> setStatePayload(bool isPreset, bool isChunk, const std::vector<uint8_t>& data,
                                     int64_t claimedSize = -1) {
    PayloadWriter w;
    w.writeU8(isPreset ? 1 : 0);
    w.writeU8(isChunk ? 1 : 0);
    // A negative claimedSize stands for the true size. The parameter is 64 bits wide so that
    // 0xFFFFFFFF arrives as 4294967295, not as -1, and goes into the field unchanged.
    w.writeU32(uint32_t(claimedSize < 0 ? int64_t(data.size()) : claimedSize));
    std::vector<uint8_t> out = w.take();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// REQ_GET_STATE of a chunk plug-in: u8 1 and the chunk; empty when the answer is not that.
std::vector<uint8_t> chunkOf(HostHarness& host, bool isPreset) {
    const HostReply reply = host.request(REQ_GET_STATE, {uint8_t(isPreset ? 1 : 0)});
    PayloadReader rd(reply.payload);
    // The first byte tells a chunk (1) from a program-and-parameter blob (0). The failure is not
    // fatal, so callers get an empty vector and must check the size before they index into it.
    if (!reply.ok() || rd.readU8() != 1) {
        ADD_FAILURE() << "not a chunk answer";
        return {};
    }
    std::vector<uint8_t> chunk = rd.readBytes();
    EXPECT_TRUE(rd.ok);
    // Nothing may trail the length-prefixed block.
    EXPECT_EQ(rd.remaining(), 0u);
    return chunk;
}

// Reads the plug-in's own answer to effSetChunk. It is separate from the reply's status: a request
// can succeed with status 0 and still carry a result of 0.
int64_t chunkResult(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    const int64_t v = rd.readI64();
    EXPECT_TRUE(rd.ok);
    return v;
}

// Overwrites four bytes in the machine's own byte order. There is no bounds check, so the chunk
// must hold at least at + 4 bytes; memcpy avoids an unaligned float access.
void putF32(std::vector<uint8_t>& chunk, std::size_t at, float v) {
    std::memcpy(chunk.data() + at, &v, 4);
}

// Reads the chunk, edits it, sets it and reads it back, first with isPreset false, then true. Both
// passes use one plug-in instance, so the second starts from the state the first one restored.
TEST_F(Vst2Requests, ChunkStateRoundTripsByteForByte) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    for (bool isPreset : {false, true}) {
        SCOPED_TRACE(isPreset);
        std::vector<uint8_t> chunk = chunkOf(host, isPreset);
        // Fatal because the fixed offsets used below would run outside a shorter chunk.
        ASSERT_EQ(chunk.size(), kChunkHeaderSize + kChunkDefaultExtra);
        uint32_t magic;
        std::memcpy(&magic, chunk.data() + kChunkMagicAt, 4);
        EXPECT_EQ(magic, kChunkMagic);
        // The default pattern is checked in the first pass only, as that pass then replaces these
        // bytes. It gives 5 for i = 0, 78 for i = 1 and 41 for i = 4 (297 & 0xFF).
        for (std::size_t i = 0; !isPreset && i < kChunkDefaultExtra; ++i) {
            ASSERT_EQ(chunk[kChunkExtraAt + i], uint8_t((i * 73 + 5) & 0xFF));
        }
        // Program 2, an output offset and other extra bytes.
        const int32_t program = 2;
        std::memcpy(chunk.data() + kChunkProgramAt, &program, 4);
        putF32(chunk, kChunkOffsetAt, 0.25f);
        for (std::size_t i = 0; i < kChunkDefaultExtra; ++i) {
            // Differs from the default pattern at the start (255 against 5), so a chunk that was
            // ignored would not compare equal afterwards.
            chunk[kChunkExtraAt + i] = uint8_t(255 - i);
        }
        const HostReply set = host.request(REQ_SET_STATE, setStatePayload(isPreset, true, chunk));
        ASSERT_TRUE(set.ok());
        EXPECT_EQ(chunkResult(set), 1);
        EXPECT_EQ(chunkOf(host, isPreset), chunk);
        // The program number travels inside the chunk, so restoring it also moves the current
        // program.
        EXPECT_EQ(i32Answer(host.request(REQ_GET_PROGRAM)), 2);
    }
    std::vector<std::string> presets;
    for (const LogLine& line : log()) {
        if (line.kind == 'D' && (line.code == effGetChunk || line.code == effSetChunk)) {
            presets.push_back(line.name + " " + line.extra);
        }
    }
    // Each pass logs get, set, get. The list proves that the preset byte of both requests reaches
    // the plug-in, and that the host makes no chunk calls of its own.
    EXPECT_EQ(presets,
              (std::vector<std::string>{"effGetChunk isPreset=0", "effSetChunk isPreset=0",
                                        "effGetChunk isPreset=0", "effGetChunk isPreset=1",
                                        "effSetChunk isPreset=1", "effGetChunk isPreset=1"}));
    // The restored offset is heard.
    startProcessing();
    const BlockResult r = host.runBlock(rampBlock(4, 2));
    ASSERT_TRUE(r.done());
    // The expected sample is 1/2048 * 2 + 0.25 = 0.2509765625. It is computed in float and then
    // widened, as the plug-in works in float; the exact comparison holds because no term needs
    // rounding.
    EXPECT_EQ(r.outputs[0][0], double(float(1.0 / 2048.0) * 2.0f + 0.25f));
}

// Checks the bulk answer against single gets, entry by entry, so both ways of reading must agree
// on order and value. Selecting program 2 first gives the gain a known value to compare with.
TEST_F(Vst2Requests, EveryParameterValueComesInOneAnswerByIndex) {
    ASSERT_TRUE(launchFixture(kGainNoChunkBundle));
    ASSERT_TRUE(host.request(REQ_SET_PROGRAM, i32Payload(2)).ok());
    const auto values = host.send(GetParamValuesRequest{});
    ASSERT_TRUE(values.ok() && values.complete);
    ASSERT_EQ(values.reply.values.size(), size_t(kGainNumParams));
    for (VstInt32 i = 0; i < kGainNumParams; ++i) {
        EXPECT_EQ(values.reply.values[size_t(i)].paramId, uint32_t(i));
        // A failed get becomes -1, which no normalised parameter value can equal.
        EXPECT_EQ(values.reply.values[size_t(i)].value, host.getParam(uint32_t(i)).value_or(-1));
    }
    EXPECT_EQ(values.reply.values[kGainParamGain].value, double(kGainProgramValues[2]));
}

TEST_F(Vst2Requests, ChunkRefusalsAndThePluginsOwnResult) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    const std::vector<uint8_t> chunk = chunkOf(host, false);
    // A size beyond the bytes that follow, and a payload shorter than its header: refused.
    HostReply r =
        host.request(REQ_SET_STATE, setStatePayload(false, true, chunk, int64_t(chunk.size()) + 1));
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.payload.empty());
    // Claims 4294967295 bytes with none following, the largest size the field can hold.
    r = host.request(REQ_SET_STATE, setStatePayload(false, true, {}, 0xFFFFFFFF));
    EXPECT_EQ(r.status, -1);
    // Five bytes, one short of the 6-byte header: the size field itself is cut off.
    r = host.request(REQ_SET_STATE, {0, 1, 0, 0, 0});
    EXPECT_EQ(r.status, -1);
    // The host turned down all three by itself; none led to a call of the plug-in.
    EXPECT_TRUE(logOf('D', effSetChunk).empty());
    // A chunk the plug-in does not accept: status 0 carrying its result 0.
    std::vector<uint8_t> bad = chunk;
    // Damages the content but not the length, so the host's size check passes and the plug-in has
    // to judge the chunk.
    bad[0] ^= 0xFF;
    r = host.request(REQ_SET_STATE, setStatePayload(false, true, bad));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(chunkResult(r), 0);
    // An empty chunk reaches the plug-in as a null pointer with size 0.
    r = host.request(REQ_SET_STATE, setStatePayload(false, true, {}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(chunkResult(r), 0);
    const auto sets = logOf('D', effSetChunk);
    // The two entries are the damaged chunk and the empty one, in that order.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].value, 0);
    // A plug-in that hands over no chunk: u8 1 and an empty block.
    action(host, kActionEmptyChunk);
    const HostReply empty = host.request(REQ_GET_STATE, {0});
    ASSERT_TRUE(empty.ok());
    // The 1 marks a chunk answer and the four zeros are its u32 length of 0.
    EXPECT_EQ(empty.payload, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
}

// Plug-ins that read their chunk as a C string find a zero byte right behind it; the size they
// are given stays the chunk's own.
TEST_F(Vst2Requests, ChunkReachesThePluginWithAZeroByteBehindIt) {
    ASSERT_TRUE(launchFixture("KLCStringChunkVst2.vst"));
    for (const std::string& text :
         std::vector<std::string>{"a", "restored state", std::string(4000, 'z')}) {
        const std::vector<uint8_t> chunk(text.begin(), text.end());
        const HostReply r = host.request(REQ_SET_STATE, setStatePayload(false, true, chunk));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(chunkResult(r), 1);
        // The chunk comes back without an extra byte, so the added zero must not be counted in the
        // size. The lengths tried are 1, 14 and 4000 bytes.
        EXPECT_EQ(chunkOf(host, false), chunk);
    }
}

// The state body of a plug-in without chunks: i32 program, i32 count, then the values as f64. The
// count is passed separately so that a test can claim more values than it supplies; two values
// make 8 + 16 = 24 bytes.
std::vector<uint8_t> blob(int32_t program, int32_t count, const std::vector<double>& values) {
    return payloadOf([&](PayloadWriter& w) {
        w.writeI32(program);
        w.writeI32(count);
        for (double v : values) {
            w.writeF64(v);
        }
    });
}

TEST_F(Vst2Requests, ProgramAndParameterStateOfAPluginWithoutChunks) {
    ASSERT_TRUE(launchFixture(kGainNoChunkBundle));
    ASSERT_TRUE(host.request(REQ_SET_PROGRAM, i32Payload(1)).ok());
    // An empty payload is accepted here, and a preset byte of 1 further down; both get the same
    // form of answer.
    HostReply state = host.request(REQ_GET_STATE, {});
    ASSERT_TRUE(state.ok());
    // The leading 0 marks a program-and-parameter blob, where a chunk answer has 1.
    std::vector<uint8_t> expected = {0};
    const std::vector<uint8_t> body = blob(1, kGainNumParams, {kGainProgramValues[1], 0.0});
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(state.payload, expected);

    // Restore program 2 with a gain of 0.375.
    ASSERT_TRUE(
        host.request(REQ_SET_STATE, setStatePayload(false, false, blob(2, 2, {0.375, 0.0}))).ok());
    state = host.request(REQ_GET_STATE, {1});
    std::vector<uint8_t> restored = {0};
    const std::vector<uint8_t> b2 = blob(2, 2, {0.375, 0.0});
    restored.insert(restored.end(), b2.begin(), b2.end());
    // The gain read back is the blob's 0.375, so the values must still hold after program 2 is
    // selected.
    EXPECT_EQ(state.payload, restored);
}

// A blob claiming more values than it holds sets the missing ones to 0; the loop never runs
// past the plug-in's parameters; data shorter than 8 bytes changes nothing.
TEST_F(Vst2Requests, ShortBlobZeroFillsAndLongCountsStopAtTheParameters) {
    ASSERT_TRUE(launchFixture(kGainNoChunkBundle));
    ASSERT_TRUE(
        host.request(REQ_SET_STATE, setStatePayload(false, false, blob(0, 1000000, {0.875}))).ok());
    std::vector<std::pair<int64_t, double>> sets;
    // The 'S' lines record parameter sets as index and value. One value with a claimed count of
    // 1000000 must yield exactly two: 0.875 for index 0 and 0.0 for index 1.
    for (const LogLine& line : log()) {
        if (line.kind == 'S') {
            sets.emplace_back(line.index, line.opt);
        }
    }
    EXPECT_EQ(sets, (std::vector<std::pair<int64_t, double>>{{0, 0.875}, {1, 0.0}}));
    const std::size_t programsBefore = logOf('D', effSetProgram).size();
    // The data is 7 bytes, one short of the program and count. Unlike a wrong size field, this is
    // answered with success and simply has no effect.
    EXPECT_TRUE(
        host.request(REQ_SET_STATE, setStatePayload(false, false, {1, 0, 0, 0, 2, 0, 0})).ok());
    EXPECT_EQ(logOf('D', effSetProgram).size(), programsBefore);
    // A size field beyond the bytes present: refused.
    EXPECT_EQ(host.request(REQ_SET_STATE, setStatePayload(false, false, blob(0, 0, {}), 9)).status,
              -1);
}

TEST_F(Vst2Requests, ProgramsAndTheirNames) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    // An index of -1 asks for the current program, while std::nullopt sends no index at all; the
    // two give different names once program 2 is selected.
    auto name = [&](std::optional<int32_t> index) {
        const HostReply r =
            host.request(REQ_GET_PROGRAM_NAME, index ? i32Payload(*index) : std::vector<uint8_t>{});
        EXPECT_TRUE(r.ok());
        return stringAnswer(r);
    };
    EXPECT_EQ(i32Answer(host.request(REQ_GET_PROGRAM)), 0);
    ASSERT_TRUE(host.request(REQ_SET_PROGRAM, i32Payload(2)).ok());
    EXPECT_EQ(i32Answer(host.request(REQ_GET_PROGRAM)), 2);
    EXPECT_EQ(name(-1), "Loud");
    EXPECT_EQ(name(0), "Unity");
    EXPECT_EQ(name(1), "Quiet");
    EXPECT_EQ(name(std::nullopt), "Unity"); // an empty payload asks for program 0
    EXPECT_EQ(name(kGainNumPrograms), "");  // no such program: nothing asked
    ASSERT_TRUE(host.request(REQ_SET_PROGRAM_NAME,
                             payloadOf([](PayloadWriter& w) { w.writeString("Renamed"); }))
                    .ok());
    // The rename request carries no index and applies to the current program, so -1 and 2 now name
    // the same one.
    EXPECT_EQ(name(-1), "Renamed");
    EXPECT_EQ(name(2), "Renamed");
    // Program numbers the plug-in does not have never reach it.
    const std::size_t before = logOf('D', effSetProgram).size();
    EXPECT_TRUE(host.request(REQ_SET_PROGRAM, i32Payload(kGainNumPrograms)).ok());
    EXPECT_TRUE(host.request(REQ_SET_PROGRAM, i32Payload(-1)).ok());
    // Both requests report success, so only the unchanged log count and the program number show
    // that they were dropped.
    EXPECT_EQ(logOf('D', effSetProgram).size(), before);
    EXPECT_EQ(i32Answer(host.request(REQ_GET_PROGRAM)), 2);
    const auto setName = logOf('D', effSetProgramName);
    ASSERT_EQ(setName.size(), 1u);
    EXPECT_EQ(setName[0].extra, "Renamed");
}

TEST_F(Vst2Requests, ParametersAndTheirTexts) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    // Kind 1 gives the unit label, 2 the name, and 0 and 3 both give the value as text.
    auto text = [&](int32_t kind, int32_t index) {
        const HostReply r = host.request(REQ_PARAM_TO_STRING, payloadOf([&](PayloadWriter& w) {
                                             w.writeI32(kind);
                                             w.writeI32(index);
                                         }));
        EXPECT_TRUE(r.ok());
        return stringAnswer(r);
    };
    auto fromText = [&](int32_t index, const std::string& t) {
        return host
            .request(REQ_STRING_TO_PARAM, payloadOf([&](PayloadWriter& w) {
                         w.writeI32(index);
                         w.writeString(t);
                     }))
            .status;
    };
    EXPECT_EQ(text(1, kGainParamGain), "x");
    EXPECT_EQ(text(2, kGainParamGain), "Gain");
    EXPECT_EQ(text(3, kGainParamGain), "1.000");
    EXPECT_EQ(text(0, kGainParamGain), "1.000");
    EXPECT_EQ(text(2, kGainParamAction), "Action");
    EXPECT_EQ(text(2, kGainNumParams), "");
    EXPECT_EQ(text(2, -1), "");

    EXPECT_EQ(fromText(kGainParamGain, "1.5"), 0);
    // The text shows twice the normalised value, so "1.5" is stored as 0.75 and reads back as
    // "1.500".
    EXPECT_EQ(host.getParam(kGainParamGain), std::optional<double>(0.75));
    EXPECT_EQ(text(3, kGainParamGain), "1.500");
    EXPECT_EQ(fromText(kGainParamGain, "loud"), -1);
    EXPECT_EQ(fromText(kGainParamAction, "1"), -1);
    EXPECT_EQ(fromText(kGainNumParams, "1"), -1);
    const auto asked = logOf('D', effString2Parameter);
    // Four texts were sent but three reached the plug-in: the host stops the index beyond its
    // parameters, while "loud" and the action parameter are refused by the plug-in.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].extra, "1.5");

    // Set and get; indexes out of range change nothing and read 0, still with status 0.
    EXPECT_TRUE(host.setParam(kGainParamGain, 0.25).ok());
    EXPECT_EQ(host.getParam(kGainParamGain), std::optional<double>(0.25));
    EXPECT_TRUE(host.setParam(uint32_t(-1), 0.5).ok());
    EXPECT_TRUE(host.setParam(kGainNumParams, 0.5).ok());
    // Read as a set, these zeros would aim at index 0, the gain, so the 0.25 read next shows that
    // nothing was applied.
    EXPECT_TRUE(host.request(REQ_SET_PARAM, {0, 0, 0, 0, 0, 0, 0, 0}).ok()); // short: nothing
    EXPECT_EQ(host.getParam(kGainParamGain), std::optional<double>(0.25));
    EXPECT_EQ(host.getParam(kGainNumParams), std::optional<double>(0.0));
    EXPECT_EQ(host.getParam(uint32_t(-1)), std::optional<double>(0.0));
    std::size_t sets = 0;
    for (const LogLine& line : log()) {
        sets += line.kind == 'S';
    }
    // Only the set to 0.25 counts. The change made from the text "1.5" went through
    // effString2Parameter and leaves no 'S' line.
    EXPECT_EQ(sets, 1u);
}

ViewSizeReply sizeOf(const HostAnswer<ViewSizeReply>& reply) {
    EXPECT_TRUE(reply.ok() && reply.complete);
    // Two 4-byte sizes and a one-byte flag make 9 bytes.
    EXPECT_EQ(reply.payloadBytes, 9u);
    return reply.reply;
}

TEST_F(Vst2Requests, EditorSizeFromItsRectangle) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    EXPECT_EQ(sizeOf(host.viewCreate()),
              (ViewSizeReply{kGainEditorWidth, kGainEditorHeight, false}));
    action(host, kActionNoEditorRect);
    // Without a rectangle from the plug-in the host falls back to 600 x 400.
    EXPECT_EQ(sizeOf(host.viewCreate()), (ViewSizeReply{600, 400, false}));
    EXPECT_TRUE(logOf('D', effEditOpen).empty()); // REQ_VIEW_CREATE opens nothing
    // The same harness object is launched again below, so the first host must have ended before
    // that.
    ASSERT_EQ(exitCodeOf(host.shutdown()), 0);

    ASSERT_TRUE(launchFixture(kGainNoChunkBundle));
    EXPECT_EQ(sizeOf(host.viewCreate()), (ViewSizeReply{100, 80, false})); // 90 x 60 raised
    ASSERT_EQ(exitCodeOf(host.shutdown()), 0);

    ASSERT_TRUE(launchFixture(kToneBundle)); // no editor
    // Without an editor, create and attach fail, but destroy and sync still succeed, so a caller
    // may send them without knowing whether an editor exists.
    EXPECT_EQ(host.viewCreate().status, -1);
    EXPECT_EQ(host.viewAttach().status, -1);
    EXPECT_TRUE(host.viewDestroy().ok());
    EXPECT_TRUE(host.viewSyncRect(ViewSyncRectRequest{10, 10, 300, 200, true, false, 3}).ok());
}

TEST_F(Vst2Requests, EditorOpensIdlesResizesAndCloses) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    EXPECT_EQ(sizeOf(host.viewAttach()),
              (ViewSizeReply{kGainEditorWidth, kGainEditorHeight, false}));
    const auto opened = logOf('D', effEditOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].extra, "parent=0x0"); // the panel's content view
    EXPECT_TRUE(host.viewSyncRect(ViewSyncRectRequest{100, 200, 400, 300, true, true, 8}).ok());
    EXPECT_TRUE(host.request(REQ_VIEW_SYNC_RECT, {}).ok()); // every field 0

    // The idle timer runs while the editor is open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the log because the idle calls come at the host's own pace. The deadline keeps a host
    // that never idles from hanging the test; the check after the loop then fails.
    while (logOf('D', effEditIdle).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(logOf('D', effEditIdle).size(), 3u);

    // The plug-in asks for another size: the window follows, then the event.
    action(host, kActionSizeWindow);
    const auto resized = host.waitForEvent(EVT_VIEW_RESIZED, 10s);
    ASSERT_TRUE(resized.has_value());
    ViewResizedEvent size;
    ASSERT_TRUE(decodeRecord(resized->payload, size));
    EXPECT_EQ(size, (ViewResizedEvent{kGainResizedWidth, kGainResizedHeight}));
    // A second attach opens it again at the new size.
    EXPECT_EQ(sizeOf(host.viewAttach()),
              (ViewSizeReply{kGainResizedWidth, kGainResizedHeight, false}));
    EXPECT_EQ(logOf('D', effEditOpen).size(), 2u);

    EXPECT_TRUE(host.viewDestroy().ok());
    // One close in all, although the editor was opened twice: the second attach does not send
    // effEditClose first.
    EXPECT_EQ(logOf('D', effEditClose).size(), 1u);
    // Closed: the idle calls stop.
    EXPECT_TRUE(host.ping().ok());
    const std::size_t idles = logOf('D', effEditIdle).size();
    // Gives a timer that is still running time to add entries; the count taken before the wait
    // must not move.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(host.ping().ok());
    EXPECT_EQ(logOf('D', effEditIdle).size(), idles);
    // The editor-closed event comes only from the panel itself.
    EXPECT_FALSE(host.waitForEvent(EVT_EDITOR_CLOSED, 0ms).has_value());
}

// The plug-in's notifications arrive as events: edit gestures (from the main thread and from
// the audio thread), display updates and latency changes.
TEST_F(Vst2Requests, PluginNotificationsBecomeEvents) {
    ASSERT_TRUE(launchFixture(kGainBundle));
    // Waits for begin, perform and end, and checks that all three arrived before reading any
    // payload. A failed ASSERT_TRUE leaves only the lambda, so the rest of the test still runs.
    auto expectGesture = [&] {
        const auto begin = host.waitForEvent(EVT_BEGIN_EDIT, 10s);
        const auto perform = host.waitForEvent(EVT_PERFORM_EDIT, 10s);
        const auto end = host.waitForEvent(EVT_END_EDIT, 10s);
        ASSERT_TRUE(begin && perform && end);
        EXPECT_EQ(begin->payload, i32Payload(kGainParamGain));
        EXPECT_EQ(end->payload, i32Payload(kGainParamGain));
        PerformEditEvent edit;
        ASSERT_TRUE(decodeRecord(perform->payload, edit));
        EXPECT_EQ(edit, (PerformEditEvent{kGainParamGain, kGainGestureValue}));
    };
    action(host, kActionEditGesture);
    expectGesture();
    // The gesture's value is held by the plug-in too, not just reported in the event.
    EXPECT_EQ(host.getParam(kGainParamGain), std::optional<double>(kGainGestureValue));

    startProcessing();
    action(host, kActionGestureInProcess);
    // The action only arms the gesture; it is performed while a block is processed, so processing
    // must have been started and a block run before the events can come.
    ASSERT_TRUE(host.runBlock(rampBlock(16, 2)).done());
    expectGesture();

    action(host, kActionUpdateDisplay);
    const auto update = host.waitForEvent(EVT_UPDATE_DISPLAY, 10s);
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->payload.empty());

    action(host, kActionLatencyChange);
    auto io = host.waitForEvent(EVT_IO_CHANGED, 10s);
    ASSERT_TRUE(io.has_value());
    // The event carries the new latency itself, so no further request is needed to learn it.
    EXPECT_EQ(io->payload, i32Payload(kGainChangedLatency));
    action(host, kActionLatencyRestore);
    io = host.waitForEvent(EVT_IO_CHANGED, 10s);
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->payload, i32Payload(kGainLatency));
    // Each wait took its event out of the queue, so anything left over would be a duplicate or an
    // unexpected notification.
    EXPECT_TRUE(host.takeEvents().empty());
}

} // namespace
