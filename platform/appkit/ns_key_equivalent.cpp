// Key equivalents.
#include "platform/appkit/ns_key_equivalent.h"

#include "platform/appkit/ns_control.h"

namespace kelvarine::cocoa {

// Searches depth first, a view before its subviews, and clicks the first enabled button with this
// key. A hidden view rules out its whole subtree, a disabled match lets the search go on, and an
// empty key is refused because buttons without a key equivalent hold an empty string.
bool performKeyEquivalent(NSView* root, const std::string& key) {
    if (!root || key.empty() || root->isHiddenOrHasHiddenAncestor()) {
        return false;
    }
    if (auto* button = dynamic_cast<NSButton*>(root)) {
        if (button->keyEquivalent() == key && button->isEnabled()) {
            button->performClick();
            return true;
        }
    }
    for (const auto& sub : root->subviews()) {
        if (performKeyEquivalent(sub.get(), key)) {
            return true;
        }
    }
    return false;
}

} // namespace kelvarine::cocoa
