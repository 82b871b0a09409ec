// Key equivalents: a key pressed in a window goes to the first enabled, visible button of
// the view tree whose key equivalent it is ("\r" for Return), as the window's
// performKeyEquivalent: does.
#pragma once

#include "platform/appkit/ns_view.h"

#include <string>

namespace kelvarine::cocoa {

// Test-facing: presses the key in the tree under root. True when a button took it.
bool performKeyEquivalent(NSView* root, const std::string& key);

} // namespace kelvarine::cocoa
