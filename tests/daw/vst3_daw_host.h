// The stand-in DAW's VST 3 host objects: the host application handed to initialize, the
// component handler and the editor's plug frame. Each records what the plug-in did with it so
// that tests can check it.
#pragma once

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tests/daw/vst3_daw_run_loop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvarine::daw {

// The name the DAW gives plug-ins.
inline constexpr const char* kVst3DawName = "Kelvarine Test DAW";

// The host context (IHostApplication; makes messages and attribute lists for the plug-in).
// Owned by the DAW, not reference-counted.
class Vst3DawHostApp : public Steinberg::Vst::HostApplication {
public:
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
};

// One call the plug-in made on the component handler.
struct Vst3HandlerCall {
    enum Kind { BeginEdit, PerformEdit, EndEdit, RestartComponent, SetDirty };
    Kind kind;
    uint32_t id = 0;   // parameter id (edits)
    double value = 0;  // performEdit
    int32_t flags = 0; // restartComponent
    bool onMainThread = false;
};

// IComponentHandler (and IComponentHandler2 for setDirty). Calls may come from any thread;
// the record is guarded.
class Vst3DawComponentHandler : public Steinberg::Vst::IComponentHandler,
                                public Steinberg::Vst::IComponentHandler2 {
public:
    Vst3DawComponentHandler() = default;
    virtual ~Vst3DawComponentHandler() = default;

    std::vector<Vst3HandlerCall> calls() const;
    std::size_t callCount() const;
    void clear();
    // What the DAW does on a restart, after recording it (the instance reads the latency).
    void setRestartListener(std::function<void(int32_t flags)> listener) {
        restartListener_ = std::move(listener);
    }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Owned by the DAW instance; the counts only guard against use after release.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs_; }

private:
    void record(Vst3HandlerCall call);
    mutable std::mutex mutex_;
    std::vector<Vst3HandlerCall> calls_;
    std::function<void(int32_t)> restartListener_;
    std::atomic<Steinberg::uint32> refs_{1};
};

// IPlugFrame of one editor: resizeView records the request, answers the view with onSize
// and resizes the parent view the editor lives in (when one is set). It offers the DAW's run
// loop (Linux::IRunLoop), which runs only when a test runs it.
class Vst3DawPlugFrame : public Steinberg::IPlugFrame {
public:
    Vst3DawPlugFrame() = default;
    virtual ~Vst3DawPlugFrame() = default;

    // The parent view whose frame follows the editor's size (an NSView of the stand-ins),
    // null for none.
    void setParentView(void* view) { parent_ = view; }
    // What the DAW does instead when the editor asks for a size (resizes its window); replaces
    // the parent view's resize.
    void setResizeHandler(std::function<void(int32_t, int32_t)> handler) {
        resizeHandler_ = std::move(handler);
    }

    struct Resize {
        int32_t width;
        int32_t height;
    };
    std::vector<Resize> resizes() const;

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view,
                                             Steinberg::ViewRect* newSize) override;
    Vst3DawRunLoop& runLoop() { return runLoop_; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs_; }

private:
    mutable std::mutex mutex_;
    std::vector<Resize> resizes_;
    void* parent_ = nullptr;
    std::function<void(int32_t, int32_t)> resizeHandler_;
    Vst3DawRunLoop runLoop_;
    std::atomic<Steinberg::uint32> refs_{1};
};

} // namespace kelvarine::daw
