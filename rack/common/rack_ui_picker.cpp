// The rack view's picker: format filter, search, the table of discovered plug-ins, browsing to
// a bundle, and loading the chosen plug-in into the session.
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_impl.h"
#include "rack/common/search_folding.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvarine {

using namespace cocoa;
using namespace objc;

namespace {

// Builds the picker, fills its table from discovery and passes the chosen plug-in to the session.
// discover refills allPlugins and the matching searchTexts; applyFilter then copies the records
// that pass into shownPlugins, which the table's rows index. discover leaves the table as it was,
// so applyFilter has to follow it. Browsing makes a record by hand instead of taking one from the
// table. loadPluginSelection drops the current editor, loads the target and goes on to
// attachHostedView if that worked.
struct ColumnSpec {
    const char* identifier;
    const char* title;
    CGFloat width;
};

// The identifiers are the ones tableCellView compares with. "source" has no test of its own there
// and takes the last branch, so a column renamed only here would show the source label.
constexpr ColumnSpec kColumns[] = {
    {"format", "Format", 56},
    {"name", "Plug-In", 250},
    {"vendor", "Vendor / Developer", 180},
    {"source", "Source", 130},
};

constexpr char kBrowseTitle[] = "Select Intel x86_64 VST2 (.vst) or Audio Unit (.component)";
constexpr char kBrowseStart[] = "/Library/Audio/Plug-Ins";
constexpr char kNotABundleText[] = "Please select a .vst (VST2) or .component (AU) bundle";

Ref<NSColor> pickerBackground() {
    return NSColor::colorWithSRGBRed(0.135, 0.15, 0.18, 1);
}

// The cast matters for bytes above 127: where char is signed they would reach tolower as negative
// values, which is undefined behaviour.
std::string lowered(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Said after the count when discovery left part of a folder unscanned (too many entries or
// too deep): " (scan of <folder> cut short)", or with the number of such folders.
std::string cutShortNote(const std::vector<std::string>& folders) {
    // An empty note lets the caller append the result without a test. Two folders give " (scan of
    // 2 folders cut short)".
    if (folders.empty()) {
        return {};
    }
    if (folders.size() == 1) {
        return " (scan of " + folders.front() + " cut short)";
    }
    return " (scan of " + std::to_string(folders.size()) + " folders cut short)";
}

} // namespace

// Needs pickerContainer and helper to exist. Controls and tables don't retain their target, data
// source or delegate, so the helper has to live as long as these views; the member helper holds
// it. No rows are loaded here.
void RackUIController::Impl::buildPicker() {
    NSView* container = pickerContainer.get();
    formatControl = NSSegmentedControl::segmentedControlWithLabels(
        {"All Formats", "Intel VST2", "Intel AU"}, NSSegmentSwitchTrackingSelectOne, helper.get(),
        "onSeg:");
    // Agrees with formatFilter's initial 0. The labels stand in the order of applyFilter's values:
    // 1 keeps vst2 and 2 keeps au.
    formatControl->setSelectedSegment(0);
    searchField = NSSearchField::make(NSMakeRect(0, 0, 170, 22));
    searchField->setPlaceholderString("Search Intel plugins\xE2\x80\xA6");
    searchField->setTarget(helper.get());
    searchField->setAction("onSearch:");
    // Sends the action on each keystroke instead of after a pause in typing.
    searchField->setSendsSearchStringImmediately(true);
    auto rescan = makeStyledButton("Rescan", helper.get(), "onRescan:", false);
    auto browse = makeStyledButton("Browse\xE2\x80\xA6", helper.get(), "onBrowse:", false);
    auto stack = NSStackView::stackViewWithViews(
        {formatControl.get(), searchField.get(), rescan.get(), browse.get()});
    stack->setOrientation(NSUserInterfaceLayoutOrientationHorizontal);
    stack->setSpacing(8);

    scrollView = NSScrollView::make(NSZeroRect);
    scrollView->setHasVerticalScroller(true);
    scrollView->setBorderType(NSNoBorder);
    scrollView->setDrawsBackground(true);
    scrollView->setBackgroundColor(pickerBackground().get());
    scrollView->setWantsLayer(true);
    scrollView->setLayerCornerRadius(8);
    scrollView->setLayerBorderColor(NSColor::colorWithSRGBRed(0.22, 0.245, 0.29, 1).get());
    scrollView->setLayerBorderWidth(1);

    tableView = NSTableView::make(NSZeroRect);
    tableView->setBackgroundColor(pickerBackground().get());
    tableView->setUsesAlternatingRowBackgroundColors(true);
    tableView->setRowHeight(28);
    tableView->setIntercellSpacing(NSMakeSize(8, 2));
    for (const ColumnSpec& spec : kColumns) {
        auto column = NSTableColumn::make(spec.identifier);
        column->setTitle(spec.title);
        column->setWidth(spec.width);
        tableView->addTableColumn(column.get());
    }
    tableView->setDataSource(helper.get());
    tableView->setDelegate(helper.get());
    tableView->setTarget(helper.get());
    // A double-click on the table sends the same action as the Load Plug-In button.
    tableView->setDoubleAction("onLoad:");
    scrollView->setDocumentView(tableView.get());

    statusLabel = NSTextField::labelWithString("");
    statusLabel->setFont(NSFont::systemFontOfSize(11.5).get());
    statusLabel->setTextColor(NSColor::secondaryLabelColor().get());
    loadButton = makeStyledButton("Load Plug-In", helper.get(), "onLoad:", true);

    for (NSView* v :
         {static_cast<NSView*>(stack.get()), static_cast<NSView*>(scrollView.get()),
          static_cast<NSView*>(statusLabel.get()), static_cast<NSView*>(loadButton.get())}) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(v);
    }
    // The button row hangs from the top and the load button sits on the bottom. The table is
    // pinned between them and takes whatever height is left.
    NSLayoutConstraint::activateConstraints({
        stack->topAnchor()->constraintEqualToAnchor(container->topAnchor().get(), 12),
        stack->leadingAnchor()->constraintEqualToAnchor(container->leadingAnchor().get(), 14),
        stack->trailingAnchor()->constraintEqualToAnchor(container->trailingAnchor().get(), -14),
        NSLayoutConstraint::constraintWithItem(searchField.get(), NSLayoutAttributeWidth,
                                               NSLayoutRelationGreaterThanOrEqual, nullptr,
                                               NSLayoutAttributeNotAnAttribute, 1, 170),
        scrollView->topAnchor()->constraintEqualToAnchor(stack->bottomAnchor().get(), 10),
        scrollView->leadingAnchor()->constraintEqualToAnchor(container->leadingAnchor().get(), 14),
        scrollView->trailingAnchor()->constraintEqualToAnchor(container->trailingAnchor().get(),
                                                              -14),
        scrollView->bottomAnchor()->constraintEqualToAnchor(loadButton->topAnchor().get(), -12),
        statusLabel->leadingAnchor()->constraintEqualToAnchor(container->leadingAnchor().get(), 14),
        statusLabel->centerYAnchor()->constraintEqualToAnchor(loadButton->centerYAnchor().get()),
        statusLabel->trailingAnchor()->constraintLessThanOrEqualToAnchor(
            loadButton->leadingAnchor().get(), -10),
        loadButton->trailingAnchor()->constraintEqualToAnchor(container->trailingAnchor().get(),
                                                              -14),
        loadButton->bottomAnchor()->constraintEqualToAnchor(container->bottomAnchor().get(), -12),
    });
}

void RackUIController::Impl::setStatus(const std::string& text, Ref<NSColor> color) {
    statusLabel->setStringValue(text);
    statusLabel->setTextColor(color.get());
}

// searchTexts[i] belongs to allPlugins[i], so both must be rebuilt together. Folding happens once
// per run, which leaves only a substring search for each change of the query. The spaces keep the
// end of one field from joining the start of the next.
void RackUIController::Impl::discover() {
    allPlugins = discoverIntelPlugins(&cutShortFolders);
    searchTexts.clear();
    for (const DiscoveredIntelPlugin& p : allPlugins) {
        searchTexts.push_back(foldForSearch(p.name + " " + p.vendor + " " + p.format));
    }
}

// The query is folded the same way as searchTexts, otherwise the two couldn't be compared. An
// empty query lets every record of the chosen format through, and a formatFilter other than 1 or 2
// lets through all formats.
void RackUIController::Impl::applyFilter() {
    const std::string query = foldForSearch(searchField->stringValue());
    shownPlugins.clear();
    for (size_t i = 0; i < allPlugins.size(); ++i) {
        const DiscoveredIntelPlugin& p = allPlugins[i];
        if ((formatFilter == 1 && p.format != "vst2") || (formatFilter == 2 && p.format != "au")) {
            continue;
        }
        if (!query.empty() && searchTexts[i].find(query) == std::string::npos) {
            continue;
        }
        // Rows are copies, so a new discovery run can replace allPlugins without changing what the
        // table shows until the next filter pass.
        shownPlugins.push_back(p);
    }
    tableView->reloadData();
    if (shownPlugins.empty()) {
        loadButton->setEnabled(false);
    } else {
        // The selection is kept by row number, not by plug-in, so after filtering the same row may
        // be another plug-in. With row 5 selected and three results left, row 0 is selected; -1,
        // for no selection, also leads to row 0.
        const NSInteger row = tableView->selectedRow();
        if (row < 0 || size_t(row) >= shownPlugins.size()) {
            tableView->selectRow(0);
        }
        loadButton->setEnabled(true);
    }
    // The count is written only while nothing is loaded, so typing in the search field over a
    // loaded plug-in leaves the status line alone.
    if (!session->isLoaded()) {
        char text[96];
        // The buffer is large enough for two 20-digit counts, 65 characters and the terminator.
        // Folder names of any length are appended afterwards as a string, so they aren't cut.
        std::snprintf(text, sizeof text, "%zu of %zu Intel x86_64 plugins", shownPlugins.size(),
                      allPlugins.size());
        setStatus(text + cutShortNote(cutShortFolders), NSColor::secondaryLabelColor());
    }
}

id RackUIController::Impl::tableCellView(NSTableColumn* column, long row) {
    // A row outside the current list gets no view, which guards the index below.
    if (row < 0 || size_t(row) >= shownPlugins.size()) {
        return nullptr;
    }
    const DiscoveredIntelPlugin& p = shownPlugins[size_t(row)];
    auto label = NSTextField::labelWithString("");
    label->setLineBreakMode(NSLineBreakByTruncatingTail);
    label->setFont(NSFont::systemFontOfSize(12.5).get());
    // A missing column or one without an identifier is treated as the name column.
    const std::string identifier =
        column && !column->identifier().empty() ? column->identifier() : "name";
    if (identifier == "format") {
        const bool au = p.format == "au";
        label->setStringValue(au ? "AU" : "VST2");
        label->setFont(NSFont::monospacedSystemFontOfSize(10.5, NSFontWeightBold).get());
        label->setTextColor((au ? NSColor::systemPurpleColor() : NSColor::systemCyanColor()).get());
    } else if (identifier == "name") {
        label->setStringValue(p.name);
        label->setFont(NSFont::systemFontOfSize(12.5, NSFontWeightSemibold).get());
        label->setTextColor(NSColor::labelColor().get());
    } else if (identifier == "vendor") {
        label->setStringValue(p.vendor);
        label->setFont(NSFont::systemFontOfSize(11.5).get());
        label->setTextColor(NSColor::secondaryLabelColor().get());
    } else {
        label->setStringValue(discoverySourceLabel(p));
        label->setFont(NSFont::systemFontOfSize(11).get());
        label->setTextColor(
            (p.isVault ? NSColor::systemGreenColor() : NSColor::tertiaryLabelColor()).get());
    }
    // The local reference would release the label on return; autorelease keeps it alive until the
    // caller has taken it over.
    return label.autorelease();
}

void RackUIController::Impl::selectionChanged() {
    const NSInteger row = tableView->selectedRow();
    // selectedRow is -1 when nothing is selected, which turns the button off.
    loadButton->setEnabled(row >= 0 && size_t(row) < shownPlugins.size());
}

void RackUIController::Impl::browseBundle() {
    auto panel = NSOpenPanel::openPanel();
    panel->setTitle(kBrowseTitle);
    panel->setCanChooseFiles(true);
    // Bundles are directories on disk. Allowing directories while treating packages as single
    // items lets the user pick a bundle whole, but it also admits ordinary folders, hence the
    // extension check below.
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setTreatsFilePackagesAsDirectories(false);
    panel->setDirectoryPath(kBrowseStart);
    if (panel->runModal() != NSModalResponseOK || panel->chosenPath().empty()) {
        return;
    }
    const std::string path = panel->chosenPath();
    // Lower-casing lets "Synth.VST" count as a vst bundle: it becomes format "vst2" with the name
    // "Synth". Vendor and classId keep their defaults, since only the path is known here.
    const std::string extension = lowered(pathExtension(path));
    DiscoveredIntelPlugin chosen;
    if (extension == "vst") {
        chosen.format = "vst2";
    } else if (extension == "component") {
        chosen.format = "au";
    } else {
        // Leaves before detachEditor is reached, so a wrong choice changes only the status line.
        setStatus(kNotABundleText, NSColor::systemRedColor());
        return;
    }
    chosen.name = lastComponentWithoutExtension(path);
    if (chosen.name.empty()) {
        chosen.name = "Plug-In";
    }
    chosen.path = path;
    loadPluginSelection(chosen);
}

// The object must stay alive through loadTarget, because open is read after it returns. A failed
// load doesn't bring the earlier editor back; it only puts the session's error in the status line.
void RackUIController::Impl::loadPluginSelection(const DiscoveredIntelPlugin& plugin) {
    char text[512];
    // snprintf cuts a very long name to fit the buffer; only this message is shortened, as the
    // load uses plugin.name itself.
    std::snprintf(text, sizeof text, "Launching %s via Rosetta 2\xE2\x80\xA6", plugin.name.c_str());
    setStatus(text, NSColor::systemBlueColor());
    // The old editor is taken down while its target is still the session's current one, before
    // loadTarget is asked for another.
    detachEditor();
    std::string error;
    const bool ok =
        session->loadTarget(plugin.format, plugin.path, plugin.classId, plugin.name, {}, &error);
    if (!open) {
        return; // the view was closed meanwhile
    }
    if (ok) {
        // A plug-in can load and still have no editor; attachHostedView then reports that in the
        // status line and returns to the picker.
        attachHostedView();
    } else {
        setStatus(error, NSColor::systemRedColor());
    }
}

} // namespace kelvarine
