// The frame handed to a hosted VST 3 editor: when the editor asks for another size, the host's
// editor window and the view follow and the plug-in side hears of it (EVT_VIEW_RESIZED).
#pragma once

#include "core/control_channel.h"
#include "core/ref_count.h"
#include "host/common/host_window_controller.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kelvarine {

class BridgePlugFrame : public Steinberg::IPlugFrame {
public:
    // A frame with one reference (the caller's); deleted when the last one is released. The
    // channel and the window controller outlive every plug-in object of the session.
    static Steinberg::IPtr<BridgePlugFrame> create(ControlChannel& control,
                                                   HostWindowController& window);

    // FUnknown: the base and IPlugFrame ids answer with this object and add a reference;
    // anything else kNoInterface (-1).
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // No rectangle: kInvalidArgument (2), nothing else happens. Otherwise the window's content
    // takes the rectangle's width and height (ignored below 10 x 10), the view (when given)
    // gets onSize(0, 0, width, height), EVT_VIEW_RESIZED {i32 width, i32 height} is sent, and
    // the answer is 0. Runs on the thread the view calls it on (the window belongs to the
    // main thread, where editors call it).
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view,
                                             Steinberg::ViewRect* newSize) override;

    virtual ~BridgePlugFrame() = default;

private:
    BridgePlugFrame(ControlChannel& control, HostWindowController& window)
        : control_(control), window_(window) {}

    ControlChannel& control_;
    HostWindowController& window_;
    RefCount refs_;
};

} // namespace kelvarine
