// SPDX-License-Identifier: MIT
#include "PathProbe.h"

#include <string>

namespace MediaUtilPreview {
namespace {

// Records where effects leave their frames by standing between the framework and its effect
// factory. PathProbe's constructor swaps in a factory that wraps each effect it creates; the
// wrapper forwards Process, then reports the frame to Saw, and IsShared compares that address with
// an image's.
class ObservingEffect final : public Ostrind::RefCounted<Ostrind::IEffect> {
public:
    ObservingEffect(boost::intrusive_ptr<Ostrind::IEffect> inner, PathProbe& probe)
        : m_inner(std::move(inner)), m_probe(probe)
    {
    }

    bool SetSettings(const Ostrind::Proc::ISettings& settings) override { return m_inner->SetSettings(settings); }

    bool Process(boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame) override
    {
        const bool replaced = m_inner->Process(frame);
        // Must follow the inner call, which may put another frame in the handle.
        m_probe.Saw(*frame);
        return replaced;
    }

private:
    const boost::intrusive_ptr<Ostrind::IEffect> m_inner;
    PathProbe& m_probe;
};

class ObservingEffectFactory final : public Ostrind::RefCounted<Ostrind::Proc::IEffectFactory> {
public:
    ObservingEffectFactory(boost::intrusive_ptr<Ostrind::Proc::IEffectFactory> inner, PathProbe& probe)
        : m_inner(std::move(inner)), m_probe(probe)
    {
    }

    boost::intrusive_ptr<Ostrind::IEffect>
    CreateEffect(const std::string& classId, const std::string& implName,
                 const boost::intrusive_ptr<Ostrind::IRefCountable>& context) override
    {
        return Ostrind::MakeRefCounted<ObservingEffect>(m_inner->CreateEffect(classId, implName, context), m_probe);
    }

private:
    const boost::intrusive_ptr<Ostrind::Proc::IEffectFactory> m_inner;
    PathProbe& m_probe;
};

} // namespace

PathProbe::PathProbe() : m_replaced(Ostrind::Core::CoreManager::Instance().GetEffectFactory())
{
    // The factory and its effects hold a plain reference to this probe, so it must outlive their
    // last Process.
    Ostrind::Core::CoreManager::Instance().SetEffectFactory(
        Ostrind::MakeRefCounted<ObservingEffectFactory>(m_replaced, *this));
}

PathProbe::~PathProbe()
{
    // Effects already created stay wrapped. Nested probes must go in reverse order, or an older
    // factory returns too early.
    Ostrind::Core::CoreManager::Instance().SetEffectFactory(m_replaced);
}

bool PathProbe::IsShared(const QImage& image) const
{
    // Without the zero test, a null image, whose bits are null, would match right after Reset.
    return m_lastPlane != 0 && reinterpret_cast<std::uintptr_t>(image.constBits()) == m_lastPlane;
}

void PathProbe::Saw(const Ostrind::Proc::IDataVideo& frame)
{
    m_lastPlane = reinterpret_cast<std::uintptr_t>(frame.GetPlane(0).data);
}

} // namespace MediaUtilPreview
