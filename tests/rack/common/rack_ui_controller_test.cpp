// The rack view in a stand-in DAW window: the picker with its texts, filter, search and table,
// browsing, loading from the picker into the real KelvarineHost, the hosted editor with its
// header and sizes, switching, unloading, a killed host offering its restart, and a state
// restored under an open view.
#include "platform/appkit/appkit.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/rack/support/rack_bundles.h"
#include "tests/rack/support/rack_view_probe.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kelvarine {
namespace {

using namespace cocoa;
namespace fx = fixtures::vst2;
using test::findButton;
using test::findLabel;
using test::findView;
using test::isShown;

using Size = std::pair<int32_t, int32_t>;

// The header shows a different subset of these on each face, as the tests below check: none for an
// empty slot, "Back to UI" and "Unload" on the picker while a plug-in is loaded, and the other
// three without "Back to UI" over a hosted editor. The texts must match the buttons' titles
// exactly, since findButton looks them up by title.
const char* const kHeaderButtons[] = {"Back to UI", "Bring Front", "Switch Plug-In", "Unload"};

// Member order matters here. C++ builds members from top to bottom and destroys them from bottom
// to top, so the view goes first, while the session it refers to and the window and size list its
// callback uses still exist. HOME is switched to the temporary folder before the rack bundle and
// the session are made.
class RackViewTest : public ::testing::Test {
protected:
    daw::DawDesktop desktop;
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path()};
    std::string rackBundle =
        test::makeRackBundle(home.path(), "Kelvarine FX.vst", test::hostExecutablePath());
    daw::DawWindow window;
    RackSession session{false, rackBundle};
    // Keeps every size the view asks for, in order. Tests read back() for the latest request,
    // compare the whole list to prove that exactly one was made, or compare the count to prove
    // that none was. It must stay above the view, whose callback appends to it.
    std::vector<Size> sizes;
    RackUIController view{session, [this](int32_t w, int32_t h) {
                              sizes.emplace_back(w, h);
                              window.resizeEditorArea(w, h); // as the DAW fits its window
                          }};

    // The panel's responder is static and the tests' lambdas capture their own locals by
    // reference. Leaving one set would hand the next test a callback into variables that no longer
    // exist.
    void TearDown() override { NSOpenPanel::setTestResponder({}); }

    NSView* root() { return view.rootView(); }
    // This and the other finders search the view tree afresh on each call, so no test holds on to
    // a control across a change of face.
    NSTableView* table() { return findView<NSTableView>(root()); }
    NSSearchField* search() { return findView<NSSearchField>(root()); }
    NSSegmentedControl* formats() { return findView<NSSegmentedControl>(root()); }
    // Works while the picker is hidden behind a hosted editor too, because findButton also returns
    // buttons that are not shown. The button must exist in the tree, as its superview is the
    // starting point.
    NSTextField* status() {
        // The picker's status line: the label beside "Load Plug-In".
        NSButton* load = findButton(root(), "Load Plug-In");
        std::vector<NSTextField*> labels;
        test::collectViews(load->superview(), labels);
        for (NSTextField* l : labels) {
            // Being editable rules out the search field, which is a text field as well. The
            // superview test keeps only direct neighbours of the button and drops labels nested
            // deeper.
            if (!l->isEditable() && l->superview() == load->superview()) {
                return l;
            }
        }
        // Reached when no label sits beside the button. PickerOfAnEmptySlot asserts against this
        // before it reads the text.
        return nullptr;
    }
    std::string cell(NSInteger column, NSInteger row) {
        auto v = table()->viewAtColumn(column, row);
        auto* label = dynamic_cast<NSTextField*>(v.get());
        return label ? label->stringValue() : "<none>";
    }
    // Call this before view.open() or follow it with a Rescan: the table lists what the last scan
    // found.
    std::string installFixture(const char* bundle) {
        const std::string to = userVst2Folder() + "/" + bundle;
        test::copyTree(test::fixturePath(bundle), to);
        return to;
    }
    // Cancelling first empties the field, so the new text replaces the former query instead of
    // being added to it.
    static void typeInto(NSSearchField* field, const std::string& text) {
        field->clickCancel();
        field->typeText(text);
    }
    // Double-clicks the first row whose name matches exactly. True means only that the row was
    // found and clicked; whether the load succeeded has to be read from the session or the status
    // line.
    bool loadRow(const std::string& name) {
        for (NSInteger r = 0; r < table()->numberOfRows(); ++r) {
            if (cell(1, r) == name) {
                table()->doubleClickRow(r);
                return true;
            }
        }
        return false;
    }
};

