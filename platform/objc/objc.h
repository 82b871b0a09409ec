// The class runtime in one include: runtime calls, references, message sending, NSObject.
#pragma once

#include "platform/objc/msg_send.h"
#include "platform/objc/ns_object.h"
#include "platform/objc/ref.h"
#include "platform/objc/runtime.h"
