// The file manager and standard folders as the plug-ins use them: whole-file reads, the
// executable-file test, the user's home and Application Support folders.
#pragma once

#include <cstddef>
#include <string>

namespace kelvarine::foundation {

// Reads a regular file (symbolic links followed) into out. False, with out untouched, when
// the file is missing, unreadable or not a regular file.
bool readWholeFile(const std::string& path, std::string& out);

// Reads a file that may come from anyone (a plug-in's Info.plist, a configuration file): it is
// opened without blocking (a named pipe or device never stalls the caller), must be a regular
// file (links followed) and at most maxBytes long. False, with out untouched, otherwise.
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
