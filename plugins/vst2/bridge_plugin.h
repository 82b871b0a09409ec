// BridgeVst2Plugin: one VST 2.4 effect instance of the wrapper. It owns the AEffect record the
// DAW holds, starts one KelvarineHost process in "vst2" mode on the first opcode that needs it,
// turns dispatcher opcodes into control requests, carries audio blocks and MIDI through the
// shared memory, keeps what the DAW set so that "Restart Plugin" can replay it, and turns host
// events into host-callback calls.
//
// Threads: the DAW's main thread calls the dispatcher (and may call the parameter entries);
// the process entries run on its audio thread. Host events and the lost-host notice arrive on
// the control channel's reader thread and are posted to the main queue (PluginSession).
#pragma once

#include "core/bridge_manifest.h"
#include "core/editor_size.h"
#include "core/host_client.h"
#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"
#include "plugins/common/block_event_queue.h"
#include "plugins/common/block_piece.h"
#include "plugins/common/dock_view_controller.h"
#include "plugins/common/param_change_table.h"
#include "plugins/common/plugin_session.h"
#include "plugins/common/vst2_effect.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvarine {

class BridgeVst2Plugin final : public Vst2Effect, public PluginSession<BridgeVst2Plugin> {
public:
    // The texts of a lost host.
    static constexpr const char* kHostExitedText = "Rosetta VST2 host exited unexpectedly";
    static constexpr const char* kAudioStoppedText = "Bridged VST2 audio process stopped";

    // The record filled from the manifest; no host yet.
    BridgeVst2Plugin(BridgeManifest manifest, std::string bundlePath,
                     audioMasterCallback audioMaster);
    ~BridgeVst2Plugin() override;

    // ---- the dispatcher (dispatcher.cpp): each opcode to the role that answers it ----
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;

    // ---- parameters (parameters.cpp) ----
    // Any thread. The main thread sends REQ_SET_PARAM; any other thread never waits for the
    // host: the change goes with the next block (beyond one block's room, only the newest
    // value of each parameter).
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    // Audio thread, with a block's first answer: the values the plug-in holds after the
    // changes the block carried go into the cache (never waiting for its lock), as
    // takeHeldValueLocked says.
    void takeHeldParamValues(const BridgeShmHeader* h);
    // With paramMutex_ held, for a valid index: what the plug-in holds of a value sent to it
    // (a set's answer, or a block's). Taken only while the cache still holds the value sent: a
    // value set since on another thread is newer. The plug-in may then have taken the two in
    // either order, so unless it holds the cache's value, or a change of it already waits,
    // the cache's value goes to it again with the next block: the DAW reads back what plays.
    void takeHeldValueLocked(size_t index, float sent, double held);

    // ---- host link (session.cpp; main thread) ----
    // Starts the host on the first call that needs one (any DAW thread but the audio thread;
    // a call meeting another's start waits for it) and reads REQ_INIT's answer; every later
    // call, a restart's meanwhile included, answers whether the control channel is connected
    // and never starts one (only "Restart Plugin" starts a host again).
    bool ensureHostStarted();
    // The start itself, with blockMutex_ held.
    bool startHost();
    void shutdownHost();
    // "Restart Plugin": a new host given set-up, mains, processing, the last chunk and the
    // values set after it, then the editor reopened. False when the new host could not be
    // started.
    bool restart();

    // ---- set-up (setup.cpp; main thread) ----
    // REQ_SETUP_PROCESSING with the stored set-up, when connected.
    void sendSetup();

