// CoreFoundation property lists through libplist: input is checked for nesting depth,
// reference cycles and expansion before libplist sees it, then converted into CF objects.
#include "platform/corefoundation/cf_property_list.h"

#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_number.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_ref.h"

#include <plist/plist.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

using kelvarine::cf::CFRef;

namespace {

// Nesting limit for the checks and for both converters, with the root at depth 1. Scalars count as
// a level in the binary check and the converters, while the XML scan counts only array and dict
// elements.
constexpr int kMaxDepth = 512;
// Nodes a binary property list may expand to (objects referenced from several places are
// copied by the reader, so a small file could otherwise expand without bound).
constexpr std::uint64_t kMaxExpandedNodes = 4'000'000;

// Description shared by the read failures; the specific cause goes into the debug text passed to
// setError.
const char* const kCorruptText =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

// False when the XML text holds a zero character, raw or as a character reference: the
// reader's string accessors abort on strings with a zero inside.
bool xmlFreeOfZeroCharacters(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    // Each search resumes two characters on, past the "&#" just handled, so the loop always moves
    // forward.
    for (std::size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 2)) {
        std::size_t j = i + 2;
        const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
        j += hex ? 1 : 0;
        bool digits = false;
        bool nonZero = false;
        // The cast matters because isxdigit is undefined for negative char values. A decimal
        // reference ends at the first hex letter, a hex one runs through it.
        for (; j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])); ++j) {
            if (!hex && !std::isdigit(static_cast<unsigned char>(text[j]))) {
                break;
            }
            digits = true;
            nonZero = nonZero || text[j] != '0';
        }
        // "&#000;" and "&#x0;" have digits that are all zero and are refused; "&#x10;" passes
        // because of the 1. "&#;" has no digits and is left to the parser.
        if (digits && !nonZero) {
            return false;
        }
    }
    return true;
}

// False when the XML form nests array and dict elements deeper than kMaxDepth.
bool xmlDepthAcceptable(std::string_view text) {
    int depth = 0;
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        std::string_view rest = text.substr(i + 1);
        const bool closing = rest.starts_with("/");
        if (closing) {
            rest.remove_prefix(1);
        }
        std::size_t nameLen = 0;
        if (rest.starts_with("array")) {
            nameLen = 5;
        } else if (rest.starts_with("dict")) {
            nameLen = 4;
        } else {
            continue;
        }
        const std::size_t close = rest.find('>');
        if (close == std::string_view::npos) {
            return true; // malformed: the parser rejects it
        }
        // The name must end here: in "<arrayfoo>" the character after "array" is 'f', so the tag
        // is skipped. In "<array>" the '>' sits at index 5, equal to nameLen, so there is nothing
        // to test.
        if (close > nameLen && rest[nameLen] != ' ' && rest[nameLen] != '\t' &&
            rest[nameLen] != '\n' && rest[nameLen] != '\r' && rest[nameLen] != '/') {
            continue; // another element name that starts the same way
        }
        // "<dict/>" opens and closes at once, so it leaves the depth unchanged.
        const bool selfClosing = close > 0 && rest[close - 1] == '/';
        if (closing) {
            // A stray closing tag stops at zero; a negative depth would let later elements nest
            // deeper than the limit.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (!selfClosing && ++depth > kMaxDepth) {
            return false;
        }
    }
    return true;
}

