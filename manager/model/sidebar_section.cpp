/*
 * Keeps the fixed wording of the sidebar in one switch and converts between a section and its
 * texts. textOf() picks the three texts, the getters copy one of them into a QString, and the
 * reverse lookups go through kAllSidebarSections and compare with what the getters return. Both
 * directions read the same literals, so a changed key or title needs no second edit for its
 * lookup.
 */
#include "manager/model/sidebar_section.h"

namespace kelvarine {
namespace {

struct SectionText {
    const char16_t* key;
    const char16_t* title;
    const char16_t* symbol;
};

SectionText textOf(SidebarSection section) {
    switch (section) {
    case SidebarSection::all:
        return {u"all", u"All Plug-Ins", u"square.grid.2x2"};
    case SidebarSection::vst2:
        return {u"vst2", u"VST2 Plug-Ins", u"waveform.badge.magnifyingglass"};
    case SidebarSection::au:
        return {u"au", u"Audio Units", u"dial.medium"};
    case SidebarSection::vst3:
        return {u"vst3", u"VST3 Plug-Ins", u"puzzlepiece.extension"};
    case SidebarSection::vault:
        return {u"vault", u"Vault & Restore", u"externaldrive.badge.timemachine"};
    case SidebarSection::locations:
        return {u"locations", u"Plug-In Locations", u"folder.badge.gearshape"};
    case SidebarSection::rack:
        return {u"rack", u"DAW Rack Plug-Ins", u"rectangle.stack.badge.plus"};
    }
    // Reached only for a value that is none of the enumerators. Without a default label, compilers
    // can warn when a new enumerator has no case.
    return {u"", u"", u""};
}

} // namespace

QString sidebarSectionTitle(SidebarSection section) {
    return QString::fromUtf16(textOf(section).title);
}

QString sidebarSectionSymbol(SidebarSection section) {
    return QString::fromUtf16(textOf(section).symbol);
}

QString sidebarSectionKey(SidebarSection section) {
    return QString::fromUtf16(textOf(section).key);
}

std::optional<SidebarSection> sidebarSectionFromTitle(const QString& title) {
    for (auto section : kAllSidebarSections) {
        if (title == sidebarSectionTitle(section)) {
            return section;
        }
    }
    return std::nullopt;
}

std::optional<SidebarSection> sidebarSectionFromKey(const QString& key) {
    // A section left out of the array would not be found here. The comparison is exact, including
    // case.
    for (auto section : kAllSidebarSections) {
        if (key == sidebarSectionKey(section)) {
            return section;
        }
    }
    return std::nullopt;
}

} // namespace kelvarine
