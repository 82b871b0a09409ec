// Finding the controls of a rack view as a person sees them: by kind, title or text, in the
// view tree under a root.
#pragma once

#include "platform/appkit/appkit.h"

#include <string>
#include <vector>

namespace kelvarine::test {

template <class T> void collectViews(cocoa::NSView* view, std::vector<T*>& out) {
    if (!view) {
        return;
    }
    if (auto* match = dynamic_cast<T*>(view)) {
        out.push_back(match);
    }
    for (const auto& sub : view->subviews()) {
        collectViews(sub.get(), out);
    }
}

template <class T> T* findView(cocoa::NSView* root) {
    std::vector<T*> all;
    collectViews(root, all);
    return all.empty() ? nullptr : all.front();
}

inline cocoa::NSButton* findButton(cocoa::NSView* root, const std::string& title) {
    std::vector<cocoa::NSButton*> all;
    collectViews(root, all);
    for (auto* b : all) {
        if (b->title() == title) {
            return b;
        }
    }
    return nullptr;
}

inline cocoa::NSTextField* findLabel(cocoa::NSView* root, const std::string& text) {
    std::vector<cocoa::NSTextField*> all;
    collectViews(root, all);
    for (auto* l : all) {
        if (l->stringValue() == text) {
            return l;
        }
    }
    return nullptr;
}

// Shown: neither it nor an ancestor is hidden.
inline bool isShown(cocoa::NSView* view) {
    return view && !view->isHiddenOrHasHiddenAncestor();
}

} // namespace kelvarine::test
