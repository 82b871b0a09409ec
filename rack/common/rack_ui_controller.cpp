// The rack view controller: its run-time classes, the object map, opening and closing.
#include "rack/common/rack_ui_controller.h"

#include "core/host_launch.h"
#include "platform/dispatch/main_queue.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_impl.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace kelvarine {

using namespace cocoa;
using namespace objc;

namespace {

// Its address makes the class names of this image unique.
const char gRackUiTag = 0;

// Guards the map below, and is held for a lookup or an edit, not while an action runs.
std::mutex gUiMapMtx;
// Keyed by the object's address, with weak pointers so that the map does not keep a closed view
// alive. An entry must go before its object's memory can be reused, or a new object at that
// address would be taken for the old one.
std::unordered_map<id, std::weak_ptr<RackUIController::Impl>> gUiObjToImpl;

// Objective-C class names are shared by the whole process, so two images using the same stem would
// collide. The tag's address is appended, giving a name such as KLRackHelper_0x104a2c000. The
// buffer holds 63 characters; a longer name would be cut, losing part of the address.
std::string className(const char* stem) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%p", stem, static_cast<const void*>(&gRackUiTag));
    return name;
}

using Impl = RackUIController::Impl;
using Action = void (*)(Impl&);

// Every method finds its view through the map (the lock is released before the work) and
// does nothing for an object that belongs to no open view.
template <Action action> void helperAction(id self, SEL, id) {
    // The shared pointer keeps the Impl alive through the action, even if the action closes the
    // view.
    if (auto impl = rackImplFor(self)) {
        action(*impl);
    }
}

void onSeg(Impl& i) {
    // The segment's index is used directly as the filter value, so the order of the segments and
    // the meaning of formatFilter must change together.
    i.formatFilter = int(i.formatControl->selectedSegment());
    i.applyFilter();
}

void onSearch(Impl& i) {
    i.applyFilter();
}

void onRescan(Impl& i) {
    // Discovery runs first so that the filter works on the new findings, the same order as in
    // open().
    i.discover();
    i.applyFilter();
}

void onBrowse(Impl& i) {
    i.browseBundle();
}

void onLoad(Impl& i) {
    const NSInteger row = i.tableView->selectedRow();
    // selectedRow is -1 when nothing is selected, so Load then does nothing. The upper bound
    // protects the index into shownPlugins.
    if (row >= 0 && size_t(row) < i.shownPlugins.size()) {
        // A copy, because a reference into shownPlugins would dangle if the list were rebuilt
        // during the load.
        const DiscoveredIntelPlugin chosen = i.shownPlugins[size_t(row)];
        i.loadPluginSelection(chosen);
    }
}

void onSwitch(Impl& i) {
    i.onSwitch();
}

void onBackToUI(Impl& i) {
    i.attachHostedView();
}

void onBringFront(Impl& i) {
    i.dockView.forceSync(true);
}

void onUnload(Impl& i) {
    i.onUnload();
}

void rootViewWillMoveToWindow(id self, SEL, id window) {
    msgSendSuper<void>(self, rackRootViewClass(), "viewWillMoveToWindow:", window);
    auto impl = rackImplFor(self);
    // A null window means the view is leaving its window. The picker and an empty slot have no
    // hosted editor to place.
    if (!impl || !window || impl->showingPicker || !impl->session->isLoaded()) {
        return;
    }
    // Synced once the view is in its window.
    std::weak_ptr<Impl> weak = impl;
    // By the time this runs the view may have been closed or switched to the picker, so both are
    // checked again. The weak pointer keeps the queued work from prolonging the Impl's life.
    dispatch::async([weak] {
        if (auto live = weak.lock(); live && live->open && !live->showingPicker) {
            live->dockView.forceSync(false);
        }
    });
}

// The map entries go first, while the object still exists; the superclass's dealloc frees it and
// so must come last. After close() the lookup finds nothing and that call is all that remains.
void rootViewDealloc(id self, SEL) {
    if (auto impl = rackImplFor(self)) {
        unregisterRackObjectsOf(impl.get());
    }
    msgSendSuper<void>(self, rackRootViewClass(), "dealloc");
}

