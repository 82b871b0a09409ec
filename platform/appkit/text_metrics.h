// Text metrics of the model, which draws nothing: how much room a line of text takes in a
// font, so that labels and buttons have intrinsic sizes that layout can use. Every character
// (code point) advances by the font's average advance; a line is ceil(1.2 x point size) tall.
#pragma once

#include "platform/appkit/ns_control.h"

#include <string>

namespace kelvarine::cocoa {

// Average advance of one character: 0.6 x the point size for monospaced fonts, otherwise
// (0.52 + 0.12 x the weight, for weights above regular) x the point size.
CGFloat averageCharacterAdvance(const NSFont* font);
// Width (rounded up to a whole point) and height of one line of UTF-8 text.
NSSize lineSizeOfText(const std::string& text, const NSFont* font);

// Intrinsic sizes of the controls: a label is its line plus 2 points on either side; an
// editable text field has no intrinsic width and is its line plus 6 points tall; a rounded
// push button is 21 points tall and its title's width plus 14 points on either side.
inline constexpr CGFloat kLabelHorizontalInset = 2;
inline constexpr CGFloat kTextFieldVerticalInsets = 6;
inline constexpr CGFloat kPushButtonHeight = 21;
inline constexpr CGFloat kPushButtonHorizontalInset = 14;

} // namespace kelvarine::cocoa