// Pins down the picker's look and layout at its fixed 680 x 460. Frames have their origin at the
// bottom left, so the header lies at the highest y and the button row near y = 12.
TEST_F(RackViewTest, PickerOfAnEmptySlot) {
    NSView* r = static_cast<NSView*>(view.open(window.parentView()));
    ASSERT_EQ(r, root());
    EXPECT_EQ(r->superview(), window.editorArea());
    // Comparing the whole list also proves that opening asks for its size once, with no
    // intermediate request.
    EXPECT_EQ(sizes, (std::vector<Size>{{680, 460}}));
    EXPECT_EQ(r->frame().size, NSMakeSize(680, 460));
    // rfind from position 0 can match only at the start, which makes this a prefix test. What
    // follows "0x" in the class name is left unchecked.
    EXPECT_EQ(std::string(object_getClassName(r)).rfind("KLRackRootView_0x", 0), 0u);
    EXPECT_EQ(r->appearanceName(), NSAppearanceNameDarkAqua);
    EXPECT_TRUE(sameColor(r->layerBackgroundColor(),
                          NSColor::colorWithSRGBRed(0.095, 0.105, 0.125, 1).get()));

    // Header of an empty slot: badge and title, no buttons.
    NSTextField* badge = findLabel(r, "RACK");
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->font()->isMonospaced());
    EXPECT_EQ(badge->alignment(), NSTextAlignmentCenter);
    EXPECT_EQ(badge->layerCornerRadius(), 4);
    EXPECT_EQ(badge->layerBackgroundColor()->alpha(), 0.8);
    ASSERT_TRUE(findLabel(r, "Kelvarine Rack  \xE2\x80\xA2  Select an Intel VST2 or AU"));
    for (const char* title : kHeaderButtons) {
        ASSERT_TRUE(findButton(r, title)) << title;
        EXPECT_FALSE(isShown(findButton(r, title))) << title;
    }
    NSView* header = badge->superview();
    // The header is 38 high and touches the top edge: 460 - 38 = 422.
    EXPECT_EQ(header->frame(), NSMakeRect(0, 422, 680, 38));
    EXPECT_GE(badge->frame().origin.x, 12);

    // The picker's controls.
    NSSegmentedControl* seg = formats();
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->segmentCount(), 3);
    EXPECT_EQ(seg->labelForSegment(0), "All Formats");
    EXPECT_EQ(seg->labelForSegment(1), "Intel VST2");
    EXPECT_EQ(seg->labelForSegment(2), "Intel AU");
    EXPECT_EQ(seg->selectedSegment(), 0);
    EXPECT_EQ(seg->trackingMode(), NSSegmentSwitchTrackingSelectOne);
    ASSERT_TRUE(search());
    EXPECT_EQ(search()->placeholderString(), "Search Intel plugins\xE2\x80\xA6");
    EXPECT_TRUE(search()->sendsSearchStringImmediately());
    for (const char* title : {"Rescan", "Browse\xE2\x80\xA6", "Load Plug-In"}) {
        NSButton* b = findButton(r, title);
        ASSERT_TRUE(b) << title;
        EXPECT_TRUE(isShown(b)) << title;
        EXPECT_EQ(b->controlSize(), NSControlSizeSmall) << title;
        EXPECT_EQ(b->font()->pointSize(), 11.5) << title;
        EXPECT_EQ(b->font()->weight(), NSFontWeightMedium) << title;
    }
    NSButton* load = findButton(r, "Load Plug-In");
    // Return triggers this button through its key equivalent;
    // ReturnLoadsTheSelectionAndTheHostedEditorTakesItsSize relies on it.
    EXPECT_EQ(load->keyEquivalent(), "\r");
    EXPECT_TRUE(
        sameColor(load->bezelColor(), NSColor::colorWithSRGBRed(0.23, 0.55, 0.98, 1).get()));
    EXPECT_EQ(findButton(r, "Rescan")->keyEquivalent(), "");
    EXPECT_FALSE(load->isEnabled()); // nothing to load
    EXPECT_EQ(load->frame().origin.y, 12);
    // The right edge keeps a margin of 14, so it lies at x = 666 whatever width the title gives
    // the button.
    EXPECT_EQ(load->frame().origin.x + load->frame().size.width, 680 - 14);

    NSTableView* t = table();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rowHeight(), 28);
    EXPECT_EQ(t->intercellSpacing(), NSMakeSize(8, 2));
    EXPECT_TRUE(t->usesAlternatingRowBackgroundColors());
    EXPECT_EQ(std::string(sel_getName(t->doubleAction())), "onLoad:");
    const std::vector<std::tuple<std::string, std::string, CGFloat>> columns = {
        {"format", "Format", 56},
        {"name", "Plug-In", 250},
        {"vendor", "Vendor / Developer", 180},
        {"source", "Source", 130}};
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(t->tableColumns().size(), columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(t->tableColumns()[i]->identifier(), std::get<0>(columns[i]));
        EXPECT_EQ(t->tableColumns()[i]->title(), std::get<1>(columns[i]));
        EXPECT_EQ(t->tableColumns()[i]->width(), std::get<2>(columns[i]));
    }
    auto* scroll = dynamic_cast<NSScrollView*>(t->superview());
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->hasVerticalScroller());
    EXPECT_EQ(scroll->layerCornerRadius(), 8);
    EXPECT_EQ(scroll->layerBorderWidth(), 1);
    EXPECT_EQ(scroll->frame().origin.x, 14);
    // The list starts above the button row: 12 of margin, the button's own height, then a gap of
    // 12.
    EXPECT_EQ(scroll->frame().origin.y, 12 + load->frame().size.height + 12);

    ASSERT_TRUE(status());
    EXPECT_EQ(status()->stringValue(), "0 of 0 Intel x86_64 plugins");
    EXPECT_EQ(status()->textColor()->name(), "secondaryLabelColor");
    EXPECT_EQ(status()->font()->pointSize(), 11.5);
}

