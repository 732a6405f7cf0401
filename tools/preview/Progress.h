// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace MediaUtilPreview {

// A progress bar on standard error for runs of many frames, drawn only when standard error is a
// terminal that moves its cursor (TERM set and not "dumb") and the run is not quiet, and wiped when
// done. A total of 0 (unknown) shows the count alone.
class Progress {
public:
    Progress(std::uint64_t total, bool many, bool quiet)
        : m_total(total), m_enabled(many && !quiet && ::isatty(STDERR_FILENO) == 1 && CursorMoves())
    {
    }
    ~Progress()
    {
        if (m_enabled && m_drawn) {
            std::fputs("\r\033[K", stderr);
        }
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::uint64_t done)
    {
        if (!m_enabled) {
            return;
        }
        if (m_total == 0) {
            std::fprintf(stderr, "\r%llu frames", static_cast<unsigned long long>(done));
        } else {
            constexpr std::uint64_t kWidth = 40;
            const std::uint64_t filled = std::min(done, m_total) * kWidth / m_total;
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(kWidth, ' ');
            std::fprintf(stderr, "\r[%s] %llu/%llu frames", bar.c_str(), static_cast<unsigned long long>(done),
                         static_cast<unsigned long long>(m_total));
        }
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    static bool CursorMoves()
    {
        const char* term = std::getenv("TERM");
        return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }

    std::uint64_t m_total;
    bool m_enabled;
    bool m_drawn = false;
};

} // namespace MediaUtilPreview