// Reads n bytes, most significant first: 01 02 gives 258. The caller must have checked that the
// bytes are in range, and n must be at most 8 or the high bytes are shifted out.
std::uint64_t readBigEndian(const UInt8* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Walks the object graph of a binary property list: rejects offsets outside the data,
// reference cycles, nesting deeper than kMaxDepth and trees that expand beyond
// kMaxExpandedNodes. Anything it cannot follow it leaves to the parser.
class BinaryPlistCheck {
public:
    // Only borrows the bytes, so they must outlive the check.
    BinaryPlistCheck(const UInt8* data, std::size_t size) : data_(data), size_(size) {}

    // Fills the layout fields from the trailer, then scans the strings, then walks the graph from
    // the top object. The helpers rely on the trailer fields having been validated here first.
    bool acceptable() {
        // 40 is the 8-byte "bplist00" header plus the 32-byte trailer. The test also keeps the
        // size_ - 32 below from wrapping.
        if (size_ < 40) {
            return true; // too short to be valid; the parser rejects it
        }
        const UInt8* trailer = data_ + size_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t count = readBigEndian(trailer + 8, 8);
        const std::uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        // The order prevents wraparound: count is limited to size_ before it is multiplied, and
        // tableOffset_ to size_ - 32 before it is subtracted. With 100 bytes and the table at 60,
        // 8 bytes remain: four 2-byte offsets fit, five do not.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count == 0 ||
            count > size_ || top >= count || tableOffset_ > size_ - 32 ||
            count * offsetSize_ > size_ - 32 - tableOffset_) {
            return false;
        }
        count_ = count;
        // Covers every object in the table, including those the top object does not reach, and
        // needs count_ to be set already.
        if (!stringsFreeOfZeroCharacters()) {
            return false;
        }
        // One slot per object number. count is at most the size of the data here, so a forged
        // trailer cannot demand a huge allocation.
        state_.assign(count, 0);
        height_.assign(count, 0);
        nodes_.assign(count, 0);
        std::uint64_t nodes = 0;
        return visit(top, 1, nodes) && nodes <= kMaxExpandedNodes;
    }

private:
    // 64 MiB. Several table entries may point into the same bytes, so the total scanned can be far
    // larger than the data; this bounds the work.
    static constexpr std::uint64_t kMaxScannedStringBytes = 64u << 20;

    // An object's marker: its type nibble, its element count and where its contents start.
    // countRead is false when an extended count (low nibble 0xF) runs outside the objects.
    struct ObjectHeader {
        unsigned type = 0;
        bool countRead = false;
        std::uint64_t count = 0;
        std::uint64_t at = 0;
    };

    // False when the object's offset lies outside the object area.
    bool header(std::uint64_t object, ObjectHeader& h) const {
        // Looks up the object's entry in the offset table. object must be below count_, which
        // keeps the read inside the table that acceptable() measured.
        const std::uint64_t offset =
            readBigEndian(data_ + tableOffset_ + object * offsetSize_, offsetSize_);
        // Objects lie before the offset table, so an offset that passes also makes the marker byte
        // readable.
        if (offset >= tableOffset_) {
            return false;
        }
        const UInt8 marker = data_[offset];
        // Marker 0x53 splits into type 5 and count 3, with the contents starting at the next byte.
        h.type = marker >> 4;
        h.count = marker & 0xF;
        h.at = offset + 1;
        h.countRead = true;
        // A low nibble of 0xF means that an integer holding the real count follows. For 5F 10 20,
        // the 0x10 announces a 1-byte integer, 0x20 gives 32 elements, and the contents start
        // three bytes after the marker.
        if (h.count == 0xF) {
            const std::uint64_t at = h.at;
            // Still reports success, because types whose count is not used can be skipped by the
            // callers. The string and container code refuses the object when countRead is false.
            if (at >= tableOffset_ || (data_[at] >> 4) != 0x1) {
                h.countRead = false;
                return true;
            }
            // The nibble is a power of two, so the width could reach 32768; above 8 it would not
            // fit the 64-bit result of readBigEndian.
            const unsigned width = 1u << (data_[at] & 0xF);
            if (width > 8 || at + 1 + width > tableOffset_) {
                h.countRead = false;
                return true;
            }
            h.count = readBigEndian(data_ + at + 1, width);
            h.at = at + 1 + width;
        }
        return true;
    }

    // False when a string object holds a zero character (the reader's string accessors abort
    // on those) or the strings' bytes, counted once per object, exceed
    // kMaxScannedStringBytes.
    bool stringsFreeOfZeroCharacters() {
        std::uint64_t scanned = 0;
        for (std::uint64_t object = 0; object < count_; ++object) {
            ObjectHeader h;
            if (!header(object, h)) {
                return false;
            }
            const unsigned type = h.type;
            if (type != 0x5 && type != 0x6 && type != 0x7) {
                continue;
            }
            if (!h.countRead) {
                return false;
            }
            const std::uint64_t n = h.count;
            const std::uint64_t at = h.at;
            // Type 6 counts two-byte units, so 5 elements occupy 10 bytes.
            const unsigned unit = type == 0x6 ? 2 : 1;
            // Testing n against size_ first keeps the product from overflowing. header() leaves at
            // no greater than tableOffset_ when the count was read, so the subtraction cannot
            // wrap.
            if (n > size_ || n * unit > tableOffset_ - at) {
                return false;
            }
            scanned += n * unit;
            if (scanned > kMaxScannedStringBytes) {
                return false;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                const UInt8* c = data_ + at + i * unit;
                // In two-byte strings a zero character needs both bytes zero: 00 41 is an ordinary
                // letter and passes.
                if (c[0] == 0 && (unit == 1 || c[1] == 0)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Children of a container object; false when it is not a container or runs outside.
    bool children(std::uint64_t object, std::vector<std::uint64_t>& out) {
        out.clear();
        ObjectHeader h;
        if (!header(object, h)) {
            return false;
        }
        const unsigned type = h.type;
        // A scalar succeeds with an empty list, and visit() then counts it as a single node.
        if (type != 0xA && type != 0xC && type != 0xD) {
            return true;
        }
        if (!h.countRead) {
            return false;
        }
        const std::uint64_t n = h.count;
        const std::uint64_t at = h.at;
        // A dictionary stores one reference for each key and one for each value, so 3 entries with
        // 2-byte references take 12 bytes.
        const std::uint64_t refs = type == 0xD ? n * 2 : n;
        if (n > size_ || refs * refSize_ > tableOffset_ - at) {
            return false;
        }
        // Reserved only after the bounds check, so the allocation stays in proportion to the data.
        out.reserve(std::size_t(refs));
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t ref = readBigEndian(data_ + at + i * refSize_, refSize_);
            // References index state_, height_ and nodes_ in visit(), so one at or past count_
            // must stop here.
            if (ref >= count_) {
                return false;
            }
            out.push_back(ref);
        }
        return true;
    }

    // Depth-first walk that adds the object's expanded size to nodes. Results are kept per object,
    // so an object shared by many parents is walked once but counted at each use. A failure
    // abandons the whole check, so states left at 1 do not matter.
    bool visit(std::uint64_t object, int depth, std::uint64_t& nodes) {
        if (depth > kMaxDepth) {
            return false;
        }
        // State 1 means the object is still open further up the current path, so it contains
        // itself directly or through others.
        if (state_[object] == 1) {
            return false; // a cycle
        }
        // A finished object may reappear deeper than where it was first walked, so its stored
        // height is tested at the new depth: height 4 at depth 510 reaches 513 and is refused.
        if (state_[object] == 2) {
            nodes += nodes_[object];
            return depth + height_[object] - 1 <= kMaxDepth && nodes <= kMaxExpandedNodes;
        }
        // Must be set before the children are visited, or a cycle would go unnoticed until the
        // depth limit.
        state_[object] = 1;
        std::vector<std::uint64_t> kids;
        if (!children(object, kids)) {
            return false;
        }
        int height = 1;
        std::uint64_t subtree = 1;
        for (std::uint64_t kid : kids) {
            std::uint64_t kidNodes = 0;
            if (!visit(kid, depth + 1, kidNodes)) {
                return false;
            }
            subtree += kidNodes;
            // Tested after each child so the sum stays small. Arrays that each refer twice to the
            // next show the growth: 1, 3, 7 and so on, reaching 4,194,303 nodes 21 levels above
            // the leaf, which is over the limit.
            if (subtree > kMaxExpandedNodes) {
                return false;
            }
            // The child's visit has just succeeded, so its height is final.
            height = std::max(height, 1 + height_[kid]);
        }
        state_[object] = 2;
        height_[object] = height;
        nodes_[object] = subtree;
        nodes += subtree;
        return nodes <= kMaxExpandedNodes;
    }

    const UInt8* data_;
    std::size_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t count_ = 0;
    // Per object: 0 not visited, 1 on the current path, 2 finished.
    std::vector<UInt8> state_;
    // Levels in the object's subtree including itself, so 1 for a scalar. Meaningful only once the
    // state is 2.
    std::vector<int> height_;
    // Nodes in the subtree with shared objects counted at each use, also meaningful only in state
    // 2.
    std::vector<std::uint64_t> nodes_;
};

// plist_free releases a node together with everything below it, so PlistPtr may hold only a tree's
// root, not a node borrowed from a container.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Declared early because containers and their elements convert each other recursively. The caller
// owns the returned reference; null means that the node or something below it could not be
// converted.
CFTypeRef fromPlist(plist_t node, CFOptionFlags options, int depth);

// Builds a mutable array first, then either copies it into an immutable one or hands it over,
// depending on options.
CFTypeRef fromPlistArray(plist_t node, CFOptionFlags options, int depth) {
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    const uint32_t n = plist_array_get_size(node);
    for (uint32_t i = 0; i < n; ++i) {
        // The array retains what is appended, so the CFRef can drop its own reference at the end
        // of each turn.
        CFRef<CFTypeRef> value(fromPlist(plist_array_get_item(node, i), options, depth + 1));
        // One element that cannot be converted fails the whole array rather than leaving a gap
        // that would shift the indexes.
        if (!value) {
            return nullptr;
        }
        CFArrayAppendValue(array.get(), value.get());
    }
    // The other two options both ask for mutable containers, so the working array itself is
    // returned.
    if (options == kCFPropertyListImmutable) {
        return CFArrayCreateCopy(nullptr, array.get());
    }
    return array.release();
}

// Same scheme as fromPlistArray. Keys are built with makeString directly, so they stay immutable
// even when options asks for mutable leaves.
CFTypeRef fromPlistDict(plist_t node, CFOptionFlags options, int depth) {
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    plist_dict_iter iter = nullptr;
    // The iterator is allocated by libplist and belongs to this function, so the loop below leaves
    // with break, never return, to reach the free.
    plist_dict_new_iter(node, &iter);
    if (iter == nullptr) {
        return nullptr;
    }
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        // The iterator signals its end with null outputs; freeing a null key is harmless.
        if (key == nullptr || value == nullptr) {
            std::free(key);
            break;
        }
        // The key is copied into a CF string so that libplist's buffer can be freed before the
        // recursion.
        CFRef<CFStringRef> cfKey(kelvarine::cf::makeString(key));
        std::free(key);
        CFRef<CFTypeRef> cfValue(fromPlist(value, options, depth + 1));
        if (!cfValue) {
            ok = false;
            break;
        }
        CFDictionarySetValue(dict.get(), cfKey.get(), cfValue.get());
    }
    std::free(iter);
    if (!ok) {
        return nullptr;
    }
    if (options == kCFPropertyListImmutable) {
        return CFDictionaryCreateCopy(nullptr, dict.get());
    }
    return dict.release();
}

CFTypeRef fromPlist(plist_t node, CFOptionFlags options, int depth) {
    // The same limit as the input checks, needed here too because CFPropertyListCreateDeepCopy
    // arrives without passing through them.
    if (node == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        // Booleans are immortal objects, so they are returned without a retain and the caller's
        // release does nothing.
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT:
    // A UID becomes an ordinary number, so the result no longer shows that it was one.
    case PLIST_UID: {
        uint64_t v = 0;
        if (plist_get_node_type(node) == PLIST_UID) {
            plist_get_uid_val(node, &v);
        } else {
            plist_get_uint_val(node, &v);
        }
        // The reader keeps negative integers as their 64-bit pattern.
        const auto s = static_cast<int64_t>(v);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &s);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        // The string's bytes with their length: the reader keeps zero bytes inside strings,
        // which its copying accessor refuses with an assertion.
        std::string text;
        if (plist_get_node_type(node) == PLIST_KEY) {
            char* key = nullptr;
            plist_get_key_val(node, &key);
            text = key == nullptr ? "" : key;
            std::free(key);
        } else {
            uint64_t length = 0;
            const char* bytes = plist_get_string_ptr(node, &length);
            if (bytes != nullptr) {
                text.assign(bytes, std::size_t(length));
            }
        }
        CFStringRef s = kelvarine::cf::makeString(text);
        if (options == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, s);
            CFRelease(s);
            return m;
        }
        return s;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &bytes, &len);
        // CFDataCreate copies the bytes, so libplist's buffer can be freed right after.
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(len));
        std::free(bytes);
        if (d != nullptr && options == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef m = CFDataCreateMutableCopy(nullptr, 0, d);
            CFRelease(d);
            return m;
        }
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Joins the two parts, so 10 s and 500000 µs give 10.5. Neither this nor toPlist shifts
        // the epoch.
        return CFDateCreate(nullptr, double(sec) + double(usec) / 1e6);
    }
    case PLIST_ARRAY:
        return fromPlistArray(node, options, depth);
    case PLIST_DICT:
        return fromPlistDict(node, options, depth);
    // An unsupported node type gives null, which makes the enclosing containers and the whole
    // conversion fail.
    default:
        return nullptr;
    }
}