// Sets up 12 plug-ins, nine VST2 (Alpha in the vault, Acmetone and seven more) and three AU. The
// counts below follow from that split, so adding a bundle here changes most of them.
TEST_F(RackViewTest, FilterSearchAndTable) {
    // The vendor is searched through the bundle identifier: "com.acme.alpha" is what lets Alpha
    // meet the query "ACME", though its name does not contain it.
    auto vst = [&](const std::string& name, const std::string& id, bool vault = false) {
        test::TestBundle b;
        b.bundleIdentifier = id;
        test::writeTestBundle((vault ? vaultVst2Folder() : userVst2Folder()) + "/" + name + ".vst",
                              b);
    };
    // An AU's name carries its vendor before the colon. "Acme: Lambda" ends up as "Lambda" in the
    // name column and "Acme" in the vendor column. Each call passes its own subtype, so the three
    // stay separate components.
    auto au = [&](const std::string& file, const std::string& name, const std::string& sub) {
        test::TestBundle b;
        b.components = {test::AuPlistEntry{.subtype = "<string>" + sub + "</string>",
                                           .name = "<string>" + name + "</string>"}};
        test::writeTestBundle(userComponentsFolder() + "/" + file + ".component", b);
    };
    vst("Alpha", "com.acme.alpha", true);
    vst("Acmetone", "com.zeta.tone");
    for (const char* n : {"Beta", "Gamma", "Delta", "Epsilon", "Eta", "Theta", "Iota"}) {
        vst(n, std::string("com.zeta.") + n);
    }
    au("Lambda", "Acme: Lambda", "Lam1");
    au("Mu", "Other: Mu", "Mu01");
    au("Nu", "Other: Nu", "Nu01");
    view.open(window.parentView());
    EXPECT_EQ(status()->stringValue(), "12 of 12 Intel x86_64 plugins");
    EXPECT_EQ(table()->numberOfRows(), 12);
    // The first row is selected without a click, which is why "Load Plug-In" is enabled at once.
    EXPECT_EQ(table()->selectedRow(), 0);
    EXPECT_TRUE(findButton(root(), "Load Plug-In")->isEnabled());

    // Typing filters on every keystroke; the query meets name, vendor or format, any case.
    const size_t reloads = table()->reloadCount();
    search()->typeText("ACME");
    // Four letters give four reloads, one for each keystroke.
    EXPECT_EQ(table()->reloadCount(), reloads + 4);
    // Acmetone meets the query by its name, Alpha and Lambda by their vendor. The rows come in
    // order of name, not of format or folder.
    EXPECT_EQ(table()->numberOfRows(), 3);
    EXPECT_EQ(status()->stringValue(), "3 of 12 Intel x86_64 plugins");
    EXPECT_EQ(cell(1, 0), "Acmetone");
    EXPECT_EQ(cell(1, 1), "Alpha");
    EXPECT_EQ(cell(1, 2), "Lambda");
    // A query may span the name and the vendor.
    typeInto(search(), "alpha acme");
    // Only Alpha has its name followed by this vendor; Acmetone and Lambda contain just one of the
    // two words.
    EXPECT_EQ(table()->numberOfRows(), 1);

    // The cells of one row.
    typeInto(search(), "lambda");
    ASSERT_EQ(table()->numberOfRows(), 1);
    auto format = table()->viewAtColumn(0, 0);
    auto* f = dynamic_cast<NSTextField*>(format.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->stringValue(), "AU");
    EXPECT_EQ(f->textColor()->name(), "systemPurpleColor");
    EXPECT_TRUE(f->font()->isMonospaced());
    EXPECT_EQ(f->font()->pointSize(), 10.5);
    EXPECT_EQ(cell(2, 0), "Acme");
    EXPECT_EQ(cell(3, 0), "System (x86_64)");
    auto name = table()->viewAtColumn(1, 0);
    EXPECT_EQ(dynamic_cast<NSTextField*>(name.get())->font()->weight(), NSFontWeightSemibold);
    EXPECT_EQ(dynamic_cast<NSTextField*>(name.get())->lineBreakMode(), NSLineBreakByTruncatingTail);
    typeInto(search(), "alpha");
    EXPECT_EQ(cell(0, 0), "VST2");
    auto source = table()->viewAtColumn(3, 0);
    EXPECT_EQ(dynamic_cast<NSTextField*>(source.get())->stringValue(), "Vault (x86_64)");
    EXPECT_EQ(dynamic_cast<NSTextField*>(source.get())->textColor()->name(), "systemGreenColor");
    EXPECT_FALSE(table()->viewAtColumn(1, 1)); // outside the shown list

    // "Intel AU" with a query only VST 2 records meet: nothing to load.
    formats()->clickSegment(2);
    // The query is still "alpha" from above, and the format filter and the search apply together,
    // so no AU is left.
    EXPECT_EQ(table()->numberOfRows(), 0);
    EXPECT_FALSE(findButton(root(), "Load Plug-In")->isEnabled());
    EXPECT_EQ(status()->stringValue(), "0 of 12 Intel x86_64 plugins");
    search()->clickCancel();
    // Cancelling clears the query but leaves the format on "Intel AU", which brings back the three
    // components.
    EXPECT_EQ(table()->numberOfRows(), 3);
    formats()->clickSegment(1);
    EXPECT_EQ(table()->numberOfRows(), 9);
    EXPECT_TRUE(findButton(root(), "Load Plug-In")->isEnabled());

    // Rescan picks up what was installed meanwhile.
    vst("Kappa", "com.zeta.kappa");
    EXPECT_TRUE(window.clickButton("Rescan"));
    // The rescan keeps the chosen format: nine VST2 and Kappa make 10 shown, while the total of 13
    // also counts the three AUs.
    EXPECT_EQ(table()->numberOfRows(), 10);
    EXPECT_EQ(status()->stringValue(), "10 of 13 Intel x86_64 plugins");
}

