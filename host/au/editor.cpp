// The Audio Unit hosting session's editor: the unit's Cocoa view made by its view factory
// (REQ_VIEW_CREATE), shown in the host's floating panel with its frame changes forwarded
// (REQ_VIEW_ATTACH), taken down again (REQ_VIEW_DESTROY and the shutdown), and the editor
// requests (main thread).
#include "core/editor_size.h"
#include "core/records/common_records.h"
#include "host/au/session.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "platform/foundation/cocoa_bundle.h"
#include "platform/foundation/cocoa_notification.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>

namespace kelvarine {
namespace {

using cocoa::NSBundle;
using cocoa::NSNotification;
using cocoa::NSNotificationCenter;
using cocoa::NSView;
using objc::Class;
using objc::id;
using objc::Protocol;

// Frame changes with either side below this are neither applied to the panel nor reported, which
// filters out the tiny or empty frames a view can pass through while it lays itself out.
constexpr int kMinResizeSide = 50;
// The most factory class names read from the CocoaUI property.
constexpr UInt32 kMaxViewClassNames = 64;
// Kept in one place because the class check, the instance check and the call itself must all name
// the same selector.
constexpr const char* kFactorySelector = "uiViewForAudioUnit:withSize:";

// A frame side truncated to an integer, within the range of int (NaN gives 0).
int truncatedSide(double side) {
    // NaN needs its own test because every comparison with it is false: it would slip past both
    // range checks and reach the int conversion, which is undefined for it.
    if (std::isnan(side) || side <= 0) {
        return 0;
    }
    // A double beyond the range of int cannot be converted with a defined result, so large sides
    // stop at INT_MAX.
    return side >= double(INT_MAX) ? INT_MAX : int(side);
}

// A frame side as the editor's size: truncated, but the minimum when it is not above it.
int editorSide(double side, int minimum) {
    // With a minimum of 200, 640.9 gives 640 and 150 gives 200. NaN also gives the minimum, since
    // the comparison is then false.
    return side > minimum ? truncatedSide(side) : minimum;
}

ViewSizeReply notResizable(int width, int height) {
    return ViewSizeReply{width, height, false};
}

// The CocoaUI property: the bundle URL and the factory class names it lists. Everything in
// it is released once, when this goes.
struct CocoaViewInfo {
    cf::CFRef<CFURLRef> bundleUrl;
    std::vector<cf::CFRef<CFStringRef>> classNames;

    // False when the property is missing, shorter than a URL and one class name, or unread.
    bool read(AudioUnit unit) {
        // Asks for the size first, since the property is a variable-length structure: one URL
        // followed by one or more class names. The size check also keeps the subtraction below
        // from wrapping.
        UInt32 size = 0;
        Boolean writable = false;
        if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                     &size, &writable) != noErr ||
            size < sizeof(AudioUnitCocoaViewInfo)) {
            return false;
        }
        // The count of names follows from the size; the buffer holds at most the bound.
        const UInt32 names =
            std::min<UInt32>((size - sizeof(CFURLRef)) / sizeof(CFStringRef), kMaxViewClassNames);
        std::vector<CFTypeRef> slots(1 + names, nullptr);
        UInt32 ioSize = UInt32(slots.size() * sizeof(CFTypeRef));
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                 slots.data(), &ioSize) != noErr) {
            return false;
        }
        // Counts what was really written, which may be less than announced: if 24 bytes come back
        // where 32 were expected, two names are taken. Slots past that point were never filled and
        // are not adopted.
        const UInt32 filled =
            ioSize >= sizeof(CFURLRef)
                ? std::min<UInt32>((ioSize - sizeof(CFURLRef)) / sizeof(CFStringRef), names)
                : 0;
        // From here the references belong to this object. They are taken over only after a
        // successful read, so the failure returns above have nothing to release.
        bundleUrl.reset(static_cast<CFURLRef>(slots[0]));
        for (UInt32 i = 0; i < filled; ++i) {
            classNames.emplace_back(static_cast<CFStringRef>(slots[1 + i]));
        }
        return true;
    }
};

