// SPDX-License-Identifier: MIT
#include <Ostrind/Core/CoreManager.h>
#include <Ostrind/Effect.h>
#include <Ostrind/Proc/Operations.h>

#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Proc {
namespace {

boost::intrusive_ptr<IEffect> MakeEffect(const std::string& classId)
{
    return Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(classId, ImplNames::DEFAULT, nullptr);
}

// The settings name their own effect through their class id, so the two cannot be mismatched here,
// and every call asks the factory for an effect.
boost::intrusive_ptr<IDataVideo> Run(const ISettings& settings, const boost::intrusive_ptr<IDataVideo>& frame)
{
    const boost::intrusive_ptr<IEffect> effect = MakeEffect(settings.GetClassId());
    effect->SetSettings(settings);
    // Process takes its input and leaves its output in the same pointer; working on a local copy
    // keeps the caller's pointer on its own frame.
    boost::intrusive_ptr<IDataVideo> result = frame;
    effect->Process(result);
    return result;
}

} // namespace

boost::intrusive_ptr<IDataVideo> Convert(const boost::intrusive_ptr<IDataVideo>& frame,
                                         const std::vector<PixFmt>& formats, Conversion conversion)
{
    if (!frame) {
        throw std::invalid_argument("Convert: no frame");
    }
    if (formats.empty()) {
        throw std::invalid_argument("Convert: no format to convert to");
    }
    // Only PassThrough sets the flag; every other Conversion value passes false.
    return Run(SettingsPixelFormatConverter(formats, conversion == Conversion::PassThrough), frame);
}

boost::intrusive_ptr<IDataVideo> Resize(const boost::intrusive_ptr<IDataVideo>& frame, const Conf::FrameInfo& size,
                                        ResizeFilter filter)
{
    if (!frame) {
        throw std::invalid_argument("Resize: no frame");
    }
    // One zero side is enough to throw, so 640 x 0 is refused, and this comes before the shortcut
    // for an unchanged size.
    if (size.width == 0 || size.height == 0) {
        throw std::invalid_argument("Resize: a size of " + std::to_string(size.width) + " x " +
                                    std::to_string(size.height) + " has no pixels");
    }
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    // Aspect terms are compared as stored, not reduced: 16:9 against 32:18 counts as a change and
    // runs the resizer.
    if (info.width == size.width && info.height == size.height && info.aspectNum == size.aspectNum &&
        info.aspectDen == size.aspectDen) {
        // The caller gets the same frame back, not a copy, and the filter plays no part.
        return frame;
    }
    SettingsResizer settings;
    settings.resizeOption = static_cast<std::int32_t>(filter);
    settings.SetSizeMode(SettingsResizer::SizeModes::Custom);
    settings.SetCustomMode(SettingsResizer::CustomModes::Exact, size);
    return Run(settings, frame);
}

} // namespace Proc
} // namespace Ostrind