// The reverse of fromPlist: builds a new libplist tree that the caller owns, or gives null if any
// value has no property list form. The depth limit also ends the recursion for a container that
// holds itself.
plist_t toPlist(CFTypeRef value, int depth) {
    if (value == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    switch (CFGetTypeID(value)) {
    case kCFRuntimeTypeString:
        return plist_new_string(kelvarine::cf::toStdString(value).c_str());
    case kCFRuntimeTypeBoolean:
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0);
    case kCFRuntimeTypeNumber: {
        auto n = static_cast<CFNumberRef>(value);
        // The kind is read from the object itself, so an unsigned value above INT64_MAX is passed
        // on whole instead of through a signed read.
        const auto* obj = static_cast<const __CFNumber*>(kelvarine::cf::asObject(value));
        if (obj->kind == __CFNumber::Kind::Float) {
            return plist_new_real(obj->f);
        }
        if (obj->kind == __CFNumber::Kind::Unsigned) {
            return plist_new_uint(obj->u);
        }
        int64_t s = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &s);
        // A negative value travels as its 64-bit pattern, which fromPlist casts back: -1 becomes
        // 2^64 - 1 and returns as -1.
        return plist_new_uint(static_cast<uint64_t>(s));
    }
    case kCFRuntimeTypeData: {
        auto d = static_cast<CFDataRef>(value);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(d)),
                              uint64_t(CFDataGetLength(d)));
    }
    case kCFRuntimeTypeDate: {
        const double at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(value));
        // 2e9 is below the int32_t maximum of 2,147,483,647, so the cast below is defined; NaN and
        // infinities are refused for the same reason.
        if (!std::isfinite(at) || std::fabs(at) > 2e9) {
            return nullptr;
        }
        // floor rather than truncation keeps the microseconds non-negative: -1.25 becomes -2 s and
        // 750000 µs, which fromPlist adds back to -1.25.
        const double whole = std::floor(at);
        return plist_new_date(int32_t(whole), int32_t((at - whole) * 1e6));
    }
    case kCFRuntimeTypeArray: {
        auto a = static_cast<CFArrayRef>(value);
        // Owning the unfinished array here frees it, with the items already added, on an early
        // return.
        PlistPtr out(plist_new_array());
        const CFIndex n = CFArrayGetCount(a);
        for (CFIndex i = 0; i < n; ++i) {
            plist_t item = toPlist(CFArrayGetValueAtIndex(a, i), depth + 1);
            if (item == nullptr) {
                return nullptr;
            }
            // The array takes ownership of the item, so it must not be freed separately.
            plist_array_append_item(out.get(), item);
        }
        return out.release();
    }
    case kCFRuntimeTypeDictionary: {
        auto d = static_cast<CFDictionaryRef>(value);
        const CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<std::size_t>(n));
        std::vector<const void*> values(static_cast<std::size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        PlistPtr out(plist_new_dict());
        for (CFIndex i = 0; i < n; ++i) {
            // Property list dictionaries allow only string keys; any other key type fails the
            // whole conversion.
            if (CFGetTypeID(keys[std::size_t(i)]) != kCFRuntimeTypeString) {
                return nullptr;
            }
            plist_t item = toPlist(values[std::size_t(i)], depth + 1);
            if (item == nullptr) {
                return nullptr;
            }
            plist_dict_set_item(out.get(), kelvarine::cf::toStdString(keys[std::size_t(i)]).c_str(),
                                item);
        }
        return out.release();
    }
    default:
        return nullptr;
    }
}

