// The file manager and standard folders as the plug-ins use them: bounded whole-file reads,
// the executable-file test, the user's home and Application Support folders.
#pragma once

#include <cstddef>
#include <string>

namespace kelvarine::foundation {

// The one way a file that a peer, a bundle or the user controls is read (a plug-in's
// Info.plist, a manifest, a configuration file): the path (symbolic links followed) must name a
// regular file of at most maxBytes. It is checked before it is opened and again on the opened
// descriptor, and opened without blocking, so a FIFO or a device put in its place is never
// waited on nor read, and a file that is or grows larger than the limit is refused after
// reading at most maxBytes + 1 bytes. False, with out untouched, otherwise.
bool readRegularFileBounded(const std::string& path, std::size_t maxBytes, std::string& out);

// The file manager's executable test: a regular file (links followed) that this process may
// execute. A folder is not an executable file.
bool isExecutableFile(const std::string& path);

// The user's home folder: $HOME, else the account's home folder; empty when none is known.
std::string homeFolder();

// The first Application Support folder of the user domain: "$HOME/Library/Application Support"
// (the account's home folder when HOME is unset or empty). Empty when no home is known.
std::string userApplicationSupportFolder();

} // namespace kelvarine::foundation
