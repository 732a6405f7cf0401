// SPDX-License-Identifier: MIT
#pragma once

// The checks an output name passes before any work is done, so that a run refuses before it
// decodes anything rather than after.

#include <optional>
#include <string>
#include <sys/types.h>

namespace MediaUtilTools {

// A file as the system knows it, whatever its names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The identity of the file path names (following links), or none when it cannot be read;
// regularOnly: none also for what is not a regular file.
std::optional<FileIdentity> IdentityOf(const std::string& path, bool regularOnly);

// "PATH exists; --overwrite (-y) replaces it".
std::string Taken(const std::string& shown);

// Throws InputError when path (its bytes; shown: as messages name it) is a folder, is the input,
// is taken and overwrite is not given, or lies in a folder that is not there (SystemError when the
// machine fails to tell). "-", standard output, passes.
void CheckFreeOutput(const std::string& path, const std::string& shown, bool overwrite,
                     const std::optional<FileIdentity>& input);

} // namespace MediaUtilTools