// The search has to compare text after folding case and composing accents, not byte by byte. The
// names in the table keep their own spelling.
TEST_F(RackViewTest, SearchFoldsUnicodeCase) {
    test::TestBundle b;
    b.components = {test::AuPlistEntry{.name = "<string>Acme: \xC3\x89mulator</string>"}};
    test::writeTestBundle(userComponentsFolder() + "/Emu.component", b);
    // File names as some file systems keep them: the accent a letter of its own.
    test::writeTestBundle(userVst2Folder() + "/E\xCC\x81"
                                             "cho.vst",
                          {});
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: "\x9Fe" would be read as one escape. The "c" of "cho" above needs the same split.
    test::writeTestBundle(userVst2Folder() + "/Stra\xC3\x9F"
                                             "e.vst",
                          {});
    view.open(window.parentView());
    ASSERT_EQ(table()->numberOfRows(), 3);
    const std::pair<const char*, const char*> cases[] = {
        {"\xC3\xA9mul", "\xC3\x89mulator"}, // lower-case query, capital in the name
        {"\xC3\x89"
         "CHO",
         "E\xCC\x81"
         "cho"}, // composed query, decomposed name
        {"STRASSE", "Stra\xC3\x9F"
                    "e"},
    };
    for (const auto& [query, name] : cases) {
        typeInto(search(), query);
        ASSERT_EQ(table()->numberOfRows(), 1) << query;
        // Compares bytes, so it also proves that folding is used for matching only. The decomposed
        // name is still shown decomposed when a composed query found it.
        EXPECT_EQ(cell(1, 0), name) << query;
        EXPECT_EQ(status()->stringValue(), "1 of 3 Intel x86_64 plugins") << query;
    }
}