    // ---- audio (audio.cpp; the DAW's audio thread) ----
    void process(float** inputs, float** outputs, VstInt32 frames, bool accumulate) override;
    void processDouble(double** inputs, double** outputs, VstInt32 frames) override;
    template <class Sample>
    void processBlock(Sample** inputs, Sample** outputs, VstInt32 frames, bool accumulate);

private:
    // session.cpp
    void applyInitReply(const Vst2InitReply& reply);
    // The identity the DAW reads: the category, what the wrapper can do (effCanDo) and its
    // MIDI input channels.
    VstIntPtr category() const;
    VstIntPtr canDo(const char* text) const;
    VstIntPtr midiInputChannels() const;
    // The manifest's name or vendor copied to the DAW's buffer of room bytes (ptr may be null).
    static VstIntPtr copyIdentityText(const std::string& text, void* ptr, size_t room);
    // ---- PluginSession (main thread) ----
    friend class PluginSession<BridgeVst2Plugin>;
    void onHostEvent(uint32_t id, const std::vector<uint8_t>& payload);
    void showHostLost(const char* text);
    std::mutex& blockLock() { return blockMutex_; }
    void stopHostForRestart();
    bool launchHostForRestart();
    void reopenEditor();
    bool replayKeptState();
    // The session's slot of the chunk.
    static constexpr size_t kChunkSlot = 0;

    // setup.cpp (main thread): effSetSampleRate, effSetBlockSize, effSetProcessPrecision,
    // effMainsChanged, effStartProcess and effStopProcess, stored for a restart and sent
    // when the host runs.
    VstIntPtr setSampleRate(float rate);
    // The rate and block size a new host starts with: what the DAW set, else what it answers
    // to audioMasterGetSampleRate and audioMasterGetBlockSize (kept as the set-up from then on).
    HostStartSetup startSetup();
    VstIntPtr setBlockSize(VstIntPtr frames);
    VstIntPtr setProcessPrecision(VstIntPtr precision);
    VstIntPtr setMains(bool on);
    VstIntPtr setProcessing(bool on);

    // parameters.cpp (main thread)
    // effGetParamName from the cache, else by REQ_PARAM_TO_STRING.
    VstIntPtr getParamName(VstInt32 index, void* ptr);
    // A parameter's text by REQ_PARAM_TO_STRING: what kLabel for effGetParamLabel, 0 for
    // effGetParamDisplay, kName for a name the cache does not hold.
    VstIntPtr getParamText(int32_t what, VstInt32 index, void* ptr);
    VstIntPtr canBeAutomated(VstInt32 index);
    // effString2Parameter by REQ_STRING_TO_PARAM.
    VstIntPtr setParamFromText(VstInt32 index, const void* text);
    // After a load that can change parameter values (main thread): one REQ_GET_PARAM_VALUES
    // brings every value into the cache before the DAW's call returns; when one changed the
    // DAW hears audioMasterUpdateDisplay and reads them again. A host that does not know the
    // request leaves the cache as it was.
    void refreshParamValues();
    // The same without telling the DAW; true when a cached value changed.
    bool pullParamValues();
    // After a restart (main thread): each value of kept (the values set after the last state,
    // from the cache before the old host stopped) that the new host lists with another value
    // goes to it by REQ_SET_PARAM; each stays in the cache, marked again; the first request
    // left unanswered (a host gone) ends the replay. True when the cache now differs from
    // shown (the values the DAW saw before the restart).
    bool replayParamValues(const std::vector<ParamIdValue>& kept, const std::vector<float>& shown);
    // Main thread: a chunk was stored; no value (and no program change) is marked as set after
    // it any more.
    void clearParamMarks();
    // Main thread: changes made off the main thread while no blocks run go by REQ_SET_PARAM.
    void sendParamChangesWhileIdle();
    // Copies the text of a REQ_PARAM_TO_STRING or REQ_GET_PROGRAM_NAME answer to ptr.
    static VstIntPtr copyAnswerText(const HostAnswer<TextReply>& answer, void* ptr, size_t room);

    // state.cpp: the chunk (any thread but the audio thread), kept by the session (the last one
    // set or read) for a restart and for saves while the host is lost, and the programs (main
    // thread).
    VstIntPtr getChunk(bool preset, void* ptr);
    VstIntPtr setChunk(bool preset, const void* data, VstIntPtr size);
    VstIntPtr setProgram(VstIntPtr program);
    // The DAW changes the program after the last chunk: the values marked so far belong to the
    // program it leaves and go into a new step (their marks cleared); a change with no value
    // set since the one before replaces that one's program.
    void keepProgramChange(int32_t program);
    VstIntPtr beginSetProgram();
    VstIntPtr endSetProgram();
    VstIntPtr getProgram();
    VstIntPtr setProgramName(const void* name);
    // effGetProgramName (index -1: the current program) and effGetProgramNameIndexed.
    VstIntPtr getProgramName(VstInt32 index, void* ptr);

