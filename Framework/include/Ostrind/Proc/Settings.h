// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Conf.h>
#include <Ostrind/Export.h>
#include <Ostrind/PixFmt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrind {
namespace Proc {

// Base of every effect's settings. SetSettings copies what the effect needs: the settings object
// may be changed or destroyed as soon as SetSettings returns, and a change takes effect only
// through another SetSettings call. Process calls already running keep the settings they began
// with.
class OSTRIND_API ISettings {
public:
    virtual ~ISettings();
    // The CLASS_ID of the effect class these settings configure.
    virtual const std::string& GetClassId() const = 0;
};

// Settings of the pixel-format converter.
class OSTRIND_API SettingsPixelFormatConverter : public ISettings {
public:
    // The class identifiers refer to strings that are never destroyed, so that a thread making an
    // effect while the program exits never reads a destroyed string.
    static const std::string& CLASS_ID;

    // formats: the formats a converted frame may have, in order of preference (copied).
    // passThrough: true leaves a frame already in one of them as it is (the same frame, no copy);
    // false converts every frame into a new one, in the first format that loses nothing.
    SettingsPixelFormatConverter(const std::vector<PixFmt>& formats, bool passThrough);

    const std::string& GetClassId() const override;
    const std::vector<PixFmt>& GetFormats() const;
    bool IsPassThrough() const;

    // How 4:2:0 and 4:2:2 chroma becomes one sample per pixel. false (the default): interpolated
    // between the samples around each pixel, co-sited with the left luma sample horizontally and
    // centred between two rows vertically for 4:2:0 (MPEG-2 and H.264 siting). true: each sample
    // repeated over the pixels it covers, faster and blockier at colour edges; 8-bit sources then
    // give the bytes earlier versions gave.
    void SetChromaRepeated(bool repeated);
    bool IsChromaRepeated() const;

private:
    std::vector<PixFmt> m_formats;
    bool m_passThrough;
    bool m_chromaRepeated = false;
};

// Settings of the resizer.
class OSTRIND_API SettingsResizer : public ISettings {
public:
    static const std::string& CLASS_ID;

    // The filter, for packed 8-bit RGB and grey frames:
    // - nearest: the source pixel nearest each destination pixel's centre;
    // - linear: between the two nearest pixels along a row, from the nearest row (fast, not smooth
    //   from row to row);
    // - bilinear: between the two nearest pixels of a row and of a column on a side that keeps or
    //   grows its size, and on a side that shrinks the mean of the source over the destination
    //   pixel's footprint, so that thin lines keep their share of the picture;
    // - box: the same footprint mean on every side that shrinks; on a side that grows, bilinear.
    // Bilinear and box keep flat colours and opaque alpha exactly. Other formats go through
    // libswscale's point, fast bilinear, bilinear and area filters.
    enum ResizeOptions : std::int32_t { RESIZE_NEAREST = 0, RESIZE_LINEAR = 1, RESIZE_BILINEAR = 2, RESIZE_BOX = 3 };
    // Original keeps the size; Half, Quarter and Double scale both sides; Custom uses the custom
    // mode and target below.
    enum class SizeModes : std::int32_t { Original = 0, Half = 1, Quarter = 2, Double = 3, Custom = 4 };
    // FitWithin: the largest size inside the target that keeps the displayed shape; Fill: the
    // smallest size covering the target that keeps it; Exact: the target's width and height.
    enum class CustomModes : std::int32_t { FitWithin = 0, Fill = 1, Exact = 2 };

    // Bilinear filter, original size, exact custom mode, a 0 × 0 target with ratio 1:1.
    SettingsResizer();

    const std::string& GetClassId() const override;

    std::int32_t resizeOption; // one of ResizeOptions

    void SetSizeMode(SizeModes mode);
    void SetCustomMode(CustomModes mode, const Conf::FrameInfo& target);
    SizeModes GetSizeMode() const;
    CustomModes GetCustomMode() const;
    const Conf::FrameInfo& GetTarget() const;

private:
    SizeModes m_sizeMode;
    CustomModes m_customMode;
    Conf::FrameInfo m_target;
};

// Names of effect implementations.
struct OSTRIND_API ImplNames {
    static const std::string& DEFAULT; // never destroyed, as the class identifiers
};

class IEffectFactory;

} // namespace Proc
} // namespace Ostrind
