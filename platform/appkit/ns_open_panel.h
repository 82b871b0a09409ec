// NSOpenPanel: the modal choose-a-file panel with its settings. Headless, a person's answer
// comes from a test hook; without one the panel is cancelled.
#pragma once

#include "platform/objc/objc.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvarine::cocoa {

using namespace kelvarine::objc;

using NSModalResponse = NSInteger;
inline constexpr NSModalResponse NSModalResponseCancel = 0;
inline constexpr NSModalResponse NSModalResponseOK = 1;

class NSOpenPanel : public NSObject {
public:
    static Class classObject();
    // [NSOpenPanel openPanel]: files yes, folders no, one item, packages not walked into.
    static Ref<NSOpenPanel> openPanel();

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title) { title_ = title; }
    const std::string& message() const { return message_; }
    void setMessage(const std::string& message) { message_ = message; }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(const std::string& prompt) { prompt_ = prompt; }
    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool on) { canChooseFiles_ = on; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool on) { canChooseDirectories_ = on; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool on) { allowsMultiple_ = on; }
    bool treatsFilePackagesAsDirectories() const { return packagesAsFolders_; }
    void setTreatsFilePackagesAsDirectories(bool on) { packagesAsFolders_ = on; }
    // directoryURL as a path.
    const std::string& directoryPath() const { return directory_; }
    void setDirectoryPath(const std::string& path) { directory_ = path; }

    // Runs the panel: the test hook answers as the person would. OK when it chose a path
    // that exists, Cancel otherwise.
    NSModalResponse runModal();
    // The chosen item's path after OK (URL.path), else empty.
    const std::string& chosenPath() const { return chosen_; }

    // Test-facing: the person at the panel. Gets the panel with its settings and answers a path,
    // or nothing to cancel. Process-wide; an empty function removes it.
    using Responder = std::function<std::optional<std::string>(const NSOpenPanel&)>;
    static void setTestResponder(Responder responder);
    // How many panels ran (process-wide).
    static std::size_t runCount();

private:
    std::string title_;
    std::string message_;
    std::string prompt_;
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool allowsMultiple_ = false;
    bool packagesAsFolders_ = false;
    std::string directory_;
    std::string chosen_;
};

} // namespace kelvarine::cocoa
