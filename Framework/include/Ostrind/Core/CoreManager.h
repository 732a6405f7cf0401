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
