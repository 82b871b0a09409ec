// The stand-in DAW itself: where its editor area lies on screen, what a user's actions do to
// the window, clicks reaching only visible buttons, and the applications in front.
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include "core/host_launch.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarine;
using namespace kelvarine::cocoa;
using namespace kelvarine::objc;

namespace {

// Filled by the target's act: method with the sender of each action. It outlives a test, so a test
// that counts clicks clears it first.
std::vector<id> gActions;

Class actionTargetClass() {
    // A class name can be registered with the Objective-C runtime only once, so the static builds
    // the class on the first call and later calls reuse it.
    static Class cls = ClassBuilder(NSObject::classObject(), "KLDawTestTarget")
                           .method(
                               "act:", +[](id, SEL, id sender) { gActions.push_back(sender); })
                           .build();
    return cls;
}

TEST(DawWindow, TheEditorAreaSitsAboveTheFooterAndFollowsTheWindow) {
    daw::DawDesktop desktop;
    daw::DawWindow window; // 640 x 480 at (300, 200), 30-point footer
    EXPECT_TRUE(window.window()->isVisible());
    EXPECT_TRUE(window.window()->isKeyWindow());
    // Screen coordinates start at the bottom left, so the area begins a footer's height above the
    // window's origin: 200 + 30 = 230.
    EXPECT_EQ(window.editorAreaOnScreen(), NSMakeRect(300, 230, 640, 480));
    EXPECT_EQ(window.parentView(),
              static_cast<void*>(static_cast<objc_object*>(window.editorArea())));

    window.moveTo(10, 20);
    EXPECT_EQ(window.editorAreaOnScreen(), NSMakeRect(10, 50, 640, 480));
    window.moveBy(5, -5);
    // A negative y moves the window down: 50 - 5 = 45.
    EXPECT_EQ(window.editorAreaOnScreen(), NSMakeRect(15, 45, 640, 480));
    // The corner is dragged: the top edge stays, the footer keeps its height.
    window.resizeEditorArea(800, 300);
    // The top edge was at 45 + 480 = 525. With a height of 300 the bottom has to rise to 525 - 300
    // = 225, which is 45 + 180.
    EXPECT_EQ(window.editorAreaOnScreen(), NSMakeRect(15, 45 + 180, 800, 300));

    window.miniaturize();
    EXPECT_TRUE(window.window()->isMiniaturized());
    window.deminiaturize();
    EXPECT_TRUE(window.window()->isVisible());
    window.hide();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_FALSE(window.clickCloseButton()) << "not on screen";
    window.show();
    EXPECT_TRUE(window.clickCloseButton());
    EXPECT_TRUE(window.window()->hasBeenClosed());
}

TEST(DawWindow, AClickReachesOnlyAButtonThatIsOnScreen) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto target = newInstance(actionTargetClass());
    auto button = NSButton::buttonWithTitle("Press", target.get(), "act:");
    button->setFrame(NSMakeRect(100, 100, 80, 21));
    window.editorArea()->addSubview(button.get());
    gActions.clear();

    EXPECT_EQ(window.findButton("Press"), button.get());
    EXPECT_EQ(window.findButton("Other"), nullptr);
    EXPECT_TRUE(window.clickButton("Press"));
    // The recorded sender is the button itself, which shows that the click went through its target
    // and action.
    EXPECT_EQ(gActions, (std::vector<id>{button.get()}));
    EXPECT_FALSE(window.clickButton("Other"));

    button->setHidden(true);
    EXPECT_FALSE(window.clickButton("Press"));
    button->setHidden(false);
    // Covered by another window in front.
    daw::DawWindowOptions front;
    // At the default size the cover's editor area spans x 250 to 890 and y 180 to 660, which takes
    // in the button at x 400 to 480.
    front.x = 250;
    front.y = 150;
    daw::DawWindow cover(front);
    EXPECT_FALSE(window.clickButton("Press"));
    // The cover goes away first, so the refusal that follows can only come from the window itself
    // being hidden.
    cover.hide();
    window.hide();
    EXPECT_FALSE(window.clickButton("Press"));
    // Still the one click from before: none of the refused clicks ran the action.
    EXPECT_EQ(gActions.size(), 1u);
}

TEST(DawDesktop, TheDawOtherApplicationsAndHostsComeToTheFront) {
    daw::DawDesktop desktop;
    EXPECT_TRUE(desktop.dawIsActive());
    EXPECT_EQ(desktop.frontmostApplication()->bundleIdentifier(), daw::kDawBundleIdentifier);
    EXPECT_EQ(desktop.frontmostApplication()->processIdentifier(), ::getpid());

    desktop.activateOtherApplication();
    EXPECT_FALSE(desktop.dawIsActive());
    EXPECT_EQ(desktop.frontmostApplication()->processIdentifier(), daw::kOtherAppPid);

    // No process with this number is started here; the desktop reports the pid it was given.
    desktop.activateHostProcess(4321);
    EXPECT_EQ(desktop.frontmostApplication()->processIdentifier(), 4321);
    EXPECT_EQ(desktop.frontmostApplication()->bundleIdentifier(), kHostBundleIdentifier);

    desktop.activateDaw();
    EXPECT_TRUE(desktop.dawIsActive());
}

TEST(DawDesktop, TheMainQueueRunsByDrainByClockAndUntilAConditionHolds) {
    daw::DawDesktop desktop;
    int ran = 0;
    // Held, the clock moves only as advanced, however slowly the machine runs these steps.
    dispatch::MainQueue::shared().holdClock(true);
    dispatch::async([&] { ++ran; });
    dispatch::after(std::chrono::milliseconds(500), [&] { ran += 10; });
    // Only the first task is due. The delayed one stays queued until the clock has moved 500 ms,
    // so the two advances below stop 1 ms short of it and then reach it.
    EXPECT_EQ(desktop.drainMainQueue(), 1u);
    EXPECT_EQ(desktop.advanceClock(std::chrono::milliseconds(499)), 0u);
    EXPECT_EQ(desktop.advanceClock(std::chrono::milliseconds(1)), 1u);
    // 1 from the immediate task and 10 from the delayed one, so each ran exactly once.
    EXPECT_EQ(ran, 11);
    dispatch::MainQueue::shared().holdClock(false);

    // This task captures nothing, so it may run before or after the wait below ends without
    // touching the test's locals.
    std::thread poster([] { dispatch::async([] {}); });
    bool posted = false;
    dispatch::async([&] { posted = true; });
    EXPECT_TRUE(desktop.runMainQueueUntil([&] { return posted; }));
    poster.join();
    // The condition never holds, so only the 20 ms limit ends the wait, and the result is false.
    EXPECT_FALSE(desktop.runMainQueueUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(DawDesktop, KillingAProcessEndsItWithTheSignal) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(daw::DawDesktop::killProcess(child));
    int status = 0;
    // Reaps the child, which would otherwise stay a zombie, and fetches how it ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), 9);
    // POSIX kill takes 0 as the caller's own process group and -1 as every process it may signal,
    // so passing either on would end the test run too.
    EXPECT_FALSE(daw::DawDesktop::killProcess(0)) << "never the process group";
    EXPECT_FALSE(daw::DawDesktop::killProcess(-1)) << "never every process";
}

} // namespace