// Either sign is enough: declared conformance to the protocol, or just having the factory method.
// The protocol lookup gives null when no loaded image has registered it, and the method then
// decides alone.
bool qualifies(Class cls) {
    if (cls == nullptr) {
        return false;
    }
    Protocol* base = objc::objc_getProtocol("AUCocoaUIBase");
    return (base != nullptr && objc::class_conformsToProtocolInHierarchy(cls, base)) ||
           objc::class_respondsToSelector(cls, objc::sel_registerName(kFactorySelector));
}

} // namespace

// Makes the view once and keeps it in cocoaView; a repeated request skips to the end and answers
// the present frame. Each failure leaves cocoaView empty, so a later request starts over.
std::optional<ViewSizeReply> AuSession::createCocoaView() {
    if (!cocoaView) {
        // Bounds the autoreleased objects made on the way. The view itself may be one of them, so
        // it has to be retained into cocoaView before this scope ends.
        cocoa::AutoreleaseScope pool;
        CocoaViewInfo info;
        if (!info.read(unit)) {
            return std::nullopt;
        }
        // Only the first listed class is considered, even when the unit offers several views.
        const bool hasName = !info.classNames.empty() && info.classNames.front();
        const std::string className = hasName ? cf::toStdString(info.classNames.front().get()) : "";
        NSBundle* viewBundle =
            info.bundleUrl ? NSBundle::bundleWithURL(info.bundleUrl.get()) : nullptr;
        Class factoryClass = nullptr;
        if (viewBundle != nullptr && hasName) {
            // Asking the bundle comes first, as it finds the class belonging to this unit. If that
            // fails, the bundle is loaded explicitly and the name is looked up across the whole
            // process.
            factoryClass = viewBundle->classNamed(className.c_str());
            if (factoryClass == nullptr) {
                viewBundle->load();
                factoryClass = objc::NSClassFromString(className.c_str());
            }
        } else if (hasName) {
            // Without a usable bundle URL the class can still be found if its code is already in
            // the process, as it is when the unit's own executable contains the view factory.
            factoryClass = objc::NSClassFromString(className.c_str());
        }
        if (!qualifies(factoryClass)) {
            std::fprintf(stderr,
                         "KelvarineHost AU: CocoaUI factoryCls invalid (%s) bundle=%s cls=%s\n",
                         factoryClass != nullptr ? objc::class_getName(factoryClass) : "nil",
                         viewBundle != nullptr ? viewBundle->bundlePath().c_str() : "nil",
                         hasName ? className.c_str() : "nil");
            return std::nullopt;
        }
        id view = nullptr;
        try {
            objc::StrongId factory = objc::newInstance(factoryClass);
            // Checked again on the instance because a class can pass qualifies by declaring the
            // protocol alone. The size passed along is the preferred one; the answer is built from
            // the frame the view really has.
            if (factory && objc::respondsToSelector(factory.get(), kFactorySelector)) {
                view = objc::msgSend<id>(factory, kFactorySelector, unit,
                                         cocoa::NSSize{kDefaultEditorWidth, kDefaultEditorHeight});
            }
        } catch (const std::exception&) {
            view = nullptr; // a factory whose method does not take these arguments
        }
        // The cast turns anything that is not an NSView into null, so a factory returning some
        // other object ends in the same failure as one returning nothing.
        cocoaView = objc::Ref<NSView>::retain(dynamic_cast<NSView*>(view));
        if (!cocoaView) {
            std::fprintf(stderr, "KelvarineHost AU: uiViewForAudioUnit returned nil for %s\n",
                         objc::class_getName(factoryClass));
            return std::nullopt;
        }
    }
    const cocoa::NSRect frame = cocoaView->frame();
    return notResizable(editorSide(frame.size.width, kMinEditorWidth),
                        editorSide(frame.size.height, kMinEditorHeight));
}

