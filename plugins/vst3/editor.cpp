// The editor: createView and the view's hooks for host events. The hosted editor is not
// offered to the DAW yet (no view is created), so the hooks have nothing to act on.
#include "plugins/vst3/bridge_plugin.h"
#include "plugins/vst3/plug_view.h"

namespace kelvarine {

using namespace Steinberg;

IPlugView* PLUGIN_API BridgeVst3Plugin::createView(FIDString /*name*/) {
    return nullptr;
}

void BridgeVst3PlugView::hostResized(int32_t /*width*/, int32_t /*height*/) {}

void BridgeVst3PlugView::showHostFailure(const char* /*text*/) {}

} // namespace kelvarine
