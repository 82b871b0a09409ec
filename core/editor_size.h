// The editor sizes both ends agree on: the smallest size a host reports, the largest side a
// plug-in side takes, the size asked of an editor that names none, and the size of a window or
// dock that is given too small a one.
#pragma once

#include <cstdint>

namespace kelvarine {

// The smallest editor size the hosts report (REQ_VIEW_CREATE, REQ_VIEW_ATTACH): a plug-in's
// smaller editor is reported at this size.
inline constexpr int32_t kMinEditorWidth = 100;
inline constexpr int32_t kMinEditorHeight = 80;

// The largest side of an editor a plug-in side takes from its host (a VST 2 editor rectangle
// holds 16-bit sides).
inline constexpr int32_t kMaxEditorSide = 32767;

// The size of an editor that reports none (a VST 2 editor without a rectangle, an Audio Unit
// view asked for its preferred size, a view a host reports smaller than kMinCreateSide).
inline constexpr int32_t kDefaultEditorWidth = 600;
inline constexpr int32_t kDefaultEditorHeight = 400;

// A host window asked for a side below kMinCreateSide, and a dock given a width below
// kMinEditorWidth or a height below kMinEditorHeight, takes this size instead.
inline constexpr int32_t kMinCreateSide = 50;
inline constexpr int32_t kFallbackWindowWidth = 400;
inline constexpr int32_t kFallbackWindowHeight = 300;

// A REQ_VIEW_SYNC_RECT rectangle with a side below this neither moves nor sizes the host's
// window and view (it still shows, raises and levels them).
inline constexpr double kMinSyncSide = 10;

} // namespace kelvarine
