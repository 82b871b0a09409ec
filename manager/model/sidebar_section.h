// The seven pages of the manager's window, in the sidebar's order.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kelvarine {

enum class SidebarSection { all, vst2, au, vst3, vault, locations, rack };

inline constexpr std::array<SidebarSection, 7> kAllSidebarSections = {
    SidebarSection::all,   SidebarSection::vst2,      SidebarSection::au,  SidebarSection::vst3,
    SidebarSection::vault, SidebarSection::locations, SidebarSection::rack};

// The section's title, which is also its value text and id ("All Plug-Ins", ...).
QString sidebarSectionTitle(SidebarSection section);
// The symbol shown before the title in the sidebar ("square.grid.2x2", ...).
QString sidebarSectionSymbol(SidebarSection section);
// The section whose title is exactly the text; none for any other text.
std::optional<SidebarSection> sidebarSectionFromTitle(const QString& title);

// "all", "vst2", "au", "vst3", "vault", "locations" or "rack": the views' name of a section.
QString sidebarSectionKey(SidebarSection section);
std::optional<SidebarSection> sidebarSectionFromKey(const QString& key);

} // namespace kelvarine
