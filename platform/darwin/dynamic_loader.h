// The dynamic loader as plug-ins use it: which image a code address belongs to, and keeping an
// image loaded for the rest of the process's life.
#pragma once

#include <string>

namespace kelvarine::darwin {

// The file path of the loaded image that contains addr (dladdr); empty when the loader knows
// no image or no file name for it.
std::string imagePathForAddress(const void* addr);

// Makes the image containing addr impossible to unload: dlopen of its path with RTLD_NOW,
// RTLD_NOLOAD and RTLD_NODELETE. False when no image or file name is found or the image is
// not loaded under that path.
bool pinImageForAddress(const void* addr);

// Test-facing: whether an image is loaded under this path (dlopen with RTLD_NOLOAD).
bool isImageLoaded(const std::string& path);

} // namespace kelvarine::darwin
