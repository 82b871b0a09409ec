// NSWorkspace and NSRunningApplication: the front application of the session (this process
// or another one that a test makes frontmost) and the workspace's notification centre.
#pragma once

#include "platform/foundation/cocoa_notification.h"
#include "platform/objc/objc.h"

#include <string>
#include <sys/types.h>

namespace kelvarine::cocoa {

inline constexpr const char* NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";
// userInfo key of the workspace notifications: the NSRunningApplication.
inline constexpr const char* NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

class NSRunningApplication : public NSObject {
public:
    static Class classObject();
    static Ref<NSRunningApplication> make(pid_t pid, std::string bundleIdentifier,
                                          std::string localizedName);
    // This process: its pid, and the identity set with setCurrentIdentity (by default the
    // main bundle's CFBundleIdentifier and CFBundleName, else the program's name).
    static NSRunningApplication* currentApplication();
    static void setCurrentIdentity(std::string bundleIdentifier, std::string localizedName);

    pid_t processIdentifier() const { return pid_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& localizedName() const { return localizedName_; }
    bool isActive() const;

private:
    pid_t pid_ = 0;
    std::string bundleIdentifier_;
    std::string localizedName_;
};

class NSWorkspace : public NSObject {
public:
    static Class classObject();
    static NSWorkspace* sharedWorkspace();

    // The workspace's own centre (not the default centre).
    NSNotificationCenter* notificationCenter() const { return center_.get(); }
    // This process until another application is made frontmost.
    NSRunningApplication* frontmostApplication() const;

    // Test-facing: makes an application frontmost, as a person clicking it would. Another
    // application deactivates NSApp (when there is one and it is active); this process
    // activates it. Posts did-deactivate for the old and did-activate for the new front
    // application on the workspace centre.
    void activateApplication(NSRunningApplication* app);
    // Called by NSApplication when this process becomes active.
    void currentApplicationActivated();

    NSWorkspace();

private:
    void setFrontmost(NSRunningApplication* app);
    Ref<NSNotificationCenter> center_;
    Ref<NSRunningApplication> frontmost_;
};

} // namespace kelvarine::cocoa
