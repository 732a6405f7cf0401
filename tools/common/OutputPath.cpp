// SPDX-License-Identifier: MIT
#include "OutputPath.h"

#include "ToolErrors.h"

#include <cerrno>
#include <sys/stat.h>

namespace MediaUtilTools {

// stat follows links, so a link and its target give one identity. The device belongs to it because
// inode numbers repeat between file systems.
std::optional<FileIdentity> IdentityOf(const std::string& path, bool regularOnly)
{
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || (regularOnly && !S_ISREG(status.st_mode))) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

std::string Taken(const std::string& shown)
{
    return shown + " exists; --overwrite (-y) replaces it";
}

void CheckFreeOutput(const std::string& path, const std::string& shown, bool overwrite,
                     const std::optional<FileIdentity>& input)
{
    if (path == "-") {
        return;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            throw InputError(CannotWrite(shown, "it is a folder"));
        }
        // Catches the input under another spelling, a link or a hard link. It comes before the
        // overwrite test, so --overwrite does not lift it.
        if (input && input->device == existing.st_dev && input->inode == existing.st_ino) {
            throw InputError(CannotWrite(shown, "it is the input; name another output"));
        }
    }
    // lstat also sees a link whose target is missing, which the stat above reports as absent.
    if (!overwrite && ::lstat(path.c_str(), &existing) == 0) {
        throw InputError(Taken(shown));
    }
    // The folder as the user wrote it: "sub/../out.png" needs sub, though a cleaned path would not.
    const std::size_t slash = path.rfind('/');
    // "out.png" gives ".", "/out.png" gives "/", and "sub/out.png" gives "sub".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        ThrowSystem(shown, errno);
    }
}

} // namespace MediaUtilTools
