// SPDX-License-Identifier: MIT
#include <Ostrind/Av/Display.h>

#include <utility>

namespace Ostrind::Av {
namespace {

// A plain pointer: nothing to destroy when a thread or the process ends.
thread_local AssumptionScope* t_innermost = nullptr;

} // namespace

AssumptionScope::AssumptionScope(AssumptionSink sink) : m_sink(std::move(sink)), m_outer(t_innermost)
{
    t_innermost = this;
}

AssumptionScope::~AssumptionScope()
{
    t_innermost = m_outer;
}

void AssumptionScope::Tell(const std::string& line)
{
    if (t_innermost != nullptr && t_innermost->m_sink) {
        t_innermost->m_sink(line);
    }
}

} // namespace Ostrind::Av
