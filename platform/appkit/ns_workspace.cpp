// The workspace: front application and its notifications.
#include "platform/appkit/ns_workspace.h"

#include "platform/appkit/ns_application.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_ref.h"

#include <fstream>
#include <mutex>
#include <unistd.h>

namespace kelvarine::cocoa {

namespace {

// Tracks which application is in front and posts the change on the workspace's own notification
// centre. The identity strings below are read once, when currentApplication builds its single
// object; setCurrentIdentity updates both them and that object. Requests enter through
// activateApplication. Bringing this process forward may pass through NSApp, which calls back
// currentApplicationActivated, and each path ends in setFrontmost, the one place that posts.
std::mutex gIdentityMutex;
std::string gCurrentBundleIdentifier;
std::string gCurrentName;
bool gIdentitySet = false;

// Linux cuts this name to 15 characters; if the file can't be opened the result is empty.
std::string programName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Registers both classes with the runtime during static initialisation, so they exist before a
// caller first asks for a class object.
const bool gRegisteredAtLoad = [] {
    NSRunningApplication::classObject();
    NSWorkspace::classObject();
    return true;
}();

} // namespace

Class NSRunningApplication::classObject() {
    static const Class cls = ClassBuilder(NSObject::classObject(), "NSRunningApplication")
                                 .cxxClass<NSRunningApplication>()
                                 .build();
    return cls;
}

Ref<NSRunningApplication> NSRunningApplication::make(pid_t pid, std::string bundleIdentifier,
                                                     std::string localizedName) {
    auto app = allocInstance<NSRunningApplication>(classObject());
    app->pid_ = pid;
    app->bundleIdentifier_ = std::move(bundleIdentifier);
    app->localizedName_ = std::move(localizedName);
    return app;
}

namespace {

// A text of the main bundle's Info.plist (empty when it has none).
std::string mainBundleText(CFStringRef key) {
    CFBundleRef main = CFBundleGetMainBundle();
    CFTypeRef value = main ? CFBundleGetValueForInfoDictionaryKey(main, key) : nullptr;
    // A plist value may be a number, array or other type, so anything that isn't a string counts
    // as absent.
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) {
        return {};
    }
    return cf::toStdString(value);
}

} // namespace

NSRunningApplication* NSRunningApplication::currentApplication() {
    static NSRunningApplication* current = [] {
        std::lock_guard<std::mutex> lock(gIdentityMutex);
        if (!gIdentitySet) {
            gCurrentBundleIdentifier = mainBundleText(kCFBundleIdentifierKey);
            gCurrentName = mainBundleText(CFSTR("CFBundleName"));
            // Only the name has a fallback; without a plist entry the bundle identifier stays
            // empty.
            if (gCurrentName.empty()) {
                gCurrentName = programName();
            }
        }
        auto app = make(::getpid(), gCurrentBundleIdentifier, gCurrentName);
        return app.detach(); // lives as long as the process
    }();
    return current;
}

void NSRunningApplication::setCurrentIdentity(std::string bundleIdentifier,
                                              std::string localizedName) {
    {
        std::lock_guard<std::mutex> lock(gIdentityMutex);
        gCurrentBundleIdentifier = bundleIdentifier;
        gCurrentName = localizedName;
        gIdentitySet = true;
    }
    // Called after the lock is released: on first use currentApplication takes the same
    // non-recursive mutex and would deadlock. The object may already exist, built from older
    // strings, so its fields are set as well.
    NSRunningApplication* current = currentApplication();
    current->bundleIdentifier_ = std::move(bundleIdentifier);
    current->localizedName_ = std::move(localizedName);
}

bool NSRunningApplication::isActive() const {
    // Compares objects, not pids: a second object made with this process's pid is never reported
    // active, because activateApplication puts the shared one in front.
    return NSWorkspace::sharedWorkspace()->frontmostApplication() == this;
}

Class NSWorkspace::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSWorkspace").cxxClass<NSWorkspace>().build();
    (void)gRegisteredAtLoad;
    return cls;
}

NSWorkspace::NSWorkspace() = default;

NSWorkspace* NSWorkspace::sharedWorkspace() {
    static NSWorkspace* workspace = [] {
        NSWorkspace* made = allocInstance<NSWorkspace>(classObject()).detach(); // for good
        made->center_ = NSNotificationCenter::make();
        made->frontmost_ =
            Ref<NSRunningApplication>::retain(NSRunningApplication::currentApplication());
        return made;
    }();
    return workspace;
}

NSRunningApplication* NSWorkspace::frontmostApplication() const {
    return frontmost_.get();
}

void NSWorkspace::setFrontmost(NSRunningApplication* app) {
    if (!app || app == frontmost_.get()) {
        return;
    }
    // Keeps the outgoing application alive until its notification is posted. Observers of both
    // notifications already see the new one from frontmostApplication.
    Ref<NSRunningApplication> old = frontmost_;
    frontmost_ = Ref<NSRunningApplication>::retain(app);
    if (old) {
        center_->postNotificationName(NSWorkspaceDidDeactivateApplicationNotification, this,
                                      {{NSWorkspaceApplicationKey, StrongId(old)}});
    }
    center_->postNotificationName(NSWorkspaceDidActivateApplicationNotification, this,
                                  {{NSWorkspaceApplicationKey, StrongId(frontmost_)}});
}

void NSWorkspace::activateApplication(NSRunningApplication* app) {
    if (!app) {
        return;
    }
    NSRunningApplication* current = NSRunningApplication::currentApplication();
    const bool isCurrent =
        app == current || (app->processIdentifier() == current->processIdentifier());
    if (isCurrent) {
        if (NSApp && !NSApp->isActive()) {
            // Returning here leaves the front change to the callback.
            NSApp->activate(); // calls back currentApplicationActivated
            return;
        }
        setFrontmost(current);
        return;
    }
    if (NSApp && NSApp->isActive()) {
        // Runs before setFrontmost, so this process's own deactivation precedes the workspace
        // notifications.
        NSApp->deactivate();
    }
    setFrontmost(app);
}

void NSWorkspace::currentApplicationActivated() {
    setFrontmost(NSRunningApplication::currentApplication());
}

} // namespace kelvarine::cocoa
