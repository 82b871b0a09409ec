// The VST 2 rack: a VST 2.4 plug-in (instrument or effect by its role) whose audio, state and
// editor are those of its rack session and rack view. One program, no parameters; the project
// state is the rack envelope, handed over as the plug-in's chunk.
//
// Threads: the DAW's main thread calls the dispatcher (effProcessEvents may come from any
// thread); the process entries run on its audio thread.
#pragma once

#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"
#include "plugins/common/block_event_queue.h"
#include "plugins/common/block_piece.h"
#include "plugins/common/vst2_effect.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"
#include "rack/vst2/rack_role_config.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvarine {

class BridgeRackVst2Plugin final : public Vst2Effect {
public:
    static constexpr VstInt32 kVersion = 1000;
    static constexpr const char* kVendor = "Kelvarine";

    // The entry point's work: the plug-in for the bundle at bundlePath, driven by host.
    BridgeRackVst2Plugin(RackRoleConfig role, audioMasterCallback host, std::string bundlePath);
    ~BridgeRackVst2Plugin() override;

private:
    // ---- the dispatcher (dispatcher.cpp): each opcode to the role that answers it ----
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;

    // ---- parameters: none. Setting one does nothing, reading one gives 0 ----
    void setParameter(VstInt32, float) override {}
    float getParameter(VstInt32) override { return 0; }

    // ---- life and identity (session.cpp; main thread) ----
    // effClose: the view closed and the plug-in unloaded, then the front ends (the entry point
    // made it for the DAW).
    void close();
    // The identity the DAW reads beside the role's name and the vendor: the category by the
    // role and what the rack can do (effCanDo; text may be null).
    VstIntPtr category() const;
    VstIntPtr canDo(const char* text) const;
    // The session's notice that the hosted plug-in changed: its latency, and the DAW told.
    void targetChanged();

    // ---- set-up (setup.cpp; main thread) ----
    // effSetSampleRate and effSetBlockSize (a block size below 1 keeps the last one), both
    // handed to the session; effMainsChanged, effStartProcess and effStopProcess switch its
    // processing, effSetBypass its bypass.
    VstIntPtr setSampleRate(float rate);
    VstIntPtr setBlockSize(VstIntPtr frames);
    VstIntPtr setProcessing(bool on);
    VstIntPtr setBypass(bool on);
    // effGetTailSize: the hosted plug-in's tail in samples at the current rate.
    VstIntPtr tailSamples() const;

    // ---- state and program (state.cpp; main thread): the rack envelope as the chunk ----
    VstIntPtr getChunk(void** data);
    VstIntPtr setChunk(const void* data, VstIntPtr size);
    // effGetProgramName and effGetProgramNameIndexed: the loaded plug-in's name, else
    // "Default" (0 for a null buffer).
    VstIntPtr getProgramName(void* ptr) const;

    // ---- editor (editor.cpp; main thread): the rack view in the DAW's editor area ----
    VstIntPtr getEditorRect(void* ptr);
    VstIntPtr openEditor(void* parent);
    void closeEditor();
    // The view's own size changes, passed on to the DAW while the editor is open.
    void viewResized(int32_t width, int32_t height);

    // ---- audio (audio.cpp) ----
    // effProcessEvents (any thread): the DAW's MIDI events queued for the next block.
    VstIntPtr queueMidi(const void* ptr);
    // The DAW's audio thread: the blocks, replacing or accumulating.
    void process(float** inputs, float** outputs, VstInt32 frames, bool accumulate) override;

    RackRoleConfig role_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    RackSession session_;
    std::unique_ptr<RackUIController> view_;
    std::atomic<double> sampleRate_{44100};
    int32_t blockSize_ = 512;
    bool editorOpen_ = false;
    ERect rect_{0, 0, kRackViewHeight, kRackViewWidth};
    BlockEventQueue midiQueue_;
    std::vector<uint8_t> chunk_;
    // The accumulating form's two outputs and a piece's events, made once so the audio thread
    // never allocates.
    std::vector<float> accum_[2];
    std::array<BridgeEvent, kMaxEvents> pieceEvents_{};
};

} // namespace kelvarine
