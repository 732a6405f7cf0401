// SPDX-License-Identifier: MIT
#pragma once

// Runs a piece of a test in many child processes, forked straight from the test so that each
// starts with the libraries loaded and their static objects built, as a real program would, and
// counts how the children ended.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ChildProcesses {

// How the children of one run ended.
struct Outcomes {
    int clean = 0;   // exit status 0
    int failed = 0;  // another exit status, or no child could be forked
    int crashed = 0; // ended by a signal
    int hung = 0;    // still running at the deadline, then killed
};

inline std::string Describe(const Outcomes& o)
{
    return std::to_string(o.clean) + " clean, " + std::to_string(o.failed) + " failed, " + std::to_string(o.crashed) +
           " crashed, " + std::to_string(o.hung) + " hung";
}

// Waits for the child until the deadline and counts how it ended.
inline void Reap(pid_t child, std::chrono::steady_clock::time_point deadline, Outcomes& outcomes)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0) {
            ++outcomes.failed;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++outcomes.hung;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFSIGNALED(status)) {
        ++outcomes.crashed;
    } else if (WEXITSTATUS(status) != 0) {
        ++outcomes.failed;
    } else {
        ++outcomes.clean;
    }
}

// Forks `runs` children one after the other; each runs `child`, which must end the process itself
// (std::exit to run the exit handlers, _exit not to), and is given `deadline` to do so.
inline Outcomes RunChildren(int runs, const std::function<void()>& child,
                            std::chrono::steady_clock::duration deadline = std::chrono::seconds(10))
{
    Outcomes outcomes;
    for (int run = 0; run < runs; ++run) {
        const pid_t pid = fork();
        if (pid == 0) {
            child();
            _exit(3); // the child was to end the process itself
        }
        if (pid < 0) {
            ++outcomes.failed;
            continue;
        }
        Reap(pid, std::chrono::steady_clock::now() + deadline, outcomes);
    }
    return outcomes;
}

} // namespace ChildProcesses
