/*
 * Answers a VST 3 plug-in's calls on its host and records those that tests check. Edits, restarts
 * and dirty marks go through one guarded list stamped with the calling thread's kind, and a
 * restart is then passed to a listener. A size request from the editor is noted, applied to the
 * DAW's window or parent view, and confirmed to the view, in that order. Locks are held only
 * around the lists, so listeners and plug-in code called from here may call back in.
 */
#include "tests/daw/vst3_daw_host.h"

#include "core/string_convert.h"
#include "platform/appkit/ns_view.h"
#include "platform/dispatch/main_queue.h"

namespace kelvarine::daw {

using namespace Steinberg;

tresult PLUGIN_API Vst3DawHostApp::getName(Vst::String128 name) {
    if (name == nullptr) {
        return kInternalError;
    }
    vst3::toString128(kVst3DawName, reinterpret_cast<char16_t*>(name));
    return kResultOk;
}

// ---- component handler ----

void Vst3DawComponentHandler::record(Vst3HandlerCall call) {
    // Taken on the thread the plug-in called from, which the test could not find out afterwards.
    call.onMainThread = dispatch::isMainThread();
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<Vst3HandlerCall> Vst3DawComponentHandler::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::size_t Vst3DawComponentHandler::callCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

void Vst3DawComponentHandler::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

tresult PLUGIN_API Vst3DawComponentHandler::beginEdit(Vst::ParamID id) {
    record({Vst3HandlerCall::BeginEdit, id});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value) {
    record({Vst3HandlerCall::PerformEdit, id, value});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawComponentHandler::endEdit(Vst::ParamID id) {
    record({Vst3HandlerCall::EndEdit, id});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawComponentHandler::restartComponent(int32 flags) {
    // The two zeros fill id and value so that the flags land in their own field.
    record({Vst3HandlerCall::RestartComponent, 0, 0, flags});
    // Runs on the caller's thread after record has released the lock, so the listener may read
    // calls() itself.
    if (restartListener_) {
        restartListener_(flags);
    }
    return kResultOk;
}

tresult PLUGIN_API Vst3DawComponentHandler::setDirty(TBool state) {
    // Stored in flags as 1 or 0, whatever non-zero value the plug-in passed for true.
    record({Vst3HandlerCall::SetDirty, 0, 0, state ? 1 : 0});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawComponentHandler::queryInterface(const TUID iid, void** obj) {
    // Both bases derive from FUnknown, so the cast goes through IComponentHandler, which gives the
    // same FUnknown pointer each time.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid)) {
        addRef();
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    // The second base lies at another address within the object, so this interface needs its own
    // cast.
    if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler2::iid)) {
        addRef();
        *obj = static_cast<Vst::IComponentHandler2*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// ---- plug frame ----

std::vector<Vst3DawPlugFrame::Resize> Vst3DawPlugFrame::resizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resizes_;
}

tresult PLUGIN_API Vst3DawPlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (newSize == nullptr) {
        return kInvalidArgument;
    }
    // Only the extent counts: a rectangle from 10 to 410 asks for a width of 400.
    const int32 width = newSize->right - newSize->left;
    const int32 height = newSize->bottom - newSize->top;
    {
        // The inner scope ends the lock before the handler and onSize run. The view may answer
        // with another resizeView, which would deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        resizes_.push_back({width, height});
    }
    if (resizeHandler_) {
        resizeHandler_(width, height);
    } else if (parent_ != nullptr) {
        auto* parent = static_cast<cocoa::NSView*>(parent_);
        parent->setFrameSize(cocoa::NSMakeSize(width, height));
    }
    if (view != nullptr) {
        // The view learns its size after the parent has changed, in a rectangle moved to the
        // origin.
        ViewRect rect(0, 0, width, height);
        view->onSize(&rect);
    }
    return kResultOk;
}

tresult PLUGIN_API Vst3DawPlugFrame::queryInterface(const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(iid, IPlugFrame::iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        // The run loop is an object of its own, so it answers for itself and this frame's count
        // stays as it is.
        return runLoop_.queryInterface(iid, obj);
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace kelvarine::daw
