// The file manager and standard folders as the plug-ins use them: whole-file reads, the
// executable-file test and the user's Application Support folder.
#pragma once

#include <string>

namespace kelvarine::foundation {

// Reads a regular file (symbolic links followed) into out. False, with out untouched, when
// the file is missing, unreadable or not a regular file.
bool readWholeFile(const std::string& path, std::string& out);

// The file manager's executable test: a regular file (links followed) that this process may
// execute. A folder is not an executable file.
bool isExecutableFile(const std::string& path);

// The first Application Support folder of the user domain: "$HOME/Library/Application Support"
// (the account's home folder when HOME is unset or empty). Empty when no home is known.
std::string userApplicationSupportFolder();

} // namespace kelvarine::foundation