// Writes only when the caller asked for an error; the new error object then belongs to that
// caller.
void setError(CFErrorRef* error, CFIndex code, const std::string& text,
              const std::string& debug = {}) {
    if (error != nullptr) {
        *error = kelvarine::cf::makeError(code, text, debug);
    }
}

// Skips an optional UTF-8 byte order mark, then white space, and asks only for a '<'. It is a
// cheap filter; real syntax errors are left to the parser.
bool looksLikeXml(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() &&
           (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) {
        text.remove_prefix(1);
    }
    return text.starts_with("<");
}

} // namespace

extern "C" {

// Runs its checks in order before libplist parses anything, then converts the parsed tree into CF
// objects. On success the caller owns the result; on failure it gets null and, if requested, an
// error.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    // Cleared first so that a caller reusing the variable does not see an old error after a
    // success.
    if (error != nullptr) {
        *error = nullptr;
    }
    if (CFGetTypeID(data) != kCFRuntimeTypeData) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText, "No data.");
        return nullptr;
    }
    const UInt8* bytes = CFDataGetBytePtr(data);
    const auto size = std::size_t(CFDataGetLength(data));
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    // plist_from_memory takes a 32-bit length, so a larger size would be cut short by the cast
    // below.
    if (size == 0 || size > std::numeric_limits<uint32_t>::max()) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 size == 0 ? "Cannot parse a NULL or zero-length data" : "Data too large.");
        return nullptr;
    }
    // Decides which checks run, and later the error wording and the reported format.
    const bool binary = text.starts_with("bplist00");
    if (binary) {
        if (!BinaryPlistCheck(bytes, size).acceptable()) {
            setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                     "Binary property list is damaged, cyclic, too deep, expands too far or holds "
                     "a zero "
                     "character.");
            return nullptr;
        }
    } else if (!looksLikeXml(text)) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 "Not an XML or binary property list.");
        return nullptr;
    } else if (!xmlDepthAcceptable(text)) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 "Property list nested too deeply.");
        return nullptr;
    } else if (!xmlFreeOfZeroCharacters(text)) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 "Property list holds a zero character.");
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(text.data(), uint32_t(size), &root);
    // Takes ownership at once so that each later return frees the tree; a null root is fine for
    // unique_ptr.
    PlistPtr owner(root);
    if (root == nullptr) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 binary ? "Malformed binary property list." : "Malformed XML property list.");
        return nullptr;
    }
    // Values beyond the last known option fall back to immutable results.
    const CFOptionFlags mutability =
        options > kCFPropertyListMutableContainersAndLeaves ? kCFPropertyListImmutable : options;
    CFTypeRef result = fromPlist(root, mutability, 1);
    if (result == nullptr) {
        setError(error, kCFPropertyListReadCorruptError, kCorruptText,
                 "Property list holds an unsupported value.");
        return nullptr;
    }
    // Reported only on success; after a failure the caller's variable is untouched.
    if (format != nullptr) {
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    }
    return result;
}

