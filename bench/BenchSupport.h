// SPDX-License-Identifier: MIT
#pragma once

// Frames, images and framework doubles shared by the conversion benchmarks.

#include "ColorBars.h"

#include <Ostrind/Framework.h>

#include <QImage>
#include <benchmark/benchmark.h>
#include <boost/intrusive_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace Ostrind {
namespace Bench {

struct FrameSize {
    std::uint32_t width;
    std::uint32_t height;
};

// The sizes every size-dependent measurement runs at.
inline constexpr std::array<FrameSize, 3> kSizes{{{640, 480}, {1920, 1080}, {3840, 2160}}};
// The sizes of the sweep, 480p to 8K: where banding starts to pay and how far it goes.
inline constexpr std::array<FrameSize, 6> kSweepSizes{
    {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {7680, 4320}}};

inline std::string SizeName(const FrameSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

inline const Conf::ColorSpace kSrgb = Conf::kSrgb;

// Bytes of a packed picture of that size, rows without padding.
inline std::size_t PackedBytes(const FrameSize& size, std::size_t bytesPerPixel)
{
    return static_cast<std::size_t>(size.width) * size.height * bytesPerPixel;
}

// Stops the benchmark when its first conversion does not take the path it is meant to measure.
inline bool Expect(benchmark::State& state, bool condition, const char* what)
{
    if (!condition) {
        state.SkipWithError(what);
    }
    return condition;
}

// A new frame from the built-in factory with every byte of every plane set to a pattern that is
// not all one value, so that nothing downstream can take a shortcut over constant memory.
inline boost::intrusive_ptr<Proc::IDataVideo> MakePatternFrame(PixFmt format, const FrameSize& size,
                                                               std::uint32_t aspectNum = 1, std::uint32_t aspectDen = 1)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame =
        factory->CreateDataVideo(kSrgb, format, Conf::FrameInfo(size.width, size.height, aspectNum, aspectDen));
    for (std::size_t index = 0; index < frame->GetPlaneCount(); ++index) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                line[x] = static_cast<std::uint8_t>((x * 7 + row * 3 + index * 64) & 0xff);
            }
        }
    }
    return frame;
}

// The picture a conversion row converts: colour bars where the tests can draw them in the format,
// the byte pattern otherwise (P010).
inline boost::intrusive_ptr<Proc::IDataVideo> MakeBenchFrame(PixFmt format, const FrameSize& size)
{
    if (format == PIX_FMT_P010LE) {
        return MakePatternFrame(format, size);
    }
    return Testing::MakeColorBars(format, size.width, size.height, 1, 1, kSrgb);
}

// A Format_RGB32 image of that size, filled with a pattern.
inline QImage MakePatternImage(const FrameSize& size)
{
    QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = 0xff000000u | static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) >> 8;
        }
    }
    return image;
}

// Copies the plane's rows to a packed destination the way a caller without the library would:
// one memcpy when the rows are contiguous, one per row otherwise.
inline void CopyRows(const Proc::Details::PlaneTemplate<1>& plane, std::uint8_t* destination)
{
    if (plane.stride == static_cast<std::int64_t>(plane.rowBytes)) {
        std::memcpy(destination, plane.data, plane.rowBytes * plane.rows);
        return;
    }
    for (std::uint64_t row = 0; row < plane.rows; ++row) {
        std::memcpy(destination + row * plane.rowBytes, plane.data + static_cast<std::int64_t>(row) * plane.stride,
                    plane.rowBytes);
    }
}

// A frame that hands out the pixel memory of a prepared frame: a converter double returns a new
// one of these per call, so the library sees a frame that nobody else holds (count 1) whose plane
// memory exists already, as a converter's freshly made output would.
class PreparedFrameView final : public RefCounted<Proc::IDataVideo> {
public:
    explicit PreparedFrameView(boost::intrusive_ptr<Proc::IDataVideo> frame) : m_frame(std::move(frame)) {}

    const Conf::FrameInfo& GetFrameInfo() const override { return m_frame->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_frame->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_frame->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override { return m_frame->GetPlane(index); }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        return static_cast<const Proc::IDataVideo&>(*m_frame).GetPlane(index);
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_frame->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_frame->GetPlaneCount(); }

private:
    const boost::intrusive_ptr<Proc::IDataVideo> m_frame;
};

// A converter double: whatever it is given, it puts a new view of the prepared frame in the handle.
class HandBackConverter final : public RefCounted<IEffect> {
public:
    explicit HandBackConverter(boost::intrusive_ptr<Proc::IDataVideo> prepared) : m_prepared(std::move(prepared)) {}

    bool SetSettings(const Proc::ISettings& /*settings*/) override { return true; }
    bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) override
    {
        frame = MakeRefCounted<PreparedFrameView>(m_prepared);
        return true;
    }

private:
    const boost::intrusive_ptr<Proc::IDataVideo> m_prepared;
};

// Makes HandBackConverter for the converter class and leaves every other class to the factory
// that was installed before it.
class HandBackEffectFactory final : public RefCounted<Proc::IEffectFactory> {
public:
    HandBackEffectFactory(boost::intrusive_ptr<Proc::IDataVideo> prepared,
                          boost::intrusive_ptr<Proc::IEffectFactory> fallback)
        : m_prepared(std::move(prepared)), m_fallback(std::move(fallback))
    {
    }

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        if (classId == Proc::SettingsPixelFormatConverter::CLASS_ID) {
            return MakeRefCounted<HandBackConverter>(m_prepared);
        }
        return m_fallback->CreateEffect(classId, implName, context);
    }

private:
    const boost::intrusive_ptr<Proc::IDataVideo> m_prepared;
    const boost::intrusive_ptr<Proc::IEffectFactory> m_fallback;
};

// Installs an effect factory for its lifetime and restores the built-in one afterwards.
class EffectFactoryOverride {
public:
    explicit EffectFactoryOverride(boost::intrusive_ptr<Proc::IEffectFactory> factory)
    {
        Core::CoreManager::Instance().SetEffectFactory(std::move(factory));
    }
    ~EffectFactoryOverride() { Core::CoreManager::Instance().SetEffectFactory(nullptr); }
    EffectFactoryOverride(const EffectFactoryOverride&) = delete;
    EffectFactoryOverride& operator=(const EffectFactoryOverride&) = delete;
};

} // namespace Bench
} // namespace Ostrind