// A scan that stops at its depth limit must say so, name the folder if there is one and give a
// count if there are several, and drop the remark once a later scan is complete.
TEST_F(RackViewTest, AFolderScanCutShortIsSaidUnderTheList) {
    // Custom folders nested deeper than a walk enters.
    auto deepFolder = [&](const std::string& root) {
        std::string deep = root;
        // The loop runs from 0 up to and including kMaxScanDepth, so it nests one folder more than
        // the limit. With a limit of 3 it would make d0/d1/d2/d3.
        for (int i = 0; i <= kMaxScanDepth; ++i) {
            deep += "/d" + std::to_string(i);
        }
        test::makeDirs(deep);
        return deep;
    };
    const std::string first = home.file("Deep One"), second = home.file("Deep Two");
    deepFolder(first);
    deepFolder(second);
    // Lies directly in the first folder, so it is found although the scan below it is cut short.
    // That accounts for the "1 of 1" in the texts.
    test::writeTestBundle(first + "/Shallow.vst", {});
    // Rewrites the whole config file, so each call replaces the former list of folders. Paths go
    // into the JSON unescaped and must not contain quotes or backslashes.
    auto useFolders = [&](const std::vector<std::string>& folders) {
        std::string list;
        for (const std::string& f : folders) {
            // The comma goes in front of each entry but the first. Two folders give
            // {"path":"A"},{"path":"B"}, and an empty list leaves customDirs as [].
            list += std::string(list.empty() ? "" : ",") + R"({"path":")" + f + R"("})";
        }
        test::makeDirs(home.file("Library/Application Support/Kelvarine"));
        test::writeFileText(rackConfigPath(), R"({"customDirs":[)" + list + "]}");
    };
    useFolders({first});
    view.open(window.parentView());
    EXPECT_EQ(status()->stringValue(),
              "1 of 1 Intel x86_64 plugins (scan of " + first + " cut short)");
    EXPECT_EQ(status()->textColor()->name(), "secondaryLabelColor");
    useFolders({first, second});
    // The view stays open, so this also shows that a rescan reads the config file again.
    EXPECT_TRUE(window.clickButton("Rescan"));
    EXPECT_EQ(status()->stringValue(), "1 of 1 Intel x86_64 plugins (scan of 2 folders cut short)");
    search()->typeText("none");
    // Filtering rebuilds the count but keeps the remark, which belongs to the last scan and not to
    // the query.
    EXPECT_EQ(status()->stringValue(), "0 of 1 Intel x86_64 plugins (scan of 2 folders cut short)");
    useFolders({});
    EXPECT_TRUE(window.clickButton("Rescan"));
    // The total falls to 0 because the folder holding Shallow.vst is no longer listed. The query
    // "none" is still in the field.
    EXPECT_EQ(status()->stringValue(), "0 of 0 Intel x86_64 plugins");
}

