// SPDX-License-Identifier: MIT
#include "BuiltIns.h"
#include "WorkerPool.h"

#include <Ostrind/Core/CoreManager.h>

#include <utility>

namespace Ostrind {
namespace Core {

CoreManager& CoreManager::Instance()
{
    // Made once and never destroyed: effects and frames held by other libraries' static objects
    // may still reach the manager while the process exits.
    static CoreManager* const instance = new CoreManager();
    return *instance;
}

CoreManager::CoreManager()
    : m_effectFactory(Proc::CreateBuiltInEffectFactory()), m_builtInEffectFactory(m_effectFactory),
      m_frameFactory(Proc::CreateBuiltInFrameFactory())
{
}

CoreManager::~CoreManager() = default;

boost::intrusive_ptr<Proc::IEffectFactory> CoreManager::GetEffectFactory() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_effectFactory;
}

void CoreManager::SetEffectFactory(boost::intrusive_ptr<Proc::IEffectFactory> factory)
{
    if (!factory) {
        factory = m_builtInEffectFactory;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_effectFactory.swap(factory);
    }
    // The replaced factory is released here, outside the lock: its destructor may call back in.
}

boost::intrusive_ptr<const Proc::IFactoryDataVideo> CoreManager::GetFrameFactory() const
{
    // Set once in the constructor and never changed: no lock needed.
    return m_frameFactory;
}

void CoreManager::SetWorkerThreads(unsigned count)
{
    Details::SetWorkerThreads(count);
}

unsigned CoreManager::GetWorkerThreads() const
{
    return Details::GetWorkerThreads();
}

void CoreManager::SetExecutor(std::shared_ptr<IExecutor> executor)
{
    Details::SetExecutor(std::move(executor));
}

std::shared_ptr<IExecutor> CoreManager::GetExecutor() const
{
    return Details::GetExecutor();
}

IExecutor::~IExecutor() = default;

unsigned ThreadBudget() noexcept
{
    return Details::ThreadBudget();
}

void Post(std::function<void()> task)
{
    Details::Post(std::move(task));
}

} // namespace Core
} // namespace Ostrind
