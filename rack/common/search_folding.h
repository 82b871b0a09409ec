// Text of the picker's search as it is compared: Unicode case folded and normalized, so that a
// query meets a name whatever its letter case or the composed or decomposed form of its letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarine {

// Longest text folded; the rest of a longer one is left out of the comparison.
inline constexpr std::size_t kMaxFoldedSearchBytes = 64 * 1024;

// The UTF-8 text with Unicode's NFKC case folding applied ("Émulator" and "E\u0301MULATOR" both
// give "émulator", "Straße" gives "strasse"). A byte that is not UTF-8 becomes U+FFFD. Any
// thread; allocates.
std::string foldForSearch(std::string_view utf8);

} // namespace kelvarine