// Follows one plug-in through the faces of the view: picker, hosted editor, picker with the
// plug-in still loaded, editor again, and the empty slot after unloading.
TEST_F(RackViewTest, ReturnLoadsTheSelectionAndTheHostedEditorTakesItsSize) {
    installFixture(fx::kGainBundle);
    view.open(window.parentView());
    ASSERT_EQ(table()->numberOfRows(), 1);
    EXPECT_TRUE(performKeyEquivalent(window.editorArea(), "\r")); // Return
    ASSERT_TRUE(session.isLoaded());
    // The load has succeeded, yet the launch text stays in the status line, which is now hidden
    // with the picker. It can be seen again after "Switch Plug-In".
    EXPECT_EQ(status()->stringValue(), "Launching KLGainVst2 via Rosetta 2\xE2\x80\xA6");
    EXPECT_EQ(status()->textColor()->name(), "systemBlueColor");

    // The hosted face: 400 x 300 editor, view 580 x 338, editor centred in the content area.
    EXPECT_EQ(sizes.back(), Size(580, 338));
    // The editor is 400 wide, but the view never gets narrower than 580 here. The height is the
    // editor's 300 plus the header's 38.
    EXPECT_EQ(view.width(), 580);
    EXPECT_EQ(view.height(), 338);
    NSButton* show = findButton(root(), "Show Bridged UI");
    ASSERT_TRUE(show);
    EXPECT_TRUE(isShown(show));
    // Two steps up from the button lead to the view that stands for the hosted editor. It keeps
    // its identity across the resizes below, so the pointer is reused.
    NSView* hosted = show->superview()->superview();
    // Centred: (580 - 400) / 2 = 90 on each side.
    EXPECT_EQ(hosted->frame(), NSMakeRect(90, 0, 400, 300));
    EXPECT_FALSE(isShown(findButton(root(), "Load Plug-In")));
    ASSERT_TRUE(findLabel(root(), "VST2"));
    ASSERT_TRUE(findLabel(root(), "KLGainVst2  \xE2\x80\xA2  Rosetta x86_64"));
    EXPECT_EQ(findLabel(root(), "VST2")->layerBackgroundColor()->name(), "systemBlueColor");
    EXPECT_EQ(findLabel(root(), "VST2")->layerBackgroundColor()->alpha(), 0.85);
    EXPECT_FALSE(isShown(findButton(root(), "Back to UI")));
    for (const char* title : {"Bring Front", "Switch Plug-In", "Unload"}) {
        EXPECT_TRUE(isShown(findButton(root(), title))) << title;
    }
    EXPECT_TRUE(window.clickButton("Bring Front"));

    // The host's editor changes size.
    view.handleRemoteResize(300, 200);
    EXPECT_EQ(sizes.back(), Size(580, 238));
    // The view stays at 580, so the narrower editor moves in: (580 - 300) / 2 = 140.
    EXPECT_EQ(hosted->frame(), NSMakeRect(140, 0, 300, 200));
    view.handleRemoteResize(900, 600);
    // Wider than 580, so the view follows the editor: 900 across and 600 + 38 = 638 high.
    EXPECT_EQ(sizes.back(), Size(900, 638));
    view.handleRemoteResize(40, 30);
    // The height is raised from 30 to 80 before the header is added: 80 + 38 = 118. The minimum
    // width of 100 does not show, since 580 is larger.
    EXPECT_EQ(sizes.back(), Size(580, 118)); // at least 100 x 80

    // Switch: the picker, with the plug-in still loaded and playing.
    EXPECT_TRUE(window.clickButton("Switch Plug-In"));
    EXPECT_EQ(sizes.back(), Size(680, 460));
    EXPECT_TRUE(session.isLoaded());
    EXPECT_TRUE(isShown(findButton(root(), "Back to UI")));
    EXPECT_TRUE(isShown(findButton(root(), "Unload")));
    EXPECT_FALSE(isShown(findButton(root(), "Switch Plug-In")));
    EXPECT_EQ(status()->stringValue(), "Launching KLGainVst2 via Rosetta 2\xE2\x80\xA6");
    const size_t before = sizes.size();
    view.handleRemoteResize(500, 500); // ignored while the picker shows
    // Comparing the count and not the last size catches any request made while the picker shows.
    EXPECT_EQ(sizes.size(), before);
    EXPECT_TRUE(window.clickButton("Back to UI"));
    // The resizes above were calls made by this test, so the host itself still has its 400 x 300
    // editor. Neither the last 40 x 30 nor the ignored 500 x 500 may come back here.
    EXPECT_EQ(sizes.back(), Size(580, 338)); // the host's current size again

    // Unload: the picker of an empty slot.
    const pid_t host = session.hostPid();
    EXPECT_TRUE(window.clickButton("Unload"));
    EXPECT_FALSE(session.isLoaded());
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that has
    // not been waited for would still answer 0, so this also demands that unloading reaps the
    // host.
    EXPECT_NE(::kill(host, 0), 0); // the host is gone
    EXPECT_EQ(sizes.back(), Size(680, 460));
    ASSERT_TRUE(findLabel(root(), "RACK"));
    for (const char* title : kHeaderButtons) {
        EXPECT_FALSE(isShown(findButton(root(), title))) << title;
    }
    search()->typeText("gain"); // the count returns with the next filter
    EXPECT_EQ(status()->stringValue(), "1 of 1 Intel x86_64 plugins");
}

