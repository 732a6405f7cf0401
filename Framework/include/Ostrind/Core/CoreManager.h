// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Core/Threads.h>
#include <Ostrind/Effect.h>
#include <Ostrind/Export.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

#include <mutex>

namespace Ostrind {
namespace Core {

// The process-wide entry point to the framework's factories. Every operation is safe to call
// from any thread.
class OSTRIND_API CoreManager {
public:
    static CoreManager& Instance();

    // A new owner of the current effect factory; never null.
    boost::intrusive_ptr<Proc::IEffectFactory> GetEffectFactory() const;
    // Replaces the effect factory for every later GetEffectFactory; null restores the built-in one.
    // Effects already made are unaffected.
    void SetEffectFactory(boost::intrusive_ptr<Proc::IEffectFactory> factory);
    // A new owner of the built-in frame factory; never null.
    boost::intrusive_ptr<const Proc::IFactoryDataVideo> GetFrameFactory() const;

    // The framework's worker threads, which the built-in converter and resizer split a frame's
    // rows among when they are idle (a call that finds them busy, or finds every core taken by
    // callers, converts on its own thread alone). 0: every conversion runs on its caller's thread
    // and no worker thread exists; the default is the environment variable OSTRIND_THREADS (a
    // decimal count, read once, when first needed) or else the number of cores the process may
    // use. The threads start as conversions need them (as many as a frame's bands can use, up to
    // the count, and no more than the work split so far pays for: one per 4 MiB of output), sleep
    // while there is no work and stop at exit. Never waits for conversions: set while they run, a
    // removed worker stops after the band it is on (or the posted task it runs, which it finishes
    // first); tasks still queued with no worker left run on the calling thread. At most 256.
    // FFmpeg's decoder threads are not among them, but the count is the process's thread budget
    // (ThreadBudget in Threads.h) while no executor is set: the video layer sizes the decoder
    // threads of readers whose ReaderOptions::decoderThreads is 0 by it too, so that
    // SetWorkerThreads(0) leaves a process that converts and decodes on its callers' threads.
    void SetWorkerThreads(unsigned count);
    unsigned GetWorkerThreads() const;

    // Lends the host's threads to the framework: from the next frame on, bands and posted tasks
    // run on executor, the framework's own workers stop after what they are doing (and start again,
    // as frames need them, once null restores them), and the budget is executor's Concurrency().
    // The bytes of every conversion are the same on either. The framework shares ownership of
    // executor until it is replaced and the work given to it has run; calls already running finish
    // on the threads they started on. Waits only for the band or task each of the framework's
    // workers is on; tasks queued for them go to executor.
    void SetExecutor(std::shared_ptr<IExecutor> executor);
    // The executor set, or null while the framework's own workers run its work.
    std::shared_ptr<IExecutor> GetExecutor() const;

    CoreManager(const CoreManager&) = delete;
    CoreManager& operator=(const CoreManager&) = delete;

private:
    CoreManager();
    ~CoreManager();

    mutable std::mutex m_mutex;
    boost::intrusive_ptr<Proc::IEffectFactory> m_effectFactory;
    const boost::intrusive_ptr<Proc::IEffectFactory> m_builtInEffectFactory;
    const boost::intrusive_ptr<const Proc::IFactoryDataVideo> m_frameFactory;
};

} // namespace Core
} // namespace Ostrind
