// Open panels.
#include "platform/appkit/ns_open_panel.h"

#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace kelvarine::cocoa {
namespace {

// Runs an open panel by asking a process-wide responder for a path and checking that path on disk.
// The mutex guards the responder, so setting it and reading it from different threads don't
// collide; the run count is atomic and needs no lock.
std::mutex gResponderMtx;
NSOpenPanel::Responder gResponder;
std::atomic<std::size_t> gRunCount{0};

} // namespace

Class NSOpenPanel::classObject() {
    static const Class cls =
        ClassBuilder(NSObject::classObject(), "NSOpenPanel").cxxClass<NSOpenPanel>().build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSOpenPanel::classObject(), true);
}

Ref<NSOpenPanel> NSOpenPanel::openPanel() {
    (void)gRegisteredAtLoad;
    return newInstance<NSOpenPanel>(classObject());
}

NSModalResponse NSOpenPanel::runModal() {
    ++gRunCount;
    chosen_.clear();
    Responder responder;
    {
        // The responder is copied under the lock and called after it is released, so it may call
        // setTestResponder itself without deadlocking.
        std::lock_guard lock(gResponderMtx);
        responder = gResponder;
    }
    std::optional<std::string> answer;
    if (responder) {
        answer = responder(*this);
    }
    struct stat st {};
    // Cancel leaves chosen_ empty, because the previous run's path was cleared above.
    if (!answer || answer->empty() || ::stat(answer->c_str(), &st) != 0) {
        return NSModalResponseCancel;
    }
    chosen_ = *answer;
    return NSModalResponseOK;
}

void NSOpenPanel::setTestResponder(Responder responder) {
    std::lock_guard lock(gResponderMtx);
    gResponder = std::move(responder);
}

std::size_t NSOpenPanel::runCount() {
    return gRunCount.load();
}

} // namespace kelvarine::cocoa
