// Search fields.
#include "platform/appkit/ns_search_field.h"

namespace kelvarine::cocoa {

// Plays a person's typing into a search field and decides when its action is sent. Each input is
// ignored unless the field is enabled, editable and visible. Typing and deleting change the string
// first and then call edited, which applies the two sending flags; Return and cancel send the
// action whatever the flags say.
Class NSSearchField::classObject() {
    static const Class cls =
        ClassBuilder(NSTextField::classObject(), "NSSearchField").cxxClass<NSSearchField>().build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSSearchField::classObject(), true);

bool isTyping(NSSearchField* field) {
    return field->isEnabled() && field->isEditable() && !field->isHiddenOrHasHiddenAncestor();
}
} // namespace

Ref<NSSearchField> NSSearchField::make(NSRect frame) {
    (void)gRegisteredAtLoad;
    return allocInit<NSSearchField>(classObject(), "initWithFrame:", frame);
}

void NSSearchField::edited(bool last) {
    // Typing "abc" sends three times when sending immediately, even if sendsWhole_ is set; with
    // both flags off it sends once, after "c".
    if (sendsImmediately_ || (last && !sendsWhole_)) {
        sendAction();
    }
}

void NSSearchField::typeText(const std::string& text) {
    if (!isTyping(this)) {
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 1; // one UTF-8 character
        // Bytes of the form 10xxxxxx continue a character, so the two bytes of "é" are added in
        // one step.
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
            ++n;
        }
        setStringValue(stringValue() + text.substr(i, n));
        i += n;
        edited(i == text.size());
    }
}

void NSSearchField::deleteBackward() {
    if (!isTyping(this) || stringValue().empty()) {
        return;
    }
    std::string text = stringValue();
    // Steps back to the character's lead byte, so "é" goes whole.
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    setStringValue(text);
    edited(true);
}

void NSSearchField::pressReturn() {
    if (isTyping(this)) {
        sendAction();
    }
}

void NSSearchField::clickCancel() {
    if (!isTyping(this) || stringValue().empty()) {
        return;
    }
    setStringValue("");
    sendAction();
}

} // namespace kelvarine::cocoa
