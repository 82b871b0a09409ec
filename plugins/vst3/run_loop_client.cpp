/*
 * Lets the DAW's run loop drive the main queue on Linux, so queued work need not wait for a call
 * into the plug-in. attach() asks the plug frame for its run loop and registers one Handler twice,
 * on the queue's wake descriptor and as a timer; either registration alone keeps the client
 * attached. Both callbacks end in serviceMainQueue(). detach() undoes the registrations before it
 * drops the references, and attach() and the destructor go through it too.
 */
#include "plugins/vst3/run_loop_client.h"

#include "core/ref_count.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/host_notices.h"

namespace kelvarine {

using namespace Steinberg;

// The event and timer handler: both run the main queue on the DAW's main thread.
class RunLoopClient::Handler final : public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        // Both bases derive from FUnknown, so a plain cast would be ambiguous; going through
        // IEventHandler gives one fixed identity pointer.
        QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IEventHandler)
        QUERY_INTERFACE(iid, obj, Linux::IEventHandler::iid, Linux::IEventHandler)
        QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return refs_.add(); }
    uint32 PLUGIN_API release() override {
        // The count is kept in a local because refs_ is gone after the delete.
        const uint32 left = refs_.drop();
        if (left == 0) {
            delete this;
        }
        return left;
    }
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor /*fd*/) override { serviceMainQueue(); }
    void PLUGIN_API onTimer() override { serviceMainQueue(); }

private:
    ~Handler() = default;
    RefCount refs_;
};

RunLoopClient::RunLoopClient() = default;

RunLoopClient::~RunLoopClient() {
    detach();
}

void RunLoopClient::attach(IPlugFrame* frame) {
    detach();
    if (frame == nullptr) {
        return;
    }
    Linux::IRunLoop* runLoop = nullptr;
    if (frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) !=
            kResultOk ||
        runLoop == nullptr) {
        return;
    }
    // owned() takes over the reference queryInterface added instead of adding another.
    runLoop_ = owned(runLoop);
    handler_ = owned(new Handler());
    const int fd = dispatch::MainQueue::shared().wakeDescriptor();
    // With a descriptor of -1 only the timer is tried, and fdRegistered_ stays false so that
    // detach() skips the event handler.
    fdRegistered_ = fd >= 0 && runLoop_->registerEventHandler(handler_, fd) == kResultOk;
    if (runLoop_->registerTimer(handler_, kRunLoopTimerMs) != kResultOk && !fdRegistered_) {
        runLoop_ = nullptr; // nothing registered: nothing to leave
        handler_ = nullptr;
    }
}

void RunLoopClient::detach() {
    if (runLoop_ == nullptr) {
        return;
    }
    if (fdRegistered_) {
        runLoop_->unregisterEventHandler(handler_);
    }
    runLoop_->unregisterTimer(handler_);
    fdRegistered_ = false;
    runLoop_ = nullptr;
    handler_ = nullptr;
}

} // namespace kelvarine
