#pragma once

// What the built-in effects share: the libavutil view of our pixel formats, plane pointers in
// the form libyuv and libswscale take, libswscale contexts that free themselves, new frames.

#include "FormatLabel.h"

#include <Ostrind/Conf.h>
#include <Ostrind/PixFmt.h>
#include <Ostrind/Proc/DataVideo.h>
#include <Ostrind/Proc/Settings.h>

#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace Ostrind {
namespace Proc {
namespace Effects {

// The installed libavutil's number for our format, matched by name, never by number (the numbers
// of a few formats moved between libavutil versions); AV_PIX_FMT_NONE for a format it lacks.
// Never allocates after the first call.
AVPixelFormat ToAvPixelFormat(PixFmt format) noexcept;

// libavutil's descriptor of the format, or nullptr.
const AVPixFmtDescriptor* DescribeFormat(PixFmt format) noexcept;

// What a format holds, from its libavutil descriptor; all false for an unknown format.
struct FormatTraits {
    bool hasAlpha = false;
    bool isRgb = false;
    bool isGrey = false; // one luma component, possibly with alpha; no colour
};
FormatTraits TraitsOf(PixFmt format) noexcept;

// A checked narrowing to int, the type libyuv and libswscale take sizes and strides in.
// Throws std::invalid_argument naming `what` when the value does not fit.
int ToInt(std::int64_t value, const char* what);
int ToInt(std::uint64_t value, const char* what);

// Up to four planes of a frame as pointer and stride arrays; unused entries are null and 0.
struct ConstPlanes {
    std::array<const std::uint8_t*, 4> data{};
    std::array<int, 4> stride{};
};
struct Planes {
    std::array<std::uint8_t*, 4> data{};
    std::array<int, 4> stride{};
};
ConstPlanes ReadPlanes(const IDataVideo& frame);
Planes WritePlanes(IDataVideo& frame);

// Frees a libswscale context on every path.
struct SwsContextDeleter {
    void operator()(SwsContext* context) const noexcept;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// What a libswscale context is made for.
struct SwsSetup {
    int srcWidth = 0;
    int srcHeight = 0;
    AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
    int dstWidth = 0;
    int dstHeight = 0;
    AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
    int flags = 0;
    // SWS_CS_* for both sides, or -1 to keep libswscale's choice of matrix and ranges.
    int colorspace = -1;
    // Full range on that side rather than libswscale's default for the format; with a colorspace.
    bool srcFullRange = false;
    bool dstFullRange = false;

    bool operator==(const SwsSetup& other) const noexcept;
};

// A libswscale context for `setup` from the calling thread's own small cache, which keeps the
// last few: making a context costs as much as converting a 320x180 frame, and a context holds
// state while it scales, so no two threads may share one. The cache owns the context and frees
// it at thread exit or when it is evicted, at the earliest by this thread's next call: use it
// on this thread, at once. nullptr when libswscale refuses the setup; throws std::bad_alloc.
SwsContext* ThreadSwsContext(const SwsSetup& setup);

// A new frame from the framework's frame factory, owned by the caller. Throws what the factory
// throws (std::invalid_argument for a zero size or an unknown format).
boost::intrusive_ptr<IDataVideo> NewFrame(const Conf::ColorSpace& colorSpace, PixFmt format,
                                          const Conf::FrameInfo& info);

// Copies every plane of source into destination, which has the same format and size.
void CopyFramePlanes(const IDataVideo& source, IDataVideo& destination);

// Sets byte `offset` of every 4-byte pixel of a packed plane to 255: the filler of BGR0/RGB0,
// which Qt reads as opaque, or the alpha of a frame made from one without alpha.
void SetOpaque(std::uint8_t* data, int stride, int width, int height, int offset) noexcept;

// The settings the effect was given, checked against its class. Throws std::invalid_argument
// naming both classes when settings belong to another effect.
template <class Settings>
const Settings& CheckedSettings(const ISettings& settings, const char* effectName)
{
    const auto* typed = dynamic_cast<const Settings*>(&settings);
    if (settings.GetClassId() != Settings::CLASS_ID || typed == nullptr) {
        throw std::invalid_argument(std::string(effectName) + ": settings of class \"" + settings.GetClassId() +
                                    "\" given, \"" + Settings::CLASS_ID + "\" expected");
    }
    return *typed;
}

// An effect's own copy of the settings it was last given, so that it never reads a caller's
// settings object after SetSettings returns. Get is safe from concurrent Process calls while Set
// replaces the copy: a call keeps the copy it took until it returns.
template <class Settings>
class HeldSettings {
public:
    void Set(const Settings& settings)
    {
        auto copy = std::make_shared<const Settings>(settings);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.swap(copy);
    }

    // The copy, or null before the first Set.
    std::shared_ptr<const Settings> Get() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_settings;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Settings> m_settings;
};

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
