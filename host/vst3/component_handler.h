// The component handler given to a hosted VST 3 edit controller: its edit gestures and restart
// requests become host events on the control channel, sent from the thread that calls (a
// latency restart with the latency the processor then reports).
#pragma once

#include "core/control_channel.h"
#include "core/ref_count.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>

namespace kelvarine {

class BridgeComponentHandler : public Steinberg::Vst::IComponentHandler,
                               public Steinberg::Vst::IComponentHandler2 {
public:
    // A handler with one reference (the caller's); deleted when the last one is released.
    static Steinberg::IPtr<BridgeComponentHandler> create(ControlChannel& control);

    // FUnknown: the base, IComponentHandler and IComponentHandler2 ids answer with this
    // object and add a reference; anything else kNoInterface (-1).
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // EVT_BEGIN_EDIT {u32 id}, EVT_PERFORM_EDIT {u32 id, f64 value}, EVT_END_EDIT {u32 id},
    // EVT_RESTART_COMPONENT {i32 flags}, with u32 the processor's latency after the flags
    // when they carry kLatencyChanged and there is a latency source; each returns 0 whether or
    // not the event went out.
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    virtual ~BridgeComponentHandler() = default;

    // IComponentHandler2: accepted and ignored (0).
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

    // The processor whose latency a latency restart carries (not held: the session clears it
    // before it lets the processor go); null for none.
    void setLatencySource(Steinberg::Vst::IAudioProcessor* processor) {
        latencySource_.store(processor);
    }

    // How many restarts announced a changed parameter list (titles or the whole component),
    // from any thread: a list kept since is read again.
    uint64_t listRestarts() const { return listRestarts_.load(); }

private:
    explicit BridgeComponentHandler(ControlChannel& control) : control_(control) {}

    ControlChannel& control_;
    RefCount refs_;
    std::atomic<uint64_t> listRestarts_{0};
    std::atomic<Steinberg::Vst::IAudioProcessor*> latencySource_{nullptr};
};

} // namespace kelvarine
