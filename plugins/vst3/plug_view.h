// BridgeVst3PlugView: the editor view the wrapper gives the DAW. It shows no editor of its
// own: attached to the DAW's parent view, it asks the host to open the hosted editor in the
// host's floating panel and shows the dock view, whose syncs keep that panel over the
// placeholder and whose "Restart Plugin" restarts the host. While attached it runs the main
// queue from the DAW's run loop when the plug frame offers one. Main thread.
#pragma once

#include "core/ref_count.h"
#include "plugins/common/dock_view_controller.h"
#include "plugins/vst3/run_loop_client.h"
#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <memory>

namespace kelvarine {

class BridgeVst3Plugin;

class BridgeVst3PlugView final : public Steinberg::IPlugView {
public:
    // Reference count 1; rect {0, 0, width, height}.
    BridgeVst3PlugView(BridgeVst3Plugin* plugin, std::shared_ptr<std::atomic<bool>> alive,
                       int32_t width, int32_t height, bool resizable);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // The host resized the hosted editor (EVT_VIEW_RESIZED): the DAW's frame is asked to
    // follow, then the placeholder.
    void hostResized(int32_t width, int32_t height);
    // The host is gone: the placeholder shows text in red with "Restart Plugin".
    void showHostFailure(const char* text);
    // After a restart whose new host took the replay: the editor opened on it again.
    void reopenAfterRestart();

private:
    ~BridgeVst3PlugView();
    bool linked() const;
    // "Restart Plugin": a new host with everything replayed, then the editor again.
    void restartHost();

    BridgeVst3Plugin* plugin_;
    std::shared_ptr<std::atomic<bool>> alive_;
    RefCount refs_;
    Steinberg::IPlugFrame* frame_ = nullptr;
    RunLoopClient runLoop_; // registered while attached
    DockViewController dock_;
    Steinberg::ViewRect rect_;
    bool resizable_ = false;
    bool isAttached_ = false;
    void* parent_ = nullptr;
};

} // namespace kelvarine
