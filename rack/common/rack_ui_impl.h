// Inside the rack view: the state of one open view, shared by the controller, its run-time
// classes and the picker, header and hosted-editor units. Private to rack/common.
#pragma once

#include "platform/appkit/appkit.h"
#include "plugins/common/dock_view_controller.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/rack_ui_controller.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvarine {

struct RackUIController::Impl {
    RackUIController* controller = nullptr;
    RackSession* session = nullptr;
    // Cleared by close: work that called out (a load, an unload) stops touching the view.
    bool open = true;

    objc::Ref<cocoa::NSView> rootView;
    objc::Ref<cocoa::NSView> headerView;
    objc::Ref<cocoa::NSTextField> titleLabel;
    objc::Ref<cocoa::NSTextField> badgeLabel;
    objc::Ref<cocoa::NSButton> backButton;
    objc::Ref<cocoa::NSButton> frontButton;
    objc::Ref<cocoa::NSButton> switchButton;
    objc::Ref<cocoa::NSButton> unloadButton;
    objc::Ref<cocoa::NSStackView> headerStack;
    objc::Ref<cocoa::NSView> pickerContainer;
    objc::Ref<cocoa::NSSegmentedControl> formatControl;
    objc::Ref<cocoa::NSSearchField> searchField;
    objc::Ref<cocoa::NSTableView> tableView;
    objc::Ref<cocoa::NSScrollView> scrollView;
    objc::Ref<cocoa::NSTextField> statusLabel;
    objc::Ref<cocoa::NSButton> loadButton;
    objc::Ref<cocoa::NSView> hostedContainer;
    DockViewController dockView;
    objc::StrongId helper;

    bool showingPicker = true;
    int formatFilter = 0;
    int32_t editorWidth = kRackEditorDefaultWidth;
    int32_t editorHeight = kRackEditorDefaultHeight;
    std::vector<DiscoveredIntelPlugin> allPlugins;
    std::vector<std::string> cutShortFolders; // of the last discovery run
    std::vector<std::string> searchTexts;     // per record: name, vendor, format, folded
    std::vector<DiscoveredIntelPlugin> shownPlugins;

    // Picker (rack_ui_picker.cpp).
    void buildPicker();
    void discover();
    void applyFilter();
    void browseBundle();
    void loadPluginSelection(const DiscoveredIntelPlugin& plugin);
    void setStatus(const std::string& text, objc::Ref<cocoa::NSColor> color);
    objc::id tableCellView(cocoa::NSTableColumn* column, long row);
    void selectionChanged();

    // Header and hosted editor (rack_ui_hosted.cpp).
    void buildHeader();
    void attachHostedView();
    void showPicker();
    void updateHeaderAndVisibility();
    void layoutSubviews();
    void resizeRoot(int32_t width, int32_t height);
    void detachEditor();
    void remoteResized(int32_t width, int32_t height);
    void hostGone();

    // The helper's actions.
    void onSwitch();
    void onUnload();
};

// The run-time classes of this image ("KLRackRootView_%p", "KLRackHelper_%p") and the map from
// their instances to the view they belong to.
objc::Class rackRootViewClass();
objc::Class rackHelperClass();
void registerRackObject(objc::id object, const std::shared_ptr<RackUIController::Impl>& impl);
void unregisterRackObjectsOf(const RackUIController::Impl* impl);
std::shared_ptr<RackUIController::Impl> rackImplFor(objc::id object);

// A push button of the rack (rounded, small, 11.5 pt medium); the primary one is blue and
// takes Return.
objc::Ref<cocoa::NSButton> makeStyledButton(const std::string& title, objc::id target,
                                            const char* action, bool primary);

} // namespace kelvarine
