// The application: shared instance and policy, launching, the run loop with stop and posted
// events, activation with hides-on-deactivate, the workspace's front application, and
// notification observers (removal, queues, threads).
#include "appkit_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace kelvarine::cocoa;
using kelvarine::cocoa::test::AppKitTest;
using kelvarine::cocoa::test::NotificationLog;
using kelvarine::dispatch::MainQueue;

namespace {

using ApplicationTest = AppKitTest;

// Its methods are captureless lambdas, turned into plain function pointers by the unary plus, so
// they can reach nothing but static data; that is why calls is static. It outlives each test, so a
// test clears it before provoking callbacks.
struct LaunchDelegate {
    static std::vector<std::string> calls;
    // The function-local static builds the class on the first call and returns the same one
    // afterwards, so several tests can ask for it without creating the name TestLaunchDelegate
    // twice.
    static Class cls() {
        static Class c =
            ClassBuilder(NSObject::classObject(), "TestLaunchDelegate")
                .method(
                    "applicationWillFinishLaunching:",
                    +[](id, SEL, id) { calls.push_back("will"); })
                .method(
                    "applicationDidFinishLaunching:", +[](id, SEL, id) { calls.push_back("did"); })
                .method(
                    "applicationDidResignActive:", +[](id, SEL, id) { calls.push_back("resign"); })
                .build();
        return c;
    }
};
std::vector<std::string> LaunchDelegate::calls;

TEST_F(ApplicationTest, SharedApplicationSetsNSAppAndTakesTheAccessoryPolicy) {
    NSApplication* app = NSApplication::sharedApplication();
    EXPECT_EQ(NSApp, app);
    EXPECT_EQ(NSApplication::sharedApplication(), app);
    EXPECT_TRUE(app->setActivationPolicy(NSApplicationActivationPolicyAccessory));
    EXPECT_EQ(app->activationPolicy(), 1);
    // A value the application does not know is refused and the policy in force stays: after the 7
    // it still reads 1.
    EXPECT_FALSE(app->setActivationPolicy(7));
    EXPECT_EQ(app->activationPolicy(), 1);
    EXPECT_EQ(NSClassFromString("NSApplication"), object_getClass(app));
}

// The second finishLaunching adds no callback and no notification. For the same reason the test
// needs a shared application that has not been launched earlier in the process, or calls would
// stay empty.
TEST_F(ApplicationTest, FinishLaunchingTellsTheDelegateOnce) {
    NSApplication* app = NSApplication::sharedApplication();
    auto delegate = newInstance(LaunchDelegate::cls());
    app->setDelegate(delegate.get());
    LaunchDelegate::calls.clear();
    NotificationLog launched(NSApplicationDidFinishLaunchingNotification);
    app->finishLaunching();
    app->finishLaunching();
    EXPECT_TRUE(app->isLaunched());
    EXPECT_EQ(LaunchDelegate::calls, (std::vector<std::string>{"will", "did"}));
    EXPECT_EQ(launched.count(), 1u);
    // The application is shared between tests while the delegate belongs to this one, so it is
    // detached before the local goes out of scope.
    app->setDelegate(nullptr);
}

// Three blocks are queued from another thread while this one serves them in run(). Block 2 stops
// the loop, so run() returns with block 3 and the wake event still waiting, and the drain
// afterwards handles both. Since the blocks run on the thread that serves the main queue, order
// needs no lock.
TEST_F(ApplicationTest, RunServesTheMainQueueUntilABlockStopsItAndPostsAWakeEvent) {
    NSApplication* app = NSApplication::sharedApplication();
    std::vector<int> order;
    std::thread poster([&] {
        MainQueue::shared().async([&] { order.push_back(1); });
        MainQueue::shared().async([&] {
            order.push_back(2);
            EXPECT_TRUE(app->isRunning());
            app->stop(nullptr);
            // In AppKit a stop is noticed once the loop has finished handling an event, so code
            // that stops it from a block posts a dummy event to wake it. Here the loop returns
            // before delivering that event, as the pending count of 1 shows.
            auto wake =
                NSEvent::otherEvent(NSEventTypeApplicationDefined, NSZeroPoint, 0, 0, 0, 0, 0, 0);
            app->postEvent(wake.get(), true);
        });
        MainQueue::shared().async([&] { order.push_back(3); });
    });
    // A running total that earlier tests may have raised, hence the baseline. Reading it while the
    // poster is already working is no race for the wake event: that is posted by block 2, which
    // waits until run() serves the queue.
    const std::size_t posted = app->postedEventCount();
    app->run();
    // Block 3 may be queued after run() has returned, so the join has to come before the drain,
    // which could otherwise miss it and leave a block that refers to the dead local order.
    poster.join();
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(order, (std::vector<int>{1, 2})); // the loop ended right after the stop
    EXPECT_EQ(app->postedEventCount(), posted + 1);
    EXPECT_EQ(app->pendingEventCount(), 1u);
    MainQueue::shared().drainUntilIdle(); // what the loop left behind runs on the next drain
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(app->pendingEventCount(), 0u);
    EXPECT_EQ(app->lastDeliveredEventType(), NSEventTypeApplicationDefined);
}

TEST_F(ApplicationTest, AnEventPostedAtTheStartIsDeliveredFirst) {
    NSApplication* app = NSApplication::sharedApplication();
    // The two events differ in their subtype alone, 2 here and 1 for the one posted at the start,
    // and the subtype is what the override records.
    auto later = NSEvent::otherEvent(NSEventTypeApplicationDefined, NSZeroPoint, 0, 0, 0, 2, 0, 0);
    auto first = NSEvent::otherEvent(NSEventTypeApplicationDefined, NSZeroPoint, 0, 0, 0, 1, 0, 0);
    // Static because the replacement method is a captureless lambda; cleared because the contents
    // would survive a repeated run of the test.
    static std::vector<short> seen;
    seen.clear();
    static Class observedApp = nullptr;
    // Watch deliveries through an override of the application's sendEvent:.
    observedApp = object_getClass(app);
    IMP original = class_getMethodImplementation(observedApp, sel_registerName("sendEvent:"));
    // The override needs the saved implementation to forward to, and can reach it only through a
    // static. It is assigned in a separate statement so that each run stores the current one.
    static IMP originalImp = nullptr;
    originalImp = original;
    replaceMethod(
        observedApp, "sendEvent:", +[](id self, SEL sel, id event) {
            seen.push_back(static_cast<NSEvent*>(event)->subtype());
            // An IMP has to be cast to the method's real signature before it is called. Forwarding
            // keeps the normal delivery going, so the override just watches.
            reinterpret_cast<void (*)(id, SEL, id)>(originalImp)(self, sel, event);
        });
    // The queue holds 2 after this post and 1, 2 after the next, which goes in at the front.
    app->postEvent(later.get(), false);
    app->postEvent(first.get(), true);
    MainQueue::shared().drainUntilIdle();
    // The class serves every later test too, so the original goes back. The encoding v@:@ stands
    // for a void method taking self, the selector and one object.
    class_replaceMethod(observedApp, sel_registerName("sendEvent:"), original, "v@:@");
    EXPECT_EQ(seen, (std::vector<short>{1, 2}));
}

TEST_F(ApplicationTest, DeactivationHidesPanelsThatHideOnDeactivateAndActivationBringsThemBack) {
    NSApplication* app = NSApplication::sharedApplication();
    app->setActivationPolicy(NSApplicationActivationPolicyRegular);
    auto delegate = newInstance(LaunchDelegate::cls());
    app->setDelegate(delegate.get());
    // The delegate class has no method for becoming active, so activate() adds nothing and the
    // later resign is the single entry.
    LaunchDelegate::calls.clear();
    app->activate();
    ASSERT_TRUE(app->isActive());
    auto hiding = NSPanel::create(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled);
    auto staying = NSPanel::create(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled);
    staying->setHidesOnDeactivate(false);
    EXPECT_TRUE(hiding->hidesOnDeactivate()); // a panel's default
    hiding->orderFront();
    staying->orderFront();

    // The logs are created after activate(), so became counts just the return to the front and not
    // the first activation.
    NotificationLog resigned(NSApplicationDidResignActiveNotification);
    NotificationLog became(NSApplicationDidBecomeActiveNotification);
    NotificationLog workspaceActivations(NSWorkspaceDidActivateApplicationNotification);
    // The offset keeps the process id different from this process's own, so the workspace sees
    // another application come to the front.
    auto other = NSRunningApplication::make(::getpid() + 100000, "com.example.other", "Other");
    // One call on the workspace drives the whole chain: the front application changes, this
    // application resigns, its delegate and observers hear of it, and the panel that hides on
    // deactivation leaves the screen.
    NSWorkspace::sharedWorkspace()->activateApplication(other.get());
    EXPECT_FALSE(app->isActive());
    EXPECT_FALSE(hiding->isVisible());
    EXPECT_TRUE(staying->isVisible());
    EXPECT_EQ(resigned.count(), 1u);
    EXPECT_EQ(LaunchDelegate::calls, (std::vector<std::string>{"resign"}));
    EXPECT_EQ(NSWorkspace::sharedWorkspace()->frontmostApplication(), other.get());
    EXPECT_EQ(workspaceActivations.count(), 0u); // the workspace has a centre of its own

    // The hidden panel returns without a new orderFront(), so the application has to remember
    // which panels it hid.
    NSWorkspace::sharedWorkspace()->activateApplication(NSRunningApplication::currentApplication());
    EXPECT_TRUE(app->isActive());
    EXPECT_TRUE(hiding->isVisible());
    EXPECT_EQ(became.count(), 1u);
    EXPECT_EQ(NSWorkspace::sharedWorkspace()->frontmostApplication(),
              NSRunningApplication::currentApplication());
    app->setDelegate(nullptr);
}

TEST_F(ApplicationTest, TheWorkspaceCentreNamesTheApplicationThatBecameFrontmost) {
    NSWorkspace* workspace = NSWorkspace::sharedWorkspace();
    std::vector<std::string> activated;
    std::vector<std::string> deactivated;
    auto onActivate = workspace->notificationCenter()->addObserverForName(
        NSWorkspaceDidActivateApplicationNotification, nullptr, nullptr, [&](NSNotification* note) {
            auto* app =
                dynamic_cast<NSRunningApplication*>(note->userInfoValue(NSWorkspaceApplicationKey));
            // The cast gives null when the key is missing or holds another type; the question mark
            // then shows up as a failed comparison instead of a crash.
            activated.push_back(app ? app->bundleIdentifier() : "?");
        });
    auto onDeactivate = workspace->notificationCenter()->addObserverForName(
        NSWorkspaceDidDeactivateApplicationNotification, nullptr, nullptr,
        [&](NSNotification* note) {
            auto* app =
                dynamic_cast<NSRunningApplication*>(note->userInfoValue(NSWorkspaceApplicationKey));
            deactivated.push_back(app ? app->bundleIdentifier() : "?");
        });
    auto host = NSRunningApplication::make(4242, "com.kelvarine.host", "KelvarineHost");
    auto daw = NSRunningApplication::make(4343, "com.example.daw", "DAW");
    workspace->activateApplication(host.get());
    workspace->activateApplication(host.get()); // already frontmost: nothing
    workspace->activateApplication(daw.get());
    EXPECT_EQ(activated, (std::vector<std::string>{"com.kelvarine.host", "com.example.daw"}));
    // The two real changes give two entries. The first names whatever was in front before the
    // test, which is not known here, so only the second is compared; the assertion guards that
    // index.
    ASSERT_EQ(deactivated.size(), 2u);
    EXPECT_EQ(deactivated[1], "com.kelvarine.host");
    EXPECT_EQ(workspace->frontmostApplication()->processIdentifier(), 4343);
    // Both blocks refer to local vectors and the shared workspace outlives them, so they must go
    // before the test returns. The activation that follows puts this process back in front for
    // later tests.
    workspace->notificationCenter()->removeObserver(onActivate.get());
    workspace->notificationCenter()->removeObserver(onDeactivate.get());
    workspace->activateApplication(NSRunningApplication::currentApplication());
}

TEST_F(ApplicationTest, TheCurrentApplicationCarriesTheIdentityItWasGiven) {
    NSRunningApplication::setCurrentIdentity("com.kelvarine.tests", "Tests");
    NSRunningApplication* current = NSRunningApplication::currentApplication();
    EXPECT_EQ(current->processIdentifier(), ::getpid());
    EXPECT_EQ(current->bundleIdentifier(), "com.kelvarine.tests");
    EXPECT_EQ(current->localizedName(), "Tests");
}

// Notification centre behaviour.

TEST(NotificationCenter, ObserversAreCalledOncePerPostAndNeverAfterRemoval) {
    auto center = NSNotificationCenter::make();
    auto sender = newInstance(NSObject::classObject());
    auto otherSender = newInstance(NSObject::classObject());
    int all = 0, fromSender = 0, named = 0;
    // A null name or sender matches anything. Of the three posts below, this observer gets 3, the
    // one tied to sender gets 1 (the Ping from sender) and the one for any Ping gets 2.
    auto tAll =
        center->addObserverForName(nullptr, nullptr, nullptr, [&](NSNotification*) { ++all; });
    auto tSender = center->addObserverForName("Ping", sender.get(), nullptr,
                                              [&](NSNotification*) { ++fromSender; });
    auto tNamed =
        center->addObserverForName("Ping", nullptr, nullptr, [&](NSNotification*) { ++named; });
    center->postNotificationName("Ping", sender.get());
    center->postNotificationName("Ping", otherSender.get());
    center->postNotificationName("Pong", sender.get());
    EXPECT_EQ(all, 3);
    EXPECT_EQ(fromSender, 1);
    EXPECT_EQ(named, 2);
    EXPECT_EQ(center->observationCount(), 3u);
    center->removeObserver(tSender.get());
    center->removeObserver(tNamed.get(), "Pong", nullptr); // not that name: stays
    center->postNotificationName("Ping", sender.get());
    EXPECT_EQ(fromSender, 1);
    EXPECT_EQ(named, 3);
    // This time the name matches, so the observation goes: named stays at 3 and, of the three
    // observations, tAll remains.
    center->removeObserver(tNamed.get(), "Ping", nullptr);
    center->postNotificationName("Ping", sender.get());
    EXPECT_EQ(named, 3);
    EXPECT_EQ(center->observationCount(), 1u);
}

TEST(NotificationCenter, AnObserverRemovedByAnEarlierObserverOfTheSamePostIsNotCalled) {
    auto center = NSNotificationCenter::make();
    int second = 0;
    // Declared ahead of the first observer, whose block captures it by reference, and filled in
    // before the post.
    StrongId secondToken;
    auto first = center->addObserverForName("Ping", nullptr, nullptr, [&](NSNotification*) {
        center->removeObserver(secondToken.get());
    });
    // Registered second on purpose: the test relies on observers being called in order of
    // registration. The centre must therefore check that an observation still stands just before
    // calling it, not only when the post begins.
    secondToken =
        center->addObserverForName("Ping", nullptr, nullptr, [&](NSNotification*) { ++second; });
    center->postNotificationName("Ping", nullptr);
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, TargetSelectorObserversAreHeldWeakly) {
    static int calls = 0;
    static id lastObject = nullptr;
    Class cls = ClassBuilder(NSObject::classObject(), "TestTargetObserver")
                    .method(
                        "onPing:",
                        +[](id, SEL, id note) {
                            ++calls;
                            lastObject = static_cast<NSNotification*>(note)->object();
                        })
                    .build();
    auto center = NSNotificationCenter::make();
    auto observer = newInstance(cls);
    auto sender = newInstance(NSObject::classObject());
    center->addObserver(observer.get(), "onPing:", "Ping", sender.get());
    // A count of 1 is the local's own reference, so registering the observer added none.
    EXPECT_EQ(objc_retainCount(observer.get()), 1u);
    center->postNotificationName("Ping", sender.get());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastObject, sender.get());
    observer.reset(); // gone without removing itself: simply not called
    center->postNotificationName("Ping", sender.get());
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, AnObservedSenderThatIsGoneMatchesNoNewObjectAtItsAddress) {
    auto center = NSNotificationCenter::make();
    int calls = 0;
    auto sender = newInstance(NSObject::classObject());
    auto token = center->addObserverForName("Ping", sender.get(), nullptr,
                                            [&](NSNotification*) { ++calls; });
    sender.reset();
    // Each object is released at the end of its round, which gives the allocator repeated chances
    // to hand out the old sender's address. A centre that compared bare addresses would then count
    // a call.
    for (int i = 0; i < 20; ++i) {
        auto fresh = newInstance(NSObject::classObject()); // may reuse the address
        center->postNotificationName("Ping", fresh.get());
    }
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, MainQueueObserversRunAtOnceOnTheMainThreadAndQueuedFromOthers) {
    auto center = NSNotificationCenter::make();
    auto& queue = MainQueue::shared();
    // Blocks left by earlier tests would be counted by the later drain, which expects to run
    // exactly 1.
    queue.drainUntilIdle();
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    auto token = center->addObserverForName("Ping", nullptr, NSOperationQueue::mainQueue(),
                                            [&](NSNotification* note) {
                                                EXPECT_EQ(note->name(), "Ping");
                                                // Holds the thread of the latest call, so the final
                                                // check speaks for the queued delivery and not for
                                                // the direct one.
                                                onMain = kelvarine::dispatch::isMainThread();
                                                ++calls;
                                            });
    center->postNotificationName("Ping", nullptr);
    EXPECT_EQ(calls, 1);
    // The join guarantees that the post is complete, so a count still at 1 means the delivery was
    // queued and not merely late.
    std::thread([&] { center->postNotificationName("Ping", nullptr); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.drainUntilIdle(), 1u);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(onMain);
    // Removed before the queued delivery ran: it never runs.
    std::thread([&] { center->postNotificationName("Ping", nullptr); }).join();
    center->removeObserver(token.get());
    queue.drainUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, PostingFromManyThreadsWhileObserversComeAndGoIsSafe) {
    auto center = NSNotificationCenter::make();
    // The total depends on timing and is not checked. The atomic lets several posters run the
    // block at once.
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
            while (!stop) {
                center->postNotificationName("Ping", nullptr);
            }
        });
    }
    // Each round adds and removes one observation while three threads post, so after 300 rounds
    // none may be left.
    for (int i = 0; i < 300; ++i) {
        auto token =
            center->addObserverForName("Ping", nullptr, nullptr, [&](NSNotification*) { ++calls; });
        center->removeObserver(token.get());
    }
    stop = true;
    // The posters use center and stop by reference, and destroying a thread that is still joinable
    // ends the program, so they are joined before the locals go.
    for (auto& p : posters) {
        p.join();
    }
    EXPECT_EQ(center->observationCount(), 0u);
}

} // namespace
