// SPDX-License-Identifier: MIT
#include <Ostrind/Proc/Settings.h>

namespace Ostrind {
namespace Proc {

// Holds the options for pixel format conversion and for resizing as plain values that setters
// store and getters hand back. Each GetClassId returns its class's shared CLASS_ID string by
// reference. Setters check nothing and take no lock, so threads sharing an object must do their
// own locking.
ISettings::~ISettings() = default;

// Made while the library loads and never destroyed: effects are made from any thread, also while
// the program exits and static objects are being destroyed.
const std::string& SettingsPixelFormatConverter::CLASS_ID = *new std::string("Ostrind.Proc.PixelFormatConverter");
const std::string& SettingsResizer::CLASS_ID = *new std::string("Ostrind.Proc.Resizer");
const std::string& ImplNames::DEFAULT = *new std::string("default");

SettingsPixelFormatConverter::SettingsPixelFormatConverter(const std::vector<PixFmt>& formats, bool passThrough)
    : m_formats(formats), m_passThrough(passThrough)
{
}

const std::string& SettingsPixelFormatConverter::GetClassId() const
{
    return CLASS_ID;
}

const std::vector<PixFmt>& SettingsPixelFormatConverter::GetFormats() const
{
    return m_formats;
}

bool SettingsPixelFormatConverter::IsPassThrough() const
{
    return m_passThrough;
}

void SettingsPixelFormatConverter::SetChromaRepeated(bool repeated)
{
    m_chromaRepeated = repeated;
}

bool SettingsPixelFormatConverter::IsChromaRepeated() const
{
    return m_chromaRepeated;
}

// The custom mode and target get values too, so their getters return something defined before
// SetCustomMode is called.
SettingsResizer::SettingsResizer()
    : resizeOption(RESIZE_BILINEAR), m_sizeMode(SizeModes::Original), m_customMode(CustomModes::Exact),
      m_target(0, 0, 1, 1)
{
}

const std::string& SettingsResizer::GetClassId() const
{
    return CLASS_ID;
}

void SettingsResizer::SetSizeMode(SizeModes mode)
{
    m_sizeMode = mode;
}

// Leaves m_sizeMode alone: on a new object, GetSizeMode still returns Original after this call.
void SettingsResizer::SetCustomMode(CustomModes mode, const Conf::FrameInfo& target)
{
    m_customMode = mode;
    m_target = target;
}

SettingsResizer::SizeModes SettingsResizer::GetSizeMode() const
{
    return m_sizeMode;
}

SettingsResizer::CustomModes SettingsResizer::GetCustomMode() const
{
    return m_customMode;
}

// The reference shows later SetCustomMode calls and ends with this object.
const Conf::FrameInfo& SettingsResizer::GetTarget() const
{
    return m_target;
}

} // namespace Proc
} // namespace Ostrind
