// The VST 2 rack: a VST 2.4 plug-in (instrument or effect by its role) whose audio, state and
// editor are those of its rack session and rack view. One program, no parameters; the project
// state is the rack envelope, handed over as the plug-in's chunk.
#pragma once

#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"
#include "rack/common/rack_event_queue.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"
#include "rack/vst2/rack_role_config.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvarine {

class BridgeRackVst2Plugin {
public:
    // The entry point's work: the plug-in for the bundle at bundlePath, driven by host.
    BridgeRackVst2Plugin(RackRoleConfig role, audioMasterCallback host, std::string bundlePath);
    ~BridgeRackVst2Plugin();
    BridgeRackVst2Plugin(const BridgeRackVst2Plugin&) = delete;
    BridgeRackVst2Plugin& operator=(const BridgeRackVst2Plugin&) = delete;

    AEffect* effect() { return &effect_; }

    // The AEffect's callbacks.
    static VstIntPtr dispatcherCb(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt);
    static void processReplacingCb(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void processAccumCb(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void setParamCb(AEffect* e, VstInt32 index, float value);
    static float getParamCb(AEffect* e, VstInt32 index);

private:
    // Main thread (opcode 25 usually from the audio thread).
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    void queueEvents(const VstEvents* events);
    VstIntPtr getChunk(void** data);
    VstIntPtr setChunk(const void* data, VstIntPtr size);
    void viewResized(int32_t width, int32_t height);
    void targetChanged();
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr = nullptr,
                       float opt = 0);
    // Audio thread.
    void processFloat(float** inputs, float** outputs, VstInt32 frames, bool accumulate);
    bool timeContext(BridgeProcessContext& context);

    RackRoleConfig role_;
    audioMasterCallback host_;
    AEffect effect_{};
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    RackSession session_;
    std::unique_ptr<RackUIController> view_;
    std::atomic<double> sampleRate_{44100};
    int32_t blockSize_ = 512;
    bool editorOpen_ = false;
    ERect rect_{0, 0, kRackViewHeight, kRackViewWidth};
    RackEventQueue events_;
    std::vector<uint8_t> chunk_;
    // The accumulating form's two outputs, made once so the audio thread never allocates.
    std::vector<float> accum_[2];
};

} // namespace kelvarine
