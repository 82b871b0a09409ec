// The CoreFoundation runtime functions (retain, release, type ids, equality, descriptions) and
// the UTF-8/UTF-16 helpers the object types share.
#include "platform/corefoundation/cf_object.h"

#include "platform/corefoundation/cf_string.h"

#include <cstdio>

namespace kelvarine::cf {

// Runs the object model shared by the CF types: C functions handle null themselves, then forward
// to the Object behind the handle, whose virtual methods supply equality, hash and description.
// This default description serves types that do not override it. Lifetime is by reference count,
// with CFRelease deleting the object when the last reference goes. The text helpers convert
// between UTF-8 and UTF-16 through one strict decoder and one encoder; validation stops at the
// first bad byte, while the conversions put U+FFFD in its place and carry on.
std::string Object::describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "<CFType %lu %p>", typeId_, static_cast<const void*>(this));
    return text;
}

namespace {

// Decodes one code point starting at s[i]; returns its length in bytes, 0 when invalid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    // Needs i < s.size(). When the result is 0, cp may be unset or hold a partial value, so
    // callers check the length before using it.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The high bits of the first byte give the sequence length and the rest start the code point.
    // min is the smallest code point that needs this length, for the overlong test at the end.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // Reached by a continuation byte without a lead (0x80 to 0xBF) and by 0xF8 and above.
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms such as C0 80, which decodes to 0 but has min 0x80, as well as values
    // past the Unicode range and surrogates, which belong to UTF-16 alone.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Does not check its argument; callers pass decoded or replaced code points, none above 0x10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decodeUtf8(bytes, i, cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decodeUtf8(bytes, i, cp);
        if (n == 0) {
            appendUtf8(out, 0xFFFD);
            // Steps over one byte only, so decoding resumes at the next possible start. E2 82 41
            // gives two replacement characters and then "A", which skipping three bytes would have
            // lost.
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    char32_t cp;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves: U+1F600 becomes
            // 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate counts only with a low one right after it; the pair is joined and the
        // extra increment skips its second unit. A surrogate on its own becomes U+FFFD, as it has
        // no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace kelvarine::cf

using kelvarine::cf::asObject;

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf != nullptr) {
        asObject(cf)->retain();
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    // releaseRef reports whether this was the last reference. The delete goes through the base
    // class and relies on its virtual destructor to release what the concrete type owns.
    if (cf != nullptr && asObject(cf)->releaseRef()) {
        delete asObject(cf);
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    return cf == nullptr ? 0 : asObject(cf)->retainCount();
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf == nullptr ? 0 : asObject(cf)->typeId();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    const auto* oa = asObject(a);
    const auto* ob = asObject(b);
    // The type IDs must be compared first, because the equals overrides cast the other object to
    // their own type without checking.
    return oa->typeId() == ob->typeId() && oa->equals(*ob);
}

CFHashCode CFHash(CFTypeRef cf) {
    return cf == nullptr ? 0 : asObject(cf)->hash();
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (cf == nullptr) {
        return nullptr;
    }
    // The new string belongs to the caller, who must release it.
    return kelvarine::cf::toRef<CFStringRef>(new __CFString(asObject(cf)->describe(), false));
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeId) {
    // Stays in place for type IDs not listed below, so an unknown ID still gets a usable name.
    const char* name = "CFType";
    switch (typeId) {
    case kCFRuntimeTypeString:
        name = "CFString";
        break;
    case kCFRuntimeTypeDictionary:
        name = "CFDictionary";
        break;
    case kCFRuntimeTypeArray:
        name = "CFArray";
        break;
    case kCFRuntimeTypeData:
        name = "CFData";
        break;
    case kCFRuntimeTypeBoolean:
        name = "CFBoolean";
        break;
    case kCFRuntimeTypeNumber:
        name = "CFNumber";
        break;
    case kCFRuntimeTypeDate:
        name = "CFDate";
        break;
    case kCFRuntimeTypeURL:
        name = "CFURL";
        break;
    case kCFRuntimeTypeBundle:
        name = "CFBundle";
        break;
    case kCFRuntimeTypeError:
        name = "CFError";
        break;
    default:
        break;
    }
    return CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
}

void CFShow(CFTypeRef cf) {
    const std::string text = cf == nullptr ? "(null)" : asObject(cf)->describe();
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // extern "C"