NSInteger numberOfRows(id self, SEL, id) {
    auto impl = rackImplFor(self);
    // A table that still asks after its view was closed is told it has no rows.
    return impl ? NSInteger(impl->shownPlugins.size()) : 0;
}

id viewForColumn(id self, SEL, id, id column, NSInteger row) {
    auto impl = rackImplFor(self);
    return impl ? impl->tableCellView(dynamic_cast<NSTableColumn*>(column), row) : nullptr;
}

void selectionDidChange(id self, SEL, id) {
    if (auto impl = rackImplFor(self)) {
        impl->selectionChanged();
    }
}

} // namespace

// Built on the first call and reused, since a class name can be registered once per process. The
// runtime keeps the class and its pointers to functions in this image, so the image is pinned
// before the class is built.
Class rackRootViewClass() {
    static const Class cls = [] {
        pinCurrentBundleForObjC(&gRackUiTag);
        return ClassBuilder(NSView::classObject(), className("KLRackRootView").c_str())
            .method("viewWillMoveToWindow:", &rootViewWillMoveToWindow)
            .method("dealloc", &rootViewDealloc)
            .build();
    }();
    return cls;
}

// Instances serve as the target of the rack's controls and as the table's data source and
// delegate. The selector strings must match those given to the controls, as the compiler does not
// check them. The button and field actions share helperAction; the three table methods have their
// own signatures.
Class rackHelperClass() {
    static const Class cls = [] {
        pinCurrentBundleForObjC(&gRackUiTag);
        return ClassBuilder(NSObject::classObject(), className("KLRackHelper").c_str())
            .method("onSeg:", &helperAction<&onSeg>)
            .method("onSearch:", &helperAction<&onSearch>)
            .method("onRescan:", &helperAction<&onRescan>)
            .method("onBrowse:", &helperAction<&onBrowse>)
            .method("onLoad:", &helperAction<&onLoad>)
            .method("onSwitch:", &helperAction<&onSwitch>)
            .method("onBackToUI:", &helperAction<&onBackToUI>)
            .method("onBringFront:", &helperAction<&onBringFront>)
            .method("onUnload:", &helperAction<&onUnload>)
            .method("numberOfRowsInTableView:", &numberOfRows)
            .method("tableView:viewForTableColumn:row:", &viewForColumn)
            .method("tableViewSelectionDidChange:", &selectionDidChange)
            .build();
    }();
    return cls;
}

void registerRackObject(id object, const std::shared_ptr<RackUIController::Impl>& impl) {
    std::lock_guard lock(gUiMapMtx);
    gUiObjToImpl[object] = impl;
}

// Also sweeps out entries whose Impl has already gone, whichever view they belonged to.
void unregisterRackObjectsOf(const RackUIController::Impl* impl) {
    std::lock_guard lock(gUiMapMtx);
    for (auto it = gUiObjToImpl.begin(); it != gUiObjToImpl.end();) {
        auto live = it->second.lock();
        if (!live || live.get() == impl) {
            it = gUiObjToImpl.erase(it);
        } else {
            ++it;
        }
    }
}

// Null for an unknown object and for one whose Impl has expired, so callers need a single check.
std::shared_ptr<RackUIController::Impl> rackImplFor(id object) {
    std::lock_guard lock(gUiMapMtx);
    auto it = gUiObjToImpl.find(object);
    return it == gUiObjToImpl.end() ? nullptr : it->second.lock();
}

Ref<NSButton> makeStyledButton(const std::string& title, id target, const char* action,
                               bool primary) {
    auto button = NSButton::buttonWithTitle(title, target, action);
    button->setBezelStyle(NSBezelStyleRounded);
    button->setControlSize(NSControlSizeSmall);
    button->setFont(NSFont::systemFontOfSize(11.5, NSFontWeightMedium).get());
    if (primary) {
        button->setBezelColor(NSColor::colorWithSRGBRed(0.23, 0.55, 0.98, 1).get());
        // Return presses the primary button, so a window should show one such button at a time.
        button->setKeyEquivalent("\r");
    }
    return button;
}

