// SPDX-License-Identifier: MIT
#pragma once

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
    // the count), sleep while there is no work and stop at exit. Never waits for conversions: set
    // while they run, a removed worker stops after the band it is on. At most 256. FFmpeg's
    // decoder threads are not among them (the video layer's ReaderOptions::decoderThreads).
    void SetWorkerThreads(unsigned count);
    unsigned GetWorkerThreads() const;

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