// Converts the whole value to a libplist tree before writing, so an unsupported value anywhere
// fails without partial output. The options argument is ignored, and the caller owns the returned
// data.
CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    // Only the XML and binary forms can be written; the old OpenStep format is refused.
    if (format != kCFPropertyListBinaryFormat_v1_0 && format != kCFPropertyListXMLFormat_v1_0) {
        setError(error, kCFPropertyListWriteStreamError,
                 "The data couldn\u2019t be written because the format is not supported.");
        return nullptr;
    }
    PlistPtr root(toPlist(propertyList, 1));
    if (!root) {
        setError(error, kCFPropertyListWriteStreamError,
                 "The data couldn\u2019t be written because it isn\u2019t a property list.");
        return nullptr;
    }
    char* out = nullptr;
    uint32_t len = 0;
    if (format == kCFPropertyListBinaryFormat_v1_0) {
        plist_to_bin(root.get(), &out, &len);
    } else {
        plist_to_xml(root.get(), &out, &len);
    }
    // out was set to null beforehand, so this catches a writer that produced nothing.
    if (out == nullptr) {
        setError(error, kCFPropertyListWriteStreamError, "The data couldn\u2019t be written.");
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), CFIndex(len));
    std::free(out);
    return data;
}

// Validity is tested by building the libplist tree and discarding it, so the cost grows with the
// size of the value. Once accepted, the format makes no difference to the result.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListBinaryFormat_v1_0 && format != kCFPropertyListXMLFormat_v1_0) {
        return false;
    }
    PlistPtr root(toPlist(plist, 1));
    return root != nullptr;
}

// Copies by going through a libplist tree and back, so containers are rebuilt rather than shared
// and an object used in two places becomes two copies. Null means the value is not a property
// list; no error object is produced.
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef plist,
                                               CFOptionFlags mutabilityOption) {
    PlistPtr root(toPlist(plist, 1));
    if (!root) {
        return nullptr;
    }
    return fromPlist(root.get(), mutabilityOption, 1);
}

} // extern "C"