// Keeps a reference to the session, which must outlive the controller because the destructor's
// close() still uses it.
RackUIController::RackUIController(RackSession& session, ResizeCallback onResize)
    : session_(session), onResize_(std::move(onResize)) {}

RackUIController::~RackUIController() {
    close();
}

NSView* RackUIController::rootView() const {
    return impl_ ? impl_->rootView.get() : nullptr;
}

NSView* RackUIController::open(void* parentView) {
    AutoreleaseScope pool;
    // Opening again replaces the earlier view instead of adding a second one.
    close();
    auto impl = std::make_shared<Impl>();
    impl->controller = this;
    impl->session = &session_;
    impl->helper = newInstance(rackHelperClass());
    // Registered before the controls are built, so a callback that arrives during set-up already
    // finds its Impl.
    registerRackObject(impl->helper.get(), impl);

    impl->rootView =
        NSView::create(NSMakeRect(0, 0, kRackViewWidth, kRackViewHeight), rackRootViewClass());
    impl->rootView->setWantsLayer(true);
    impl->rootView->setLayerBackgroundColor(
        NSColor::colorWithSRGBRed(0.095, 0.105, 0.125, 1).get());
    impl->rootView->setAppearanceName(NSAppearanceNameDarkAqua);
    registerRackObject(impl->rootView.get(), impl);
    impl_ = impl;

    impl->buildHeader();
    // AppKit's origin is at the bottom left, so a content area starting at 0 and shorter by the
    // header's height leaves the top strip free. Both containers share this frame.
    const NSRect content = NSMakeRect(0, 0, kRackViewWidth, kRackViewHeight - kRackHeaderHeight);
    for (Ref<NSView>* container : {&impl->hostedContainer, &impl->pickerContainer}) {
        *container = NSView::create(content);
        (*container)->setWantsLayer(true);
        (*container)
            ->setLayerBackgroundColor(NSColor::colorWithSRGBRed(0.095, 0.105, 0.125, 1).get());
        impl->rootView->addSubview(container->get());
    }
    impl->buildPicker();

    // With a null parent the view is not attached here, and the caller can place the returned view
    // itself.
    if (auto* parent = dynamic_cast<NSView*>(static_cast<id>(parentView))) {
        parent->addSubview(impl->rootView.get());
    }

    impl->discover();
    impl->applyFilter();
    if (session_.isLoaded()) {
        impl->attachHostedView();
    } else {
        impl->showPicker();
    }
    // Reads impl_ again, not the local pointer, so the result is null if a step above closed the
    // view.
    return impl_ ? impl_->rootView.get() : nullptr;
}

void RackUIController::close() {
    if (!impl_) {
        return;
    }
    AutoreleaseScope pool;
    // Moving impl_ out first makes a nested close() return at once, while the local pointer keeps
    // the Impl alive to the end of the teardown.
    std::shared_ptr<Impl> impl = std::move(impl_);
    // Stops a sync already queued by rootViewWillMoveToWindow from acting on the view.
    impl->open = false;
    // From here on, late actions and table calls find no Impl and do nothing.
    unregisterRackObjectsOf(impl.get());
    impl->dockView.detach();
    session_.setHostGoneCallback({});
    if (session_.isLoaded()) {
        session_.destroyRemoteView();
    }
    // A table does not own its data source or delegate, so both are cleared before the helper can
    // go away.
    impl->tableView->setDataSource(nullptr);
    impl->tableView->setDelegate(nullptr);
    impl->rootView->removeFromSuperview();
}

void RackUIController::handleRemoteResize(int32_t width, int32_t height) {
    // The copied pointer keeps the Impl alive if the resize leads to close().
    if (auto impl = impl_) {
        impl->remoteResized(width, height);
    }
}

// For a slot whose plug-in was changed from outside the view, such as by a restored state. The
// loaded flag decides between the hosted editor and the picker; with no open view there is nothing
// to do.
void RackUIController::refreshForExternalStateChange() {
    auto impl = impl_;
    if (!impl) {
        return;
    }
    if (session_.isLoaded()) {
        impl->attachHostedView();
    } else {
        impl->showPicker();
    }
}

} // namespace kelvarine
