/*
 * Turns a class identifier into a pixel format converter or a resizer. The identifier is matched
 * first and the implementation name only afterwards, so an unknown class is reported as such
 * whatever implementation was asked for. Either mismatch throws std::invalid_argument. The factory
 * keeps no state between calls.
 */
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
        // Never an empty handle: MakeRefCounted throws rather than give one.
        if (classId == SettingsPixelFormatConverter::CLASS_ID) {
            CheckImplName(classId, implName);
            return Effects::CreatePixelFormatConverter();
        }
        if (classId == SettingsResizer::CLASS_ID) {
            CheckImplName(classId, implName);
            return Effects::CreateResizer();
        }
        throw std::invalid_argument("Unknown effect class \"" + classId + "\"");
    }

private:
    ~BuiltInEffectFactory() override = default;

    // Called before the effect is created, so a refused name constructs nothing. The comparison is
    // exact: a different case or a stray space is refused, and the message quotes both strings.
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
