// CoreFoundation URLs: file URLs over absolute paths, with their "file://" text.
#include "platform/corefoundation/cf_url.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_ref.h"

#include <cstring>
#include <string>
#include <unistd.h>

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

// A URL object holding its text and, for file URLs, also the decoded path. Both places that create
// one set text before handing it out, which the destructor, equals and hash count on. For other
// URLs, isFile stays false and path stays empty, so the path functions return null or false.
struct __CFURL : kelvarine::cf::Object {
    __CFURL() : Object(kCFRuntimeTypeURL) {}
    // The URL owns one reference to text, taken when it was created.
    ~__CFURL() override { CFRelease(text); }
    bool equals(const Object& other) const override {
        // Equality and hash both use the text, so a directory URL and a file URL for the same path
        // differ by the trailing slash.
        return CFEqual(text, static_cast<const __CFURL&>(other).text);
    }
    CFHashCode hash() const override { return CFHash(text); }
    std::string describe() const override { return kelvarine::cf::toStdString(text); }

    bool isFile = false;
    bool isDirectory = false;
    std::string path; // file URLs: absolute, without a trailing slash except "/"
    CFStringRef text = nullptr;
};

namespace {

__CFURL* urlOf(CFTypeRef ref) {
    return castTo<__CFURL>(ref, kCFRuntimeTypeURL);
}

bool isPathSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: C3 A9 gives %C3%A9.
// A percent sign is not in the permitted set and becomes %25, which lets percentDecode restore the
// exact path.
std::string percentEncode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (c != 0 && isPathSafe(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool percentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the percent sign. In "a%4" it is at index 1, and 1 + 2 reaches
        // the size 3, so decoding fails. After a failure, out holds only the part decoded so far.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // For "%41" this is 4 * 16 + 1 = 65, the letter A. The loop's own step then moves past the
        // last digit.
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Removes "." components, repeated and trailing slashes.
std::string normalizePath(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        const std::size_t end = path.find('/', i);
        const std::string part = path.substr(i, end == std::string::npos ? end : end - i);
        i = end == std::string::npos ? path.size() : end;
        // A trailing slash leaves an empty last part, which is dropped here. ".." is kept as an
        // ordinary component, so "/a//./b/../" becomes "/a/b/..".
        if (part.empty() || part == ".") {
            continue;
        }
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// Builds every file URL, so that path and text always agree. Returns null for an empty path. The
// disk is not consulted about the target: whether it is a directory is the caller's word, except
// for the root.
CFURLRef makeFileURL(std::string path, bool isDirectory) {
    if (path.empty()) {
        return nullptr;
    }
    // normalizePath puts a slash before each component, so a relative path must be joined to the
    // working directory first or it would wrongly become a path from the root.
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return nullptr;
        }
        path = std::string(cwd) + "/" + path;
    }
    auto* url = new __CFURL();
    url->isFile = true;
    url->path = normalizePath(path);
    url->isDirectory = isDirectory || url->path == "/";
    std::string text = "file://" + percentEncode(url->path);
    if (url->isDirectory && url->path != "/") {
        text += '/';
    }
    url->text = kelvarine::cf::makeString(text);
    return toRef<CFURLRef>(url);
}

} // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void) {
    return kCFRuntimeTypeURL;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle,
                                       Boolean isDirectory) {
    if (CFGetTypeID(filePath) != kCFRuntimeTypeString) {
        return nullptr;
    }
    return makeFileURL(kelvarine::cf::toStdString(filePath), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
    if (buffer == nullptr || bufLen <= 0) {
        return nullptr;
    }
    std::string path(reinterpret_cast<const char*>(buffer), std::size_t(bufLen));
    // The text ends at the first zero byte, so bufLen may count a terminator. If the buffer starts
    // with a zero byte, the path is empty and the result is null.
    path = path.substr(0, path.find('\0'));
    return makeFileURL(path, isDirectory);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef urlString, CFURLRef) {
    if (CFGetTypeID(urlString) != kCFRuntimeTypeString) {
        return nullptr;
    }
    const std::string text = kelvarine::cf::toStdString(urlString);
    if (text.starts_with("file://")) {
        std::string rest = text.substr(7);
        if (!rest.starts_with("/")) {
            const auto slash = rest.find('/');
            if (slash == std::string::npos || rest.substr(0, slash) != "localhost") {
                return nullptr;
            }
            rest = rest.substr(slash);
        }
        std::string path;
        // The zero-byte test comes after decoding because "%00" only then turns into one, and it
        // would cut the path short for C file functions.
        if (!percentDecode(rest, path) || path.find('\0') != std::string::npos) {
            return nullptr;
        }
        // The trailing slash is read here because normalizePath removes it, and the directory flag
        // is then its only trace.
        return makeFileURL(path, path.ends_with("/"));
    }
    if (text.empty() || text.find(':') == std::string::npos) {
        return nullptr;
    }
    auto* url = new __CFURL();
    // Non-file text is kept as written, with no check beyond the colon. Copying protects the URL
    // from later appends if the caller's string is mutable.
    url->text = CFStringCreateCopy(nullptr, urlString);
    return toRef<CFURLRef>(url);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory) {
    const auto* u = urlOf(url);
    if (u == nullptr || !u->isFile || CFGetTypeID(pathComponent) != kCFRuntimeTypeString) {
        return nullptr;
    }
    // The component may hold several parts or extra slashes, since the joined path is normalized
    // again: the root plus "x" gives "//x", then "/x".
    return makeFileURL(u->path + "/" + kelvarine::cf::toStdString(pathComponent), isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    const auto* u = urlOf(url);
    if (u == nullptr || !u->isFile) {
        return nullptr;
    }
    const auto slash = u->path.rfind('/');
    // "/a/b" is cut at index 2 to "/a". For "/a" the slash is at 0 and the cut would leave
    // nothing, so the root is used; the root is its own parent.
    return makeFileURL(slash == 0 || slash == std::string::npos ? "/" : u->path.substr(0, slash),
                       true);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle) {
    const auto* u = urlOf(url);
    if (u == nullptr || !u->isFile) {
        return nullptr;
    }
    return kelvarine::cf::makeString(u->path);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    const auto* u = urlOf(url);
    if (u == nullptr || !u->isFile) {
        return nullptr;
    }
    const auto slash = u->path.rfind('/');
    // The root has no text after its slash, so it is returned as "/" instead of an empty name.
    const std::string last = u->path == "/" ? "/" : u->path.substr(slash + 1);
    return kelvarine::cf::makeString(last);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
    const auto* u = urlOf(url);
    if (u == nullptr || !u->isFile || buffer == nullptr ||
        CFIndex(u->path.size()) + 1 > maxBufLen) {
        return false;
    }
    // The copy includes the terminating zero, so "/tmp" needs a buffer of 5 bytes. A smaller one
    // is refused above and left untouched.
    std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
    return true;
}

CFStringRef CFURLGetString(CFURLRef url) {
    const auto* u = urlOf(url);
    // The reference is borrowed: the caller must not release it, and must retain it to keep it
    // longer than the URL.
    return u == nullptr ? nullptr : u->text;
}

Boolean CFURLHasDirectoryPath(CFURLRef url) {
    const auto* u = urlOf(url);
    return u != nullptr && u->isDirectory;
}

} // extern "C"