// Covers loads that end with a red status: a plug-in without an editor, which nevertheless stays
// loaded, and a browsed folder of the wrong kind, which leaves the current plug-in in place.
TEST_F(RackViewTest, DoubleClickLoadsAndFailuresShowInRed) {
    installFixture(fx::kToneBundle); // no editor
    view.open(window.parentView());
    ASSERT_TRUE(loadRow("KLToneVst2"));
    EXPECT_TRUE(session.isLoaded());
    EXPECT_TRUE(session.isAudioReady());
    EXPECT_EQ(status()->stringValue(), "Plugin loaded (audio active), no Cocoa editor reported");
    EXPECT_EQ(status()->textColor()->name(), "systemRedColor");
    EXPECT_TRUE(isShown(findButton(root(), "Unload")));
    // With no editor to show, the view stays on the picker at its own size, now with "Unload" in
    // the header.
    EXPECT_EQ(sizes.back(), Size(680, 460));

    // Browsing: a folder that is no .vst or .component bundle.
    test::makeDirs(home.file("Picked/Thing.vst3"));
    std::string seenTitle, seenFolder;
    // Each flag starts as the opposite of what is expected below, so the checks fail if the panel
    // never opens.
    bool files = false, folders = false, multiple = true, packages = true;
    // Stands in for the user's choice: it records how the panel was set up and returns the picked
    // path.
    NSOpenPanel::setTestResponder([&](const NSOpenPanel& p) -> std::optional<std::string> {
        seenTitle = p.title();
        seenFolder = p.directoryPath();
        files = p.canChooseFiles();
        folders = p.canChooseDirectories();
        multiple = p.allowsMultipleSelection();
        packages = p.treatsFilePackagesAsDirectories();
        return home.file("Picked/Thing.vst3");
    });
    EXPECT_TRUE(window.clickButton("Browse\xE2\x80\xA6"));
    EXPECT_EQ(seenTitle, "Select Intel x86_64 VST2 (.vst) or Audio Unit (.component)");
    EXPECT_EQ(seenFolder, "/Library/Audio/Plug-Ins");
    EXPECT_TRUE(files);
    EXPECT_TRUE(folders);
    EXPECT_FALSE(multiple);
    EXPECT_FALSE(packages);
    EXPECT_EQ(status()->stringValue(), "Please select a .vst (VST2) or .component (AU) bundle");
    EXPECT_EQ(status()->textColor()->name(), "systemRedColor");
    // The rejected pick must not unload or replace what is already hosted.
    EXPECT_EQ(session.hostedName(), "KLToneVst2"); // nothing loaded

    // Browsing to a bundle loads it under its file name.
    const std::string picked = home.file("Picked/My Gain.vst");
    test::copyTree(test::fixturePath(fx::kGainBundle), picked);
    // Writes a plist based on the fixture's name into a bundle whose file is called "My Gain", so
    // the name check below can tell which of the two the rack uses.
    test::writeFileText(picked + "/Contents/Info.plist",
                        test::infoPlistText(fx::kGainName, test::TestBundle{}));
    NSOpenPanel::setTestResponder(
        [&](const NSOpenPanel&) -> std::optional<std::string> { return picked; });
    EXPECT_TRUE(window.clickButton("Browse\xE2\x80\xA6"));
    // KLToneVst2 was still loaded, so this also covers replacing one plug-in by another without
    // unloading first.
    EXPECT_EQ(session.hostedPath(), picked);
    EXPECT_EQ(session.hostedName(), "My Gain");
    EXPECT_EQ(sizes.back(), Size(580, 338));
}

// A rack bundle without a host makes the load fail inside the session. The view must show the
// session's own message and stay on the picker.
TEST_F(RackViewTest, ALoadWithoutHostShowsTheSessionsText) {
    RackSession bare(false, test::makeRackBundle(home.path(), "Bare.vst", ""));
    // Built without a size callback, so opening and loading must also work when nobody listens for
    // sizes.
    RackUIController bareView(bare, nullptr);
    installFixture(fx::kGainBundle);
    NSView* r = bareView.open(window.parentView());
    auto* t = findView<NSTableView>(r);
    ASSERT_EQ(t->numberOfRows(), 1);
    t->doubleClickRow(0);
    EXPECT_FALSE(bare.isLoaded());
    EXPECT_TRUE(findLabel(r, "KelvarineHost.app not found"));
    EXPECT_EQ(findLabel(r, "KelvarineHost.app not found")->textColor()->name(), "systemRedColor");
    EXPECT_TRUE(isShown(findButton(r, "Load Plug-In")));
}

