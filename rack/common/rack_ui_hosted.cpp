// The rack view's header strip, the hosted editor face with the dock view, the layout and
// every size change of the view.
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_impl.h"

#include <algorithm>

namespace kelvarine {

using namespace cocoa;
using namespace objc;

namespace {

// Builds the header strip, decides which of the two faces is visible, and turns the host editor's
// size into the sizes of the root view and its children. attachHostedView is the way into the
// hosted face: it has the session create and attach the remote view, settles the size, switches
// faces and then connects the dock view. showPicker is the way back, normally after detachEditor.
// Both change the flag showingPicker first, then refresh the header, then call resizeRoot, because
// the later steps read what the earlier ones set.
constexpr char kRackBadge[] = "RACK";
constexpr char kRackEmptyTitle[] = "Kelvarine Rack  \xE2\x80\xA2  Select an Intel VST2 or AU";
constexpr char kRackTitleSuffix[] = "  \xE2\x80\xA2  Rosetta x86_64";
constexpr char kNoEditorText[] = "Plugin loaded (audio active), no Cocoa editor reported";

} // namespace

// Needs rootView and helper to exist, since the strip is added to the one and the buttons send
// their actions to the other. The texts and frame set here are provisional:
// updateHeaderAndVisibility fills in badge and title, and layoutSubviews places the strip.
void RackUIController::Impl::buildHeader() {
    headerView = NSView::create(
        NSMakeRect(0, kRackViewHeight - kRackHeaderHeight, kRackViewWidth, kRackHeaderHeight));
    headerView->setWantsLayer(true);
    headerView->setLayerBackgroundColor(NSColor::colorWithSRGBRed(0.125, 0.14, 0.17, 1).get());
    rootView->addSubview(headerView.get());

    auto separator = NSView::create(NSMakeRect(0, 0, kRackViewWidth, 1));
    separator->setWantsLayer(true);
    separator->setLayerBackgroundColor(NSColor::colorWithSRGBRed(0.22, 0.245, 0.29, 1).get());
    // The separator is placed by frame, not by constraints, so this mask is what makes it follow
    // the header's width.
    separator->setAutoresizingMask(NSViewWidthSizable);
    headerView->addSubview(separator.get());

    badgeLabel = NSTextField::labelWithString(kRackBadge);
    badgeLabel->setWantsLayer(true);
    badgeLabel->setLayerCornerRadius(4);
    badgeLabel->setLayerMasksToBounds(true);
    badgeLabel->setAlignment(NSTextAlignmentCenter);
    badgeLabel->setFont(NSFont::monospacedSystemFontOfSize(10, NSFontWeightBold).get());
    badgeLabel->setTextColor(NSColor::whiteColor().get());

    titleLabel = NSTextField::labelWithString("Kelvarine Rack");
    titleLabel->setFont(NSFont::systemFontOfSize(12.5, NSFontWeightSemibold).get());
    titleLabel->setLineBreakMode(NSLineBreakByTruncatingTail);
    titleLabel->setTextColor(NSColor::labelColor().get());

    backButton = makeStyledButton("Back to UI", helper.get(), "onBackToUI:", false);
    frontButton = makeStyledButton("Bring Front", helper.get(), "onBringFront:", false);
    switchButton = makeStyledButton("Switch Plug-In", helper.get(), "onSwitch:", false);
    unloadButton = makeStyledButton("Unload", helper.get(), "onUnload:", false);
    headerStack = NSStackView::stackViewWithViews(
        {backButton.get(), frontButton.get(), switchButton.get(), unloadButton.get()});
    headerStack->setSpacing(6);

    NSView* header = headerView.get();
    for (NSView* v :
         {static_cast<NSView*>(badgeLabel.get()), static_cast<NSView*>(titleLabel.get()),
          static_cast<NSView*>(headerStack.get())}) {
        // Left on, the autoresizing mask would add constraints of its own that conflict with the
        // ones below. Each view must also be in the header before activation, as constraints
        // between views need a common ancestor.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        header->addSubview(v);
    }
    // The buttons are pinned to the right and the title only has to end 10 points before them, so
    // a long plug-in name is cut at its tail instead of running under the buttons.
    NSLayoutConstraint::activateConstraints({
        badgeLabel->leadingAnchor()->constraintEqualToAnchor(header->leadingAnchor().get(), 12),
        badgeLabel->centerYAnchor()->constraintEqualToAnchor(header->centerYAnchor().get()),
        NSLayoutConstraint::constraintWithItem(badgeLabel.get(), NSLayoutAttributeWidth,
                                               NSLayoutRelationGreaterThanOrEqual, nullptr,
                                               NSLayoutAttributeNotAnAttribute, 1, 44),
        titleLabel->leadingAnchor()->constraintEqualToAnchor(badgeLabel->trailingAnchor().get(), 8),
        titleLabel->centerYAnchor()->constraintEqualToAnchor(header->centerYAnchor().get()),
        titleLabel->trailingAnchor()->constraintLessThanOrEqualToAnchor(
            headerStack->leadingAnchor().get(), -10),
        headerStack->trailingAnchor()->constraintEqualToAnchor(header->trailingAnchor().get(), -10),
        headerStack->centerYAnchor()->constraintEqualToAnchor(header->centerYAnchor().get()),
    });
}

// Buttons by state: the picker with nothing loaded shows none; the picker over a loaded plug-in
// shows Back to UI and Unload; the hosted face of a loaded plug-in shows Bring Front, Switch
// Plug-In and Unload.
void RackUIController::Impl::updateHeaderAndVisibility() {
    const bool loaded = session->isLoaded();
    if (loaded) {
        const bool au = session->hostedFormat() == "au";
        badgeLabel->setStringValue(au ? "AU" : "VST2");
        badgeLabel->setLayerBackgroundColor(
            (au ? NSColor::systemPurpleColor() : NSColor::systemBlueColor())
                ->colorWithAlphaComponent(0.85)
                .get());
        titleLabel->setStringValue(session->hostedName() + kRackTitleSuffix);
    } else {
        badgeLabel->setStringValue(kRackBadge);
        badgeLabel->setLayerBackgroundColor(
            NSColor::named("darkGrayColor")->colorWithAlphaComponent(0.8).get());
        titleLabel->setStringValue(kRackEmptyTitle);
    }
    const bool picker = showingPicker;
    pickerContainer->setHidden(!picker);
    hostedContainer->setHidden(picker);
    backButton->setHidden(!(picker && loaded));
    frontButton->setHidden(!(loaded && !picker));
    switchButton->setHidden(!(loaded && !picker));
    unloadButton->setHidden(!loaded);
    headerStack->layout();
}

void RackUIController::Impl::layoutSubviews() {
    const NSRect bounds = rootView->bounds();
    const CGFloat w = bounds.size.width, h = bounds.size.height;
    headerView->setFrame(NSMakeRect(0, h - kRackHeaderHeight, w, kRackHeaderHeight));
    CGFloat content = h - kRackHeaderHeight;
    // A root height of 98 leaves exactly 60 for the content. Anything lower still gets 60, so the
    // containers never get a zero or negative height.
    if (content <= kRackMinContentHeight) {
        content = kRackMinContentHeight;
    }
    pickerContainer->setFrame(NSMakeRect(0, 0, w, content));
    if (showingPicker) {
        hostedContainer->setFrame(NSMakeRect(0, 0, w, content));
        return;
    }
    // The editor is first limited to the space there is and then raised to the minimum, so the
    // minimum wins when the two disagree.
    const CGFloat ew = std::max<CGFloat>(std::min<CGFloat>(editorWidth, w), kRackEditorMinWidth);
    const CGFloat eh =
        std::max<CGFloat>(std::min<CGFloat>(editorHeight, content), kRackEditorMinHeight);
    // Centres an editor smaller than the content area. If 400 is above the minimum width, a 400
    // wide editor in a 580 wide root starts at x = 90; floor keeps odd differences on whole
    // points.
    hostedContainer->setFrame(
        NSMakeRect(std::floor((w - ew) / 2), std::floor((content - eh) / 2), ew, eh));
}

// The controller's size is stored before the callback runs, so width() and height() already give
// the new values inside onResize. The root gets its frame before layoutSubviews, which reads its
// bounds.
void RackUIController::Impl::resizeRoot(int32_t width, int32_t height) {
    controller->width_ = width;
    controller->height_ = height;
    rootView->setFrameSize(NSMakeSize(width, height));
    layoutSubviews();
    if (controller->onResize_) {
        controller->onResize_(width, height);
    }
}

void RackUIController::Impl::showPicker() {
    showingPicker = true;
    updateHeaderAndVisibility();
    resizeRoot(kRackViewWidth, kRackViewHeight);
}

// The dock view goes first because its callback syncs the remote view that the next call destroys.
// The plug-in itself stays loaded.
void RackUIController::Impl::detachEditor() {
    dockView.detach();
    session->destroyRemoteView();
}

// Falls back to the picker when nothing is loaded or the host can't create or attach its view. A
// crashed session skips both calls and keeps the last editor size, so the dock view can show its
// notice there.
void RackUIController::Impl::attachHostedView() {
    if (!session->isLoaded()) {
        showPicker();
        return;
    }
    int32_t width = editorWidth, height = editorHeight;
    if (!session->isCrashed()) {
        int32_t createW = 0, createH = 0;
        if (!session->createRemoteView(createW, createH)) {
            setStatus(kNoEditorText, NSColor::systemRedColor());
            showPicker();
            return;
        }
        int32_t attachW = 0, attachH = 0;
        if (!session->attachRemoteView(attachW, attachH)) {
            showPicker();
            return;
        }
        // The size from attaching wins, axis by axis, over the size from creation: 800 x 600
        // created and 0 x 500 attached gives 800 x 500.
        width = attachW >= 1 ? attachW : createW;
        height = attachH >= 1 ? attachH : createH;
    }
    editorWidth = std::max(width, kRackEditorMinWidth);
    editorHeight = std::max(height, kRackEditorMinHeight);
    showingPicker = false;
    updateHeaderAndVisibility();
    // The root has its own minimum width, to fit the header: an 800 x 600 editor gives a root of
    // 800 x 638, while a width of 400 gives a root 580 wide.
    resizeRoot(std::max(width, kRackHostedMinWidth), editorHeight + kRackHeaderHeight);

    // The dock view is a member of this object, so a strong pointer in its callbacks would keep
    // the object alive through itself. The session is captured as a plain pointer and must outlive
    // the callbacks.
    std::weak_ptr<Impl> weak = rackImplFor(helper.get());
    RackSession* s = session;
    dockView.attach(
        static_cast<id>(hostedContainer.get()), editorWidth, editorHeight, int(s->hostPid()),
        s->hostedName(),
        [s](double x, double y, double w, double h, bool show, bool raise, int level) {
            s->syncRemoteView(x, y, w, h, show, raise, level);
        },
        [weak, s] {
            // Runs from the dock's own button, which the re-attachment replaces.
            if (s->restartCrashedTarget()) {
                if (auto live = weak.lock(); live && live->open) {
                    live->attachHostedView();
                }
            }
        });
    session->setHostGoneCallback([weak] {
        if (auto live = weak.lock(); live && live->open) {
            live->hostGone();
        }
    });
    // A host that went before the callback was set is reported here directly.
    if (session->isCrashed()) {
        hostGone();
    } else {
        dockView.forceSync(true);
    }
}

void RackUIController::Impl::hostGone() {
    // Nothing is shown over the picker; the next attachHostedView checks isCrashed again and puts
    // up the notice then.
    if (!showingPicker) {
        dockView.setStatusText(kRackHostGoneText, true);
    }
}

// Ignored while the picker shows, which keeps its own fixed size. The editor size is stored before
// resizeRoot because layoutSubviews reads it, and the dock view is resized last, once its
// container has the new frame.
void RackUIController::Impl::remoteResized(int32_t width, int32_t height) {
    if (showingPicker) {
        return;
    }
    editorWidth = std::max(width, kRackEditorMinWidth);
    editorHeight = std::max(height, kRackEditorMinHeight);
    resizeRoot(std::max(width, kRackHostedMinWidth), editorHeight + kRackHeaderHeight);
    dockView.resize(editorWidth, editorHeight);
}

// The plug-in stays loaded, so the picker appears with Back to UI in the header.
void RackUIController::Impl::onSwitch() {
    detachEditor();
    showPicker();
}

void RackUIController::Impl::onUnload() {
    detachEditor();
    session->unloadTarget();
    if (open) {
        showPicker();
    }
}

} // namespace kelvarine
