// Foundation notifications: NSNotification, NSNotificationCenter (default centre and others,
// such as the workspace's) with target/selector and block observers, and NSOperationQueue's
// main queue on which block observers may run.
#pragma once

#include "platform/dispatch/main_queue.h"
#include "platform/objc/objc.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

// userInfo: values by key (e.g. NSWorkspaceApplicationKey -> the NSRunningApplication).
using NSUserInfo = std::map<std::string, StrongId>;

class NSNotification : public NSObject {
public:
    static Class classObject();
    static Ref<NSNotification> make(std::string name, id object, NSUserInfo userInfo = {});

    const std::string& name() const { return name_; }
    // The sender (held while the notification lives).
    id object() const { return object_.get(); }
    const NSUserInfo& userInfo() const { return userInfo_; }
    id userInfoValue(const std::string& key) const;

private:
    std::string name_;
    StrongId object_;
    NSUserInfo userInfo_;
};

// The main operation queue: blocks added to it run on the main queue.
class NSOperationQueue : public NSObject {
public:
    static Class classObject();
    static NSOperationQueue* mainQueue();
    void addOperationWithBlock(std::function<void()> block);
};

// A notification centre. Observers match by name (empty: every name) and sender (null: any
// sender; the sender is compared by identity while it lives). Posting is synchronous and
// may happen on any thread; observers added or removed during a post take effect at once
// (a removed observer is not called again, an added one only from the next post).
//  - Target/selector observers are not retained (an observer that is deallocated is simply
//    not called); the selector takes the notification: "v@:@".
//  - Block observers return a token that the centre keeps until it is removed. With the
//    main operation queue, the block runs at once when the post happens on the main thread
//    (or in a main-queue block) and is queued to the main queue otherwise; without a queue
//    it runs on the posting thread.
class NSNotificationCenter : public NSObject {
public:
    static Class classObject();
    static NSNotificationCenter* defaultCenter();
    // A centre of its own (the workspace's, or a test's).
    static Ref<NSNotificationCenter> make();

    void addObserver(id observer, SEL selector, const char* name, id object);
    void addObserver(id observer, const char* selector, const char* name, id object) {
        addObserver(observer, sel_registerName(selector), name, object);
    }
    StrongId addObserverForName(const char* name, id object, NSOperationQueue* queue,
                                std::function<void(NSNotification*)> block);
    // Removes every observation of the observer (or block token).
    void removeObserver(id observer);
    // Removes the observer's observations that match name (null: any) and object (null: any).
    void removeObserver(id observer, const char* name, id object);

    void postNotification(NSNotification* notification);
    void postNotificationName(const char* name, id object, NSUserInfo userInfo = {});

    // Test-facing: the number of live observations (all, or of one observer).
    std::size_t observationCount() const;
    std::size_t observationCount(id observer) const;

    NSNotificationCenter();
    ~NSNotificationCenter() override;

private:
    struct Observation;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Observation>> observations_;
};

} // namespace kelvarine::cocoa
