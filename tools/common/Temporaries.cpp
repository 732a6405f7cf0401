// SPDX-License-Identifier: MIT
#include "Temporaries.h"

#include "ToolErrors.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace MediaUtilTools {
namespace {

enum class Stage { Open, Committing, Committed };

struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> names;
    Stage stage = Stage::Open;
};

// Never destroyed: the signal thread may use it while the process exits.
Registry& TheRegistry()
{
    static Registry* const registry = new Registry;
    return *registry;
}

// The signals that stop a run: a kill, Ctrl-C, a closed terminal.
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void WaitAndClean(sigset_t set)
{
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    {
        Registry& registry = TheRegistry();
        std::unique_lock<std::mutex> hold(registry.lock);
        // Some outputs may have their names already and others not: the signal waits for all.
        registry.changed.wait(hold, [&registry] { return registry.stage != Stage::Committing; });
        if (registry.stage == Stage::Committed) {
            // Every output is in place: the run did what it was asked, and its status says so.
            ::_exit(0);
        }
        // Held to the end: no file is settled or made known after the pending ones are removed.
        hold.release();
        for (const std::string& name : registry.names) {
            ::unlink(name.c_str());
        }
    }
    // End as the signal ends a process that does not catch it, so that the caller (a shell, a
    // file manager) sees which signal stopped it.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

} // namespace

void RemoveTemporariesOnSignals()
{
    TheRegistry();
    sigset_t set = StopSignals();
    // A signal the tool was started with ignored (nohup) stays ignored.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
            sigdelset(&set, signal);
        }
    }
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    try {
        std::thread(WaitAndClean, set).detach();
    } catch (const std::system_error& error) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw SystemError(std::string("cannot start a thread: ") + error.code().message());
    }
}

int MakeTemporary(std::string& pattern)
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> hold(registry.lock);
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    const int error = errno;
    if (descriptor >= 0) {
        registry.names.insert(pattern);
    }
    errno = error;
    return descriptor;
}

void RemoveTemporary(const std::string& name)
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> hold(registry.lock);
    ::unlink(name.c_str());
    registry.names.erase(name);
}

bool SettleTemporary(const std::string& name, const std::function<bool()>& settle)
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> hold(registry.lock);
    const bool settled = settle();
    const int error = errno;
    if (settled) {
        registry.names.erase(name);
    }
    errno = error;
    return settled;
}

Commit::Commit()
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> hold(registry.lock);
    registry.stage = Stage::Committing;
}

Commit::~Commit()
{
    if (!m_done) {
        Registry& registry = TheRegistry();
        {
            const std::lock_guard<std::mutex> hold(registry.lock);
            registry.stage = Stage::Open;
        }
        registry.changed.notify_all();
    }
}

void Commit::Done()
{
    Registry& registry = TheRegistry();
    {
        const std::lock_guard<std::mutex> hold(registry.lock);
        registry.stage = Stage::Committed;
    }
    m_done = true;
    registry.changed.notify_all();
}

} // namespace MediaUtilTools
