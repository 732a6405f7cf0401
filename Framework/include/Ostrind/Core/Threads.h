// SPDX-License-Identifier: MIT
#pragma once

// The process's thread budget, and the threads the framework runs its work on: its own workers,
// or a host application's threads lent to it through an executor. Everything the framework and
// the video layer do beside the caller's thread (a frame's bands, the tools' encoders) runs
// there, and the layer sizes FFmpeg's decoder threads by the same budget.

#include <Ostrind/Export.h>

#include <functional>
#include <memory>

namespace Ostrind {
namespace Core {

// A host's threads (a Qt program's QThreadPool, a game engine's job system), lent to the framework
// with CoreManager::SetExecutor. The framework calls it from any thread, several at once.
class OSTRIND_API IExecutor {
public:
    virtual ~IExecutor();

    // Runs task once, on one of the host's threads, soon; the call itself should not wait for it
    // to run. A task may also run inside the call, on the calling thread (a host with no thread to
    // spare): the work is then done serially, never lost. A task that never runs costs only its
    // memory: a caller of RunInBands does the bands no task took, and waits only for tasks that
    // started. May throw (std::bad_alloc, std::system_error): the framework then does that work on
    // the calling thread. Tasks do not throw.
    virtual void Execute(std::function<void()> task) = 0;
    // How many tasks it runs at once, at most: the framework gives it no more than that many at
    // once for one frame. 0 counts as 1.
    virtual unsigned Concurrency() const noexcept = 0;

protected:
    IExecutor() = default;
    IExecutor(const IExecutor&) = default;
    IExecutor& operator=(const IExecutor&) = default;
};

// The threads the framework may use beside its callers' own: the host executor's Concurrency()
// while one is set, else CoreManager::GetWorkerThreads() (the cores of the process's affinity
// mask, OSTRIND_THREADS, or what the host set). The video layer gives each reader that many
// decoder threads where ReaderOptions::decoderThreads is 0 (at least 1, at most 16), and the
// tools encode that many pictures at once. Safe from any thread; never blocks for long.
OSTRIND_API unsigned ThreadBudget() noexcept;

// Runs task once on the framework's threads: the host's executor while one is set, else one of
// the framework's workers (started if the count allows one more, else queued for the first to be
// free). With a budget of 0 workers and no executor, task runs here, before Post returns. Tasks
// run in the order posted only where one thread takes them; one that blocks holds a worker, so
// post work that computes, not work that waits. task must not throw (a std::packaged_task carries
// what its work throws to its future); one that does ends the process, as on a std::thread.
// Throws std::bad_alloc when the task cannot be queued. Safe from any thread, from inside a task
// too.
OSTRIND_API void Post(std::function<void()> task);

} // namespace Core
} // namespace Ostrind
