// Shared set-up of the dock view tests: a stand-in DAW (desktop and plug-in window) and a dock
// attached to the window's editor area, with every sync call and restart recorded.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelvarine::test {

struct SyncCall {
    double x = 0, y = 0, width = 0, height = 0;
    bool show = false;
    bool raise = false;
    int level = 0;

    bool operator==(const SyncCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SyncCall& c) {
    return out << "{" << c.x << ", " << c.y << ", " << c.width << " x " << c.height
               << (c.show ? ", show" : ", hide") << (c.raise ? ", raise" : "") << ", level "
               << c.level << "}";
}

inline constexpr char kPluginTitle[] = "KL Gain FX";
inline constexpr char kCrashText[] = "Rosetta plugin host exited unexpectedly";

class DockTest : public ::testing::Test {
protected:
    // The main queue's clock moves only as a test advances it: an 80 ms re-check is due after
    // 80 ms of queue time, however slowly the machine runs the steps in between.
    void SetUp() override { dispatch::MainQueue::shared().holdClock(true); }
    void TearDown() override {
        dock.detach();
        dispatch::MainQueue::shared().holdClock(false);
    }

    DockViewController::SyncFunction recorder() {
        return [this](double x, double y, double w, double h, bool show, bool raise, int level) {
            calls.push_back({x, y, w, h, show, raise, level});
        };
    }

    void attach(int width = 0, int height = 0, int hostPid = 0) {
        dock.attach(daw->parentView(), width, height, hostPid, kPluginTitle, recorder(),
                    [this] { ++restarts; });
    }

    // Attached, the first (deferred) sync done, the record cleared.
    void attachAndSettle(int hostPid = 0) {
        attach(0, 0, hostPid);
        desktop.drainMainQueue();
        ASSERT_FALSE(calls.empty());
        calls.clear();
    }

    // The call that shows the panel over the whole editor area of `window`.
    static SyncCall shownOver(const daw::DawWindow& window, bool raise, int level = 4) {
        const cocoa::NSRect r = window.editorAreaOnScreen();
        return {r.origin.x, r.origin.y, r.size.width, r.size.height, true, raise, level};
    }
    SyncCall shown(bool raise, int level = 4) const { return shownOver(*daw, raise, level); }
    SyncCall hidden() const {
        SyncCall c = shown(false);
        c.show = false;
        return c;
    }
    static SyncCall hideNow() { return {0, 0, 0, 0, false, false, 0}; }

    cocoa::NSView* placeholder() const { return dock.view(); }

    daw::DawDesktop desktop;
    std::unique_ptr<daw::DawWindow> daw = std::make_unique<daw::DawWindow>();
    std::vector<SyncCall> calls;
    int restarts = 0;
    DockViewController dock;
};

} // namespace kelvarine::test
