// SPDX-License-Identifier: MIT
#pragma once

// Output files that never show half written: the bytes go to a hidden temporary file beside the
// output (registered with Temporaries, so a stopping signal removes it), and only a rename gives
// them the output's name. Paths are the system's bytes.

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
    // link (the link goes, not the file it points to), gets newMode. The file is synced before a
    // rename would replace another, should the machine stop between. 0, or the errno of what failed.
    int Write(const std::string& path, const char* data, std::size_t size, mode_t newMode);

    // Gives the file path's name. Without replace a name that is taken stays as it is: EEXIST.
    // 0, or the errno of what failed (the staged file then stays, for another try or for removal).
    int Settle(const std::string& path, bool replace);

    // Whether a file is written and not yet settled.
    bool Pending() const { return !m_temporary.empty(); }
    // Whether path named a file (or a link) when the file was written.
    bool Replaces() const { return m_replaces; }

private:
    void Remove();

    std::string m_temporary;
    bool m_replaces = false;
};

} // namespace MediaUtilTools
