// The dock view against the real KelvarineHost hosting the VST 3 gain fixture: its sync calls,
// sent as REQ_VIEW_SYNC_RECT, keep the host's editor panel (seen in the window server's list,
// across processes) exactly over the placeholder as the DAW window moves, resizes and
// miniaturises and as applications come to the front.
#include "dock_test_support.h"

#include "core/host_client.h"
#include "core/host_launch.h"
#include "platform/appkit/window_server.h"
#include "platform/foundation/cocoa_bundle.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

#include <optional>
#include <string_view>

using namespace kelvarine;
using namespace kelvarine::cocoa;
using kelvarine::test::DockTest;
using kelvarine::test::kPluginTitle;

namespace {

namespace fx = kelvarine::fixtures::vst3;

class DockOverHost : public DockTest {
protected:
    void SetUp() override {
        HostLaunchParams params;
        params.manifest.hostAppPath = test::hostExecutablePath();
        params.format = "vst3";
        params.targetPath = test::fixturePath(fx::kGainFxBundle);
        params.classId = fx::kGainFxCidHex;
        params.pluginName = kPluginTitle;
        std::string error;
        ASSERT_TRUE(host.launch<Vst3InitRequest>(params, {}, {}, nullptr, &error)) << error;
        ASSERT_EQ(request(ViewCreateRequest{}), 0);
        ASSERT_EQ(request(ViewAttachRequest{}), 0);
    }

    void TearDown() override {
        dock.detach();
        request(ViewDestroyRequest{});
        host.stop();
    }

    // The request's status, -100 when it was not answered.
    template <class Request> int request(const Request& r) {
        const HostAnswerTo<Request> answer = host.send(r, kViewTimeoutMs);
        return answer.answered ? answer.status : -100;
    }

    // What a wrapper's sync callback does: tell the host, which answers once its panel moved.
    void attachToHost() {
        auto record = recorder();
        dock.attach(
            daw->parentView(), 0, 0, host.link.pid, kPluginTitle,
            [this, record](double x, double y, double w, double h, bool show, bool raise,
                           int level) {
                record(x, y, w, h, show, raise, level);
                syncStatus = request(ViewSyncRectRequest{x, y, w, h, show, raise, level});
            },
            nullptr);
        desktop.drainMainQueue();
    }

    // The host's editor panel as the window server lists it.
    std::optional<WindowServerEntry> panel() const {
        std::optional<WindowServerEntry> found;
        for (const WindowServerEntry& e : windowServerList(host.link.pid)) {
            if (e.title == kPluginTitle) {
                EXPECT_FALSE(found.has_value()) << "one panel";
                found = e;
            }
        }
        return found;
    }

    void expectPanelOverPlaceholder(int level = 4) {
        const std::optional<WindowServerEntry> p = panel();
        ASSERT_TRUE(p.has_value());
        EXPECT_TRUE(p->onScreen);
        EXPECT_EQ(p->bounds, daw->editorAreaOnScreen());
        EXPECT_EQ(p->bounds, placeholder()->convertRectToScreen(placeholder()->bounds()));
        EXPECT_EQ(p->level, level);
        EXPECT_EQ(syncStatus, 0);
    }

    bool panelOnScreen() const {
        const auto p = panel();
        return p && p->onScreen;
    }

    test::TempDir windowServer;
    test::ScopedEnv windowServerEnv{kWindowServerDirEnv, windowServer.path()};
    HostClient host;
    int syncStatus = -1;
};

TEST_F(DockOverHost, TheHostCarriesTheIdentifierTheDockRecognisesItBy) {
    // KelvarineHost.app/Contents/MacOS/KelvarineHost -> KelvarineHost.app
    std::string app = test::hostExecutablePath();
    app = app.substr(0, app.rfind("/Contents/MacOS/"));
    NSBundle* bundle = NSBundle::bundleWithPath(app);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), kHostBundleIdentifier);
    EXPECT_TRUE(std::string_view(kHostBundleIdentifier).ends_with(".host"));
}

TEST_F(DockOverHost, ThePanelLandsExactlyOverThePlaceholderAndFollowsTheWindow) {
    // Attached but never synced: the host's panel exists and is hidden.
    ASSERT_TRUE(panel().has_value());
    EXPECT_FALSE(panel()->onScreen);

    attachToHost();
    {
        SCOPED_TRACE("attached");
        expectPanelOverPlaceholder();
    }
    daw->moveTo(700, 90);
    {
        SCOPED_TRACE("moved");
        expectPanelOverPlaceholder();
    }
    daw->resizeEditorArea(500, 350);
    {
        SCOPED_TRACE("resized");
        expectPanelOverPlaceholder();
    }
    daw->window()->setLevel(NSModalPanelWindowLevel);
    dock.forceSync(false);
    {
        SCOPED_TRACE("modal level");
        expectPanelOverPlaceholder(NSModalPanelWindowLevel + 1);
    }
}

TEST_F(DockOverHost, ThePanelHidesWithTheWindowAndWhileAnotherApplicationIsInFront) {
    attachToHost();
    ASSERT_TRUE(panelOnScreen());

    daw->miniaturize();
    EXPECT_FALSE(panelOnScreen());
    daw->deminiaturize();
    expectPanelOverPlaceholder();

    desktop.activateOtherApplication();
    EXPECT_FALSE(panelOnScreen());
    // The user clicks straight into the host's panel area: the host comes to the front, and
    // its panel is shown (and stays so past the re-check).
    desktop.activateHostProcess(host.link.pid);
    desktop.advanceClock(std::chrono::milliseconds(100));
    expectPanelOverPlaceholder();

    desktop.activateDaw();
    daw->hide();
    EXPECT_FALSE(panelOnScreen());
    daw->show();
    expectPanelOverPlaceholder();

    daw->close();
    EXPECT_FALSE(panelOnScreen());
    EXPECT_EQ(calls.back(), hideNow());
}

TEST_F(DockOverHost, ASyncToAHostThatIsGoneChangesNothingInTheDock) {
    attachToHost();
    ASSERT_TRUE(daw::DawDesktop::killProcess(host.link.pid));
    // The sync calls still happen and record their values; the requests fail.
    calls.clear();
    daw->moveBy(40, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], shown(true));
    EXPECT_NE(syncStatus, 0);
    daw->moveBy(40, 0);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(dock.isAttached());
}

} // namespace
