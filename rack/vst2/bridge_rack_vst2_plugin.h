// The VST 2 rack: a VST 2.4 plug-in (instrument or effect by its role) whose audio, state and
// editor are those of its rack session and rack view. One program, no parameters; the project
// state is the rack envelope, handed over as the plug-in's chunk.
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
    // The entry point's work: the plug-in for the bundle at bundlePath, driven by host.
    BridgeRackVst2Plugin(RackRoleConfig role, audioMasterCallback host, std::string bundlePath);
    ~BridgeRackVst2Plugin() override;

private:
    // Main thread (effProcessEvents usually from the audio thread).
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;
    // No parameters: setting one does nothing, reading one gives 0.
    void setParameter(VstInt32, float) override {}
    float getParameter(VstInt32) override { return 0; }
    void viewResized(int32_t width, int32_t height);
    void targetChanged();
    // state.cpp (main thread): the rack envelope as the chunk.
    VstIntPtr getChunk(void** data);
    VstIntPtr setChunk(const void* data, VstIntPtr size);
    // audio.cpp: the DAW's MIDI events queued for the next block (any thread), and the
    // blocks (audio thread).
    void queueEvents(const VstEvents* events);
    void process(float** inputs, float** outputs, VstInt32 frames, bool accumulate) override;

    RackRoleConfig role_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    RackSession session_;
    std::unique_ptr<RackUIController> view_;
    std::atomic<double> sampleRate_{44100};
    int32_t blockSize_ = 512;
    bool editorOpen_ = false;
    ERect rect_{0, 0, kRackViewHeight, kRackViewWidth};
    BlockEventQueue events_;
    std::vector<uint8_t> chunk_;
    // The accumulating form's two outputs and a piece's events, made once so the audio thread
    // never allocates.
    std::vector<float> accum_[2];
    std::array<BridgeEvent, kMaxEvents> pieceEvents_{};
};

} // namespace kelvarine
