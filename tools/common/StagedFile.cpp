// SPDX-License-Identifier: MIT
#include "StagedFile.h"

#include "Temporaries.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace MediaUtilTools {
namespace {

// An open descriptor, closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_descriptor; }
    // Closes it now; false with errno set when the system reports a late write error.
    bool Close() { return ::close(std::exchange(m_descriptor, -1)) == 0; }

private:
    int m_descriptor;
};

bool Rename(const std::string& source, const std::string& target, bool replace)
{
    if (replace) {
        return std::rename(source.c_str(), target.c_str()) == 0;
    }
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without RENAME_NOREPLACE: link(2) refuses an existing name just as well.
    if (::link(source.c_str(), target.c_str()) != 0) {
        return false;
    }
    ::unlink(source.c_str());
    return true;
}

} // namespace

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

StagedFile::~StagedFile()
{
    Remove();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, std::string())),
      m_bytes(std::exchange(other.m_bytes, std::string())), m_direct(std::exchange(other.m_direct, false)),
      m_replaces(other.m_replaces), m_standardOutput(other.m_standardOutput)
{
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept
{
    if (this != &other) {
        Remove();
        m_temporary = std::exchange(other.m_temporary, std::string());
        m_bytes = std::exchange(other.m_bytes, std::string());
        m_direct = std::exchange(other.m_direct, false);
        m_replaces = other.m_replaces;
        m_standardOutput = other.m_standardOutput;
    }
    return *this;
}

void StagedFile::Remove()
{
    m_bytes.clear();
    m_direct = false;
    if (!m_temporary.empty()) {
        RemoveTemporary(m_temporary);
        m_temporary.clear();
    }
}

int StagedFile::Write(const std::string& path, const char* data, std::size_t size, mode_t newMode)
{
    Remove();
    m_standardOutput = false;
    // A device, a pipe or a socket takes the bytes as it is: a temporary renamed over it would
    // put a regular file in its place (/dev/null, or as root a machine's /dev/full).
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        try {
            m_bytes.assign(data, size);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        m_direct = true;
        m_replaces = true;
        return 0;
    }
    // Beside the output, named from the output's own bytes.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".XXXXXX";
    Descriptor file(MakeTemporary(name));
    if (file.Get() < 0) {
        return errno;
    }
    m_temporary = name;
    struct stat existing {};
    m_replaces = ::lstat(path.c_str(), &existing) == 0;
    const mode_t mode = m_replaces && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : newMode;
    if (!WriteAll(file.Get(), data, size) || ::fchmod(file.Get(), mode) != 0 ||
        (m_replaces && ::fsync(file.Get()) != 0) || !file.Close()) {
        const int error = errno;
        Remove();
        return error;
    }
    return 0;
}

int StagedFile::Settle(const std::string& path, bool replace)
{
    if (m_direct) {
        if (!replace) {
            return EEXIST;
        }
        // No O_CREAT: the node is written into, never made; no O_TRUNC, which a device or a pipe
        // does not take. Outside the temporaries' lock: opening a pipe waits for its reader, and a
        // stopping signal must still end the run meanwhile.
        int opened = -1;
        do {
            opened = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (opened < 0 && errno == EINTR);
        Descriptor node(opened);
        if (node.Get() < 0) {
            return errno;
        }
        struct stat written {};
        struct stat standardOutput {};
        m_standardOutput = ::fstat(node.Get(), &written) == 0 && ::fstat(STDOUT_FILENO, &standardOutput) == 0 &&
                           written.st_dev == standardOutput.st_dev && written.st_ino == standardOutput.st_ino;
        if (!WriteAll(node.Get(), m_bytes.data(), m_bytes.size()) || !node.Close()) {
            return errno;
        }
        m_bytes.clear();
        m_direct = false;
        return 0;
    }
    if (!SettleTemporary(m_temporary, [&] { return Rename(m_temporary, path, replace); })) {
        return errno;
    }
    m_temporary.clear();
    return 0;
}

} // namespace MediaUtilTools
