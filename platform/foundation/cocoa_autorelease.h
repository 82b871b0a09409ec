// An autorelease pool as an RAII scope (the platform's @autoreleasepool block): objects
// autoreleased inside it are released when the scope ends.
#pragma once

#include "platform/objc/runtime.h"

namespace kelvarine::cocoa {

class AutoreleaseScope {
public:
    AutoreleaseScope() : token_(objc::objc_autoreleasePoolPush()) {}
    ~AutoreleaseScope() { objc::objc_autoreleasePoolPop(token_); }
    AutoreleaseScope(const AutoreleaseScope&) = delete;
    AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;

private:
    void* token_;
};

} // namespace kelvarine::cocoa
