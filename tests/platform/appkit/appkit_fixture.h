// Shared set-up of the AppKit model tests: every test starts and ends with no window on
// screen, no key or main window and an empty main queue.
#pragma once

#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

namespace kelvarine::cocoa::test {

class AppKitTest : public ::testing::Test {
protected:
    void SetUp() override { clearScreen(); }
    void TearDown() override { clearScreen(); }

    static void clearScreen() {
        for (NSWindow* w : NSWindow::orderedWindows()) {
            w->orderOut();
        }
        for (NSWindow* w : NSWindow::allWindows()) {
            if (w->isMiniaturized()) {
                w->orderOut();
            }
        }
        dispatch::MainQueue::shared().drainUntilIdle();
    }
};

// Collects the notifications of one name (any sender, or one sender) on the default centre
// until it is destroyed.
class NotificationLog {
public:
    explicit NotificationLog(const char* name, id object = nullptr) {
        token_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            name, object, nullptr,
            [this](NSNotification* note) { senders.push_back(note->object()); });
    }
    ~NotificationLog() { NSNotificationCenter::defaultCenter()->removeObserver(token_.get()); }
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    std::size_t count() const { return senders.size(); }
    std::vector<id> senders;

private:
    StrongId token_;
};

} // namespace kelvarine::cocoa::test
