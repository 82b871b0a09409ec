// BridgeVst3PlugView: the editor view the wrapper gives the DAW. The hosted plug-in's editor
// lives in the host's own panel; the DAW's editor area shows the dock view, which keeps that
// panel over it. Main thread.
#pragma once

#include <cstdint>

namespace kelvarine {

class BridgeVst3PlugView {
public:
    // The host resized the hosted editor (EVT_VIEW_RESIZED).
    void hostResized(int32_t width, int32_t height);
    // The host is gone: the placeholder shows text in red with "Restart Plugin".
    void showHostFailure(const char* text);
};

} // namespace kelvarine
