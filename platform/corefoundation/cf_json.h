// Conversion between property lists and JSON, for reports that carry property-list content
// (an Audio Unit bundle's component entries) and for tests.
#pragma once

#include "platform/corefoundation/cf_base.h"

#include <nlohmann/json.hpp>

namespace kelvarine::cf {

// Dictionary -> object (entries whose key is not a string are left out), array -> array,
// string -> string, integer number -> integer, float number -> float (NaN and infinities ->
// null), boolean -> boolean, data -> base64 text, date -> ISO 8601 UTC text, URL -> its text,
// null or any other object -> null. Containers nested deeper than 512 levels become null.
nlohmann::json propertyListToJson(CFTypeRef plist);

// The reverse for JSON content: object -> dictionary, array -> array, string -> string,
// integer -> SInt64 number (unsigned above 2^63 keep their bit pattern), float -> Float64
// number, boolean -> boolean; null is left out of containers and gives null on its own.
// Create rule.
CFPropertyListRef jsonToPropertyList(const nlohmann::json& value);

} // namespace kelvarine::cf