TEST_F(RackViewTest, AKilledHostOffersItsRestart) {
    installFixture(fx::kGainBundle);
    view.open(window.parentView());
    ASSERT_TRUE(loadRow("KLGainVst2"));
    ASSERT_TRUE(session.isAudioReady());
    // Taken before the kill, as the reference for the comparison after the restart.
    const auto before = session.saveEnvelope();
    const pid_t host = session.hostPid();
    ASSERT_TRUE(daw::DawDesktop::killProcess(host));
    // The session learns of the host's death through work on the main queue, so the test has to
    // run that queue until the crash is reported.
    ASSERT_TRUE(desktop.runMainQueueUntil([&] { return session.isCrashed(); }));
    ASSERT_TRUE(findLabel(root(), kRackHostGoneText));
    EXPECT_TRUE(isShown(findButton(root(), "Restart Plugin")));
    EXPECT_TRUE(window.clickButton("Restart Plugin"));
    EXPECT_TRUE(session.isAudioReady());
    // A new process id proves that a fresh host was started and that the old one was not merely
    // reported as ready.
    EXPECT_NE(session.hostPid(), host);
    EXPECT_FALSE(findLabel(root(), kRackHostGoneText));
    EXPECT_EQ(session.saveEnvelope(), before); // the same plug-in with the same state
    EXPECT_EQ(sizes.back(), Size(580, 338));
}

TEST_F(RackViewTest, StateRestoredUnderAnOpenView) {
    installFixture(fx::kGainBundle);
    std::vector<uint8_t> loaded;
    {
        // The inner scope destroys this session before its state is used. Only the bytes of the
        // envelope live on, so the restore below depends on nothing from it.
        RackSession other(false, rackBundle);
        ASSERT_TRUE(
            other.loadTarget("vst2", userVst2Folder() + "/" + fx::kGainBundle, "", "Gain", {}));
        loaded = other.saveEnvelope();
    }
    // Opening with a plug-in loaded goes straight to its editor.
    ASSERT_TRUE(session.loadEnvelope(loaded));
    view.open(window.parentView());
    // The only request is the editor's size: the view must not pass through the 680 x 460 picker
    // on its way.
    EXPECT_EQ(sizes, (std::vector<Size>{{580, 338}}));
    // An empty state: the picker at 680 x 460.
    RackSession empty(false, rackBundle);
    ASSERT_TRUE(session.loadEnvelope(empty.saveEnvelope()));
    // Here the session's state is replaced first and the view is told afterwards. The refresh
    // reads the session, so the order of the two calls matters.
    view.refreshForExternalStateChange();
    EXPECT_EQ(sizes.back(), Size(680, 460));
    ASSERT_TRUE(findLabel(root(), "RACK"));
    // A state with a plug-in re-attaches its editor.
    ASSERT_TRUE(session.loadEnvelope(loaded));
    view.refreshForExternalStateChange();
    EXPECT_EQ(sizes.back(), Size(580, 338));
    // The title shows "Gain", the name handed to loadTarget above, which proves that the envelope
    // carries it.
    EXPECT_TRUE(findLabel(root(), "Gain  \xE2\x80\xA2  Rosetta x86_64"));
    view.close();
    EXPECT_FALSE(view.isOpen());
    // Closing takes the root view out of the DAW's window; the session and its host are left
    // alone.
    EXPECT_EQ(window.editorArea()->subviews().size(), 0u);
    EXPECT_TRUE(session.isLoaded()); // the plug-in keeps playing
}

// The views of two racks use the same Objective-C class, so what a control does must be tied to
// its own view and closing one view must leave the class usable for the other.
TEST_F(RackViewTest, TwoRacksShareClassesButNotState) {
    daw::DawWindow second;
    RackSession otherSession(true, rackBundle);
    RackUIController otherView(otherSession, nullptr);
    NSView* a = view.open(window.parentView());
    NSView* b = otherView.open(second.parentView());
    // Compares the class objects themselves, not just their names.
    EXPECT_EQ(object_getClass(a), object_getClass(b));
    formats()->clickSegment(2);
    // The click went to the first view only; the second keeps its initial segment.
    EXPECT_EQ(findView<NSSegmentedControl>(b)->selectedSegment(), 0);
    view.close();
    findView<NSSegmentedControl>(b)->clickSegment(1); // the other view still answers
    EXPECT_EQ(findView<NSSegmentedControl>(b)->selectedSegment(), 1);
}

} // namespace
} // namespace kelvarine
