// SPDX-License-Identifier: MIT
#pragma once

// Output files that never show half written: the bytes go to a hidden temporary file beside the
// output (registered with Temporaries, so a stopping signal removes it), and only a rename gives
// them the output's name. An output that is no regular file (a device such as /dev/null, a named
// pipe, a socket, or a link to one, /proc/self/fd/1) is written into as it is, as FFmpeg writes:
// such a node is never replaced. Paths are the system's bytes.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace MediaUtilTools {

// The mode a newly created file gets: 0666 less the umask. Sets the umask and back to read it:
// call it before other threads start creating files.
mode_t NewFileMode();

// Writes all of data to descriptor, going on after interrupted and short writes. false with errno
// set on failure.
bool WriteAll(int descriptor, const char* data, std::size_t size);

// A file written under a hidden name beside its output, waiting for Settle. Removed when the
// object goes unless settled; movable, not copyable.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes data to ".NAME.XXXXXX" in path's folder, closed and on the disk. A regular file that
    // path names keeps its mode in the replacement; a new file, and one that replaces a symbolic
    // link to a regular file (the link goes, not the file it points to), gets newMode. The file is
    // synced before a rename would replace another, should the machine stop between. Where path
    // names (or links to) a node that is neither a regular file nor a folder, data is copied and
    // kept for Settle instead, which writes it into that node: Direct() then says so. 0, or the
    // errno of what failed.
    int Write(const std::string& path, const char* data, std::size_t size, mode_t newMode);

    // Gives the file path's name; for a direct output, opens the node for writing (waiting, for a
    // named pipe, until it has a reader) and writes the bytes into it. Without replace a name that
    // is taken stays as it is: EEXIST. 0, or the errno of what failed (a staged file then stays,
    // for another try or for removal; a node may have taken part of the bytes).
    int Settle(const std::string& path, bool replace);

    // Whether a file is written and not yet settled.
    bool Pending() const { return !m_temporary.empty() || m_direct; }
    // Whether path named a file (or a link, or a node) when the file was written.
    bool Replaces() const { return m_replaces; }
    // Whether the output is a node written into as it is, not a file staged and renamed.
    bool Direct() const { return m_direct; }
    // After Settle of a direct output: whether the node written was the process's standard output
    // (a link to /proc/self/fd/1, or the pipe or terminal it is).
    bool WentToStandardOutput() const { return m_standardOutput; }

private:
    void Remove();

    std::string m_temporary;
    // A direct output's bytes, written by Settle.
    std::string m_bytes;
    bool m_direct = false;
    bool m_replaces = false;
    bool m_standardOutput = false;
};

} // namespace MediaUtilTools
