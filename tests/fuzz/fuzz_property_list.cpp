// Feeds arbitrary bytes as a property list (the class info a plug-in side sends is one): the
// reader must never crash, and whatever it accepts must write back as a binary property list
// that reads again.
#include "platform/corefoundation/core_foundation.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, CFIndex(size));
    if (bytes == nullptr) {
        return 0;
    }
    CFPropertyListFormat format = 0;
    CFErrorRef error = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        kCFAllocatorDefault, bytes, kCFPropertyListImmutable, &format, &error);
    CFRelease(bytes);
    if (plist == nullptr) {
        if (error == nullptr) {
            std::abort(); // a refusal always says why
        }
        CFRelease(error);
        return 0;
    }
    if (error != nullptr) {
        CFRelease(error);
    }
    CFDataRef written = CFPropertyListCreateData(kCFAllocatorDefault, plist,
                                                 kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (written != nullptr) {
        CFPropertyListRef again = CFPropertyListCreateWithData(
            kCFAllocatorDefault, written, kCFPropertyListImmutable, nullptr, nullptr);
        if (again == nullptr) {
            std::abort();
        }
        CFRelease(again);
        CFRelease(written);
    }
    CFRelease(plist);
    return 0;
}
