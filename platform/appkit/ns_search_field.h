// NSSearchField: a text field whose action carries the search text, sent on every keystroke
// when it sends its search string immediately, else when typing pauses or Return is pressed.
#pragma once

#include "platform/appkit/ns_control.h"

#include <string>

namespace kelvarine::cocoa {

class NSSearchField : public NSTextField {
public:
    static Class classObject();
    // [[NSSearchField alloc] initWithFrame:]: editable, bezeled, empty.
    static Ref<NSSearchField> make(NSRect frame);

    bool sendsSearchStringImmediately() const { return sendsImmediately_; }
    void setSendsSearchStringImmediately(bool on) { sendsImmediately_ = on; }
    bool sendsWholeSearchString() const { return sendsWhole_; }
    void setSendsWholeSearchString(bool on) { sendsWhole_ = on; }

    // Test-facing: a person types the text character by character at the end of the field.
    // Sending immediately, the action follows every character; otherwise (unless the field
    // sends only the whole string) it follows once when typing pauses after the last one.
    void typeText(const std::string& text);
    // Deletes the last character, with the same rule for the action.
    void deleteBackward();
    // Return: the action is sent.
    void pressReturn();
    // The cancel button: the text is cleared and the action sent.
    void clickCancel();

private:
    void edited(bool last);
    bool sendsImmediately_ = false;
    bool sendsWhole_ = false;
};

} // namespace kelvarine::cocoa