    // editor.cpp
    VstIntPtr getEditorRect(void* ptr);
    VstIntPtr openEditor(void* parent);
    void closeEditor();
    bool readEditorSize(const HostAnswer<ViewSizeReply>& answer);
    void attachDock();

    // audio.cpp
    // effProcessEvents (any thread): the DAW's MIDI events queued for the next block.
    VstIntPtr queueMidi(const void* ptr);
    enum class BlockEnd { Answered, Silent, Lost };
    // One piece of the DAW's block through the host.
    template <class Sample>
    BlockEnd exchangeBlock(Sample** inputs, Sample** outputs, const BlockPiece& piece,
                           bool accumulate);
    template <class Sample>
    void writeInputs(const ShmAudioRegion& region, Sample** inputs, const BlockPiece& piece);
    BlockEnd markAudioLost();
    template <class Sample> void silenceOutputs(Sample** outputs, int32_t frames, bool accumulate);
    // The host's MIDI output of a piece to the DAW, at its place in the DAW's block.
    void sendMidiOutput(const BridgeShmHeader* h, const BlockPiece& piece);

    // Set by the first start of a host, under blockMutex_; read unlocked by the calls that
    // would start one.
    std::atomic<bool> launched_{false};
    // Held by a block (try-lock, never waiting) while it uses the region and the audio
    // channel, and by the main thread while it stops or starts the host or sends the
    // parameter changes that wait while no blocks run.
    std::mutex blockMutex_;

    double sampleRate_ = 44100;
    int32_t blockSize_ = 512;
    // Whether the DAW set the rate or block size itself (effSetSampleRate, effSetBlockSize).
    bool sampleRateSet_ = false;
    bool blockSizeSet_ = false;
    int32_t processPrecision_ = 0;
    bool active_ = false;
    bool processing_ = false;
    // Between effBeginSetProgram and effEndSetProgram: the refresh waits for the end.
    bool settingProgram_ = false;
    int32_t hostCategory_ = 0;
    std::atomic<int32_t> tailSamples_{0};
    // The record's channel counts as blocks read them: a host start on the main thread may
    // change the record while blocks run.
    std::atomic<int32_t> blockInputs_{0};
    std::atomic<int32_t> blockOutputs_{0};

    std::mutex paramMutex_;
    std::vector<float> paramValues_;
    // Per value: set after the last chunk was stored (the DAW set it, or was told of it).
    std::vector<bool> paramSetSinceState_;
    std::vector<std::string> paramNames_;
    std::vector<bool> paramAutomatable_;
    // Changes made off the main thread, sent with the next block; sized with paramValues_.
    ParamChangeTable pendingParams_;
    // When the latest block started (steady clock, ns; 0 before the first block).
    std::atomic<int64_t> lastBlockStartNs_{0};

    BlockEventQueue midiQueue_;
    // The audio thread's: the events taken for the current block, and its transport.
    int32_t blockEvents_ = 0;
    bool blockHasTransport_ = false;
    BridgeProcessContext blockTransport_{};

    // The program changes the DAW made after the last chunk was stored, in order, each with the
    // values set before it in the program it left (under paramMutex_): a restart gives the new
    // host, after the chunk, each step's values and then its program, so that every value lands in
    // its program and the last program plays. At most kMaxProgramSteps (the oldest go first).
    struct ProgramStep {
        std::vector<ParamIdValue> valuesBefore;
        int32_t program = 0;
    };
    static constexpr size_t kMaxProgramSteps = 1024;
    std::vector<ProgramStep> programSteps_;
    // Main thread, during a restart's replay: steps given to the new host after the chunk.
    void replayProgramSteps(const std::vector<ProgramStep>& steps);

    // The chunk handed to the DAW by the last save.
    std::vector<uint8_t> chunkOut_;

    ERect editorRect_{0, 0, VstInt16(kDefaultEditorHeight), VstInt16(kDefaultEditorWidth)};
    DockViewController dock_;
    void* editorParent_ = nullptr;
};

} // namespace kelvarine
