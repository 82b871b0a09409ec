// Notification centres, notifications and the main operation queue.
#include "platform/foundation/cocoa_notification.h"

#include <atomic>

namespace kelvarine::cocoa {

namespace {

// Delivers notifications to observers registered by selector or by block. A post copies the
// matching observations under the centre's mutex and then calls them with the mutex released, in
// registration order, checking each one's alive flag just before the call. Removal clears that
// flag, which is how it reaches posts already under way. Blocks registered with a queue may be
// deferred to the shared main queue; the other deliveries finish before the post returns. The
// initialiser here builds the three classes during static initialisation.
const bool gRegisteredAtLoad = [] {
    NSNotification::classObject();
    NSNotificationCenter::classObject();
    NSOperationQueue::classObject();
    return true;
}();

} // namespace

// NSNotification

Class NSNotification::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSNotification").cxxClass<NSNotification>().build();
    return cls;
}

Ref<NSNotification> NSNotification::make(std::string name, id object, NSUserInfo userInfo) {
    auto note = allocInstance<NSNotification>(classObject());
    note->name_ = std::move(name);
    // The note holds a strong reference, so the posted object outlives a delivery deferred to the
    // main queue.
    note->object_ = StrongId::retain(object);
    note->userInfo_ = std::move(userInfo);
    return note;
}

// Returns a pointer that the note's map still owns, or null for a missing key; a caller that keeps
// it beyond the note must retain it.
id NSNotification::userInfoValue(const std::string& key) const {
    auto it = userInfo_.find(key);
    return it == userInfo_.end() ? nullptr : it->second.get();
}

// NSOperationQueue

Class NSOperationQueue::classObject() {
    static const Class cls = ClassBuilder(NSObject::classObject(), "NSOperationQueue")
                                 .cxxClass<NSOperationQueue>()
                                 .build();
    return cls;
}

NSOperationQueue* NSOperationQueue::mainQueue() {
    // detach gives up ownership without releasing, so the queue object is never destroyed.
    static NSOperationQueue* queue = allocInstance<NSOperationQueue>(classObject()).detach();
    return queue;
}

// Forwards to the shared main queue whichever instance it is called on; an empty function is
// dropped.
void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    if (block) {
        dispatch::MainQueue::shared().async(std::move(block));
    }
}

// NSNotificationCenter

struct NSNotificationCenter::Observation {
    std::string name; // empty: every name
    bool anyObject = true;
    // Weak, so that filtering on an object does not keep it alive; the raw address beside it is
    // used for comparison only.
    WeakSlot object;
    const void* objectAddress = nullptr;
    // Target/selector observers.
    WeakSlot observer;
    // Identity used by removal and counting: the observer itself, or the token for a block
    // observer. It is compared and not dereferenced.
    const void* observerAddress = nullptr;
    SEL selector = nullptr;
    // Block observers.
    StrongId token;
    std::function<void(NSNotification*)> block;
    NSOperationQueue* queue = nullptr;

    // Atomic because posts and deferred blocks read it without the mutex while another thread may
    // be removing the observation.
    std::atomic<bool> alive{true};

    bool matches(NSNotification* note) const {
        if (!name.empty() && name != note->name()) {
            return false;
        }
        if (anyObject) {
            return true;
        }
        // The address alone is not enough: once the watched object is gone, a new object may
        // occupy the same address, and the expired check rejects that match.
        return note->object() == objectAddress && !object.expired();
    }
};

Class NSNotificationCenter::classObject() {
    static const Class cls = ClassBuilder(NSObject::classObject(), "NSNotificationCenter")
                                 .cxxClass<NSNotificationCenter>()
                                 .build();
    return cls;
}

NSNotificationCenter::NSNotificationCenter() = default;
NSNotificationCenter::~NSNotificationCenter() = default;

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
    static NSNotificationCenter* center = make().detach(); // lives as long as the process
    return center;
}

Ref<NSNotificationCenter> NSNotificationCenter::make() {
    return allocInstance<NSNotificationCenter>(classObject());
}

// Does not look for an existing registration, so adding the same observer twice delivers each
// matching post twice.
void NSNotificationCenter::addObserver(id observer, SEL selector, const char* name, id object) {
    if (!observer || !selector) {
        return;
    }
    auto obs = std::make_shared<Observation>();
    obs->name = name ? name : "";
    obs->anyObject = object == nullptr;
    if (object) {
        obs->object = WeakSlot(object);
        obs->objectAddress = object;
    }
    obs->observer = WeakSlot(observer);
    obs->observerAddress = observer;
    obs->selector = selector;
    std::lock_guard<std::mutex> lock(mutex_);
    observations_.push_back(std::move(obs));
}

