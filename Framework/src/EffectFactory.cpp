#include "BuiltIns.h"
#include "effects/Effects.h"

#include <Ostrind/Proc/Settings.h>
#include <Ostrind/RefCountable.h>

#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Proc {
namespace {

class BuiltInEffectFactory final : public RefCounted<IEffectFactory> {
public:
    BuiltInEffectFactory() = default;

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& /*context*/) override
    {
        boost::intrusive_ptr<IEffect> effect;
        if (classId == SettingsPixelFormatConverter::CLASS_ID) {
            CheckImplName(classId, implName);
            effect = Effects::CreatePixelFormatConverter();
        } else if (classId == SettingsResizer::CLASS_ID) {
            CheckImplName(classId, implName);
            effect = Effects::CreateResizer();
        } else {
            throw std::invalid_argument("Unknown effect class \"" + classId + "\"");
        }
        // Callers rely on never getting an empty handle.
        if (!effect) {
            throw std::logic_error("Effect \"" + classId + "\" could not be made");
        }
        return effect;
    }

private:
    ~BuiltInEffectFactory() override = default;

    static void CheckImplName(const std::string& classId, const std::string& implName)
    {
        if (implName != ImplNames::DEFAULT) {
            throw std::invalid_argument("Unknown implementation \"" + implName + "\" of effect class \"" + classId +
                                        "\"");
        }
    }
};

} // namespace

boost::intrusive_ptr<IEffectFactory> CreateBuiltInEffectFactory()
{
    return MakeRefCounted<BuiltInEffectFactory>();
}

} // namespace Proc
} // namespace Ostrind