// Needs a view from an earlier createCocoaView and answers nothing without one. The panel's size
// is taken from the view's frame as it is now, not from what the create request answered.
std::optional<ViewSizeReply> AuSession::attachCocoaView() {
    if (!cocoaView) {
        return std::nullopt;
    }
    const cocoa::NSRect frame = cocoaView->frame();
    const int width = editorSide(frame.size.width, kMinEditorWidth);
    const int height = editorSide(frame.size.height, kMinEditorHeight);
    NSView* content =
        window.create(width, height, pluginName, [this] { sendEvent(EditorClosedEvent{}); });
    // The view may come with an origin of its own, which would leave it shifted or partly outside
    // the panel's content.
    cocoaView->setFrameOrigin(cocoa::NSMakePoint(0, 0));
    if (content != nullptr) {
        content->addSubview(cocoaView.get());
    }
    // AppKit posts NSViewFrameDidChangeNotification only for views with this switched on; without
    // it the observer below would never run.
    cocoaView->setPostsFrameChangedNotifications(true);

    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // A second attach replaces the observer. Leaving the old one in place would resize the panel
    // and send the event twice for each change.
    if (frameObserver) {
        center->removeObserver(frameObserver.get());
        frameObserver.reset();
    }
    // The block holds the view weakly, so the registration does not keep it alive after the editor
    // is closed. The alive flag guards the session in the same way, and both are checked before
    // anything is used.
    objc::WeakRef<NSView> weakView(cocoaView);
    std::shared_ptr<std::atomic<bool>> live = alive;
    frameObserver = center->addObserverForName(
        cocoa::NSViewFrameDidChangeNotification, cocoaView.get(),
        cocoa::NSOperationQueue::mainQueue(), [this, weakView, live](NSNotification*) {
            objc::Ref<NSView> view = weakView.lock();
            if (!live->load() || !view) {
                return;
            }
            const int w = truncatedSide(view->frame().size.width);
            const int h = truncatedSide(view->frame().size.height);
            // Both sides must reach the bound: 49 by 400 is dropped, 50 by 400 goes through. The
            // panel is resized before the event is sent.
            if (w >= kMinResizeSide && h >= kMinResizeSide) {
                window.resizeContent(w, h);
                sendEvent(ViewResizedEvent{w, h});
            }
        });
    return notResizable(width, height);
}

// Taken down in the reverse order of attaching: the observer goes first, so that removing the view
// cannot report a resize, then the view, then the panel. The first two steps are skipped when
// there is nothing to undo, so it also works after a create without an attach.
void AuSession::closeEditor() {
    if (frameObserver) {
        NSNotificationCenter::defaultCenter()->removeObserver(frameObserver.get());
        frameObserver.reset();
    }
    if (cocoaView) {
        cocoaView->removeFromSuperview();
        cocoaView.reset();
    }
    window.destroy();
}

AnswerTo<ViewCreateRequest> AuSession::handle(const Received<ViewCreateRequest>&) {
    std::optional<ViewSizeReply> size = createCocoaView();
    return size ? AnswerTo<ViewCreateRequest>{0, *size} : AnswerTo<ViewCreateRequest>{-1};
}

AnswerTo<ViewAttachRequest> AuSession::handle(const Received<ViewAttachRequest>&) {
    std::optional<ViewSizeReply> size = attachCocoaView();
    return size ? AnswerTo<ViewAttachRequest>{0, *size} : AnswerTo<ViewAttachRequest>{-1};
}

// Answers 0 whether or not an editor was open, so destroying twice is not an error for the caller.
AnswerTo<ViewDestroyRequest> AuSession::handle(const Received<ViewDestroyRequest>&) {
    closeEditor();
    return {0};
}

AnswerTo<ViewSyncRectRequest> AuSession::handle(const Received<ViewSyncRectRequest>& in) {
    const ViewSyncRectRequest& r = in.record; // missing fields read as 0
    window.syncRect(r.x, r.y, r.width, r.height, r.show, r.raise, r.windowLevel);
    return {0};
}

} // namespace kelvarine