StrongId NSNotificationCenter::addObserverForName(const char* name, id object,
                                                  NSOperationQueue* queue,
                                                  std::function<void(NSNotification*)> block) {
    if (!block) {
        return {};
    }
    auto obs = std::make_shared<Observation>();
    obs->name = name ? name : "";
    obs->anyObject = object == nullptr;
    if (object) {
        obs->object = WeakSlot(object);
        obs->objectAddress = object;
    }
    // A fresh plain object serves as the token. The observation holds it strongly, so its address
    // cannot be reused by another token while the registration exists.
    obs->token = newInstance(NSObject::classObject());
    obs->observerAddress = obs->token.get();
    obs->block = std::move(block);
    obs->queue = queue;
    // Copied before obs is moved into the list, after which obs is null.
    StrongId token = obs->token;
    std::lock_guard<std::mutex> lock(mutex_);
    observations_.push_back(std::move(obs));
    return token;
}

void NSNotificationCenter::removeObserver(id observer) {
    removeObserver(observer, nullptr, nullptr);
}

// Null arguments act as wildcards, while given ones must match the registration's own filter.
// Removing with name "A" therefore leaves an observation registered for every name, and giving an
// object leaves those registered for any object.
void NSNotificationCenter::removeObserver(id observer, const char* name, id object) {
    if (!observer) {
        return;
    }
    std::vector<std::shared_ptr<Observation>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = observations_.begin(); it != observations_.end();) {
            Observation& obs = **it;
            const bool sameObserver = obs.observerAddress == observer;
            const bool nameMatches = !name || obs.name == name;
            const bool objectMatches = !object || (!obs.anyObject && obs.objectAddress == object);
            if (sameObserver && nameMatches && objectMatches) {
                // Set before the entry leaves the list, so a post that already copied it skips it
                // if its turn has not come.
                obs.alive = false;
                removed.push_back(std::move(*it));
                it = observations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The removed observations (and their blocks and tokens) are released outside the lock.
}

void NSNotificationCenter::postNotification(NSNotification* note) {
    if (!note) {
        return;
    }
    // Calling from a copy lets observers add or remove registrations without deadlocking on the
    // mutex. An observer added during the post does not receive this notification.
    std::vector<std::shared_ptr<Observation>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& obs : observations_) {
            if (obs->matches(note)) {
                targets.push_back(obs);
            }
        }
    }
    auto& mainQueue = dispatch::MainQueue::shared();
    for (auto& obs : targets) {
        if (!obs->alive) {
            continue; // removed by an earlier observer of this post
        }
        if (obs->block) {
            // Runs in place when no queue was given, or when the caller is on the main thread or
            // already inside a main queue block; otherwise the block is queued and the post does
            // not wait for it.
            const bool runHere = obs->queue == nullptr || dispatch::isMainThread() ||
                                 mainQueue.isCurrentThreadDraining();
            if (runHere) {
                obs->block(note);
            } else {
                // The caller may release the note as soon as the post returns, so the queued block
                // keeps its own reference.
                Ref<NSNotification> held = Ref<NSNotification>::retain(note);
                obs->queue->addOperationWithBlock([obs, held] {
                    // Checked again because the observer may be removed between queuing and
                    // running.
                    if (obs->alive) {
                        obs->block(held.get());
                    }
                });
            }
            continue;
        }
        id target = obs->observer.loadRetained();
        if (!target) {
            continue; // the observer is gone
        }
        // Takes over the reference from loadRetained, keeping the target alive through the message
        // even if the handler drops its last other owner.
        StrongId holder = StrongId::adopt(target);
        msgSend<void>(target, obs->selector, static_cast<id>(note));
    }
}

void NSNotificationCenter::postNotificationName(const char* name, id object, NSUserInfo userInfo) {
    if (!name) {
        return;
    }
    auto note = NSNotification::make(name, object, std::move(userInfo));
    postNotification(note.get());
}

std::size_t NSNotificationCenter::observationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return observations_.size();
}

// Compares addresses, so it also accepts the token returned by addObserverForName.
std::size_t NSNotificationCenter::observationCount(id observer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (auto& obs : observations_) {
        if (obs->observerAddress == observer) {
            ++count;
        }
    }
    return count;
}

} // namespace kelvarine::cocoa
