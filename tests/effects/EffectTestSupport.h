// SPDX-License-Identifier: MIT
#pragma once

// Building the built-in effects through the framework's effect factory, and reading pixels of
// the frames they make.

#include <Ostrind/Framework.h>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Testing {

inline boost::intrusive_ptr<IEffect> MakeEffect(const std::string& classId)
{
    return Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(classId, Proc::ImplNames::DEFAULT, {});
}

// A configured converter with the settings it was given (the effect holds a copy of them).
// Sets the pool's size for a test and puts the earlier one back.
class WorkerCount {
public:
    explicit WorkerCount(unsigned count) : m_previous(Core::CoreManager::Instance().GetWorkerThreads())
    {
        Core::CoreManager::Instance().SetWorkerThreads(count);
    }
    ~WorkerCount() { Core::CoreManager::Instance().SetWorkerThreads(m_previous); }
    WorkerCount(const WorkerCount&) = delete;
    WorkerCount& operator=(const WorkerCount&) = delete;

private:
    const unsigned m_previous;
};

struct Converter {
    Converter(const std::vector<PixFmt>& formats, bool passThrough, bool chromaRepeated = false)
        : settings(std::make_unique<Proc::SettingsPixelFormatConverter>(formats, passThrough)),
          effect(MakeEffect(Proc::SettingsPixelFormatConverter::CLASS_ID))
    {
        settings->SetChromaRepeated(chromaRepeated);
        effect->SetSettings(*settings);
    }

    std::unique_ptr<Proc::SettingsPixelFormatConverter> settings;
    boost::intrusive_ptr<IEffect> effect;
};

// A configured resizer with the settings it was given.
struct Resizer {
    Resizer(Proc::SettingsResizer::SizeModes mode, Proc::SettingsResizer::CustomModes custom, Conf::FrameInfo target,
            std::int32_t option)
        : settings(std::make_unique<Proc::SettingsResizer>()), effect(MakeEffect(Proc::SettingsResizer::CLASS_ID))
    {
        settings->resizeOption = option;
        settings->SetSizeMode(mode);
        settings->SetCustomMode(custom, target);
        effect->SetSettings(*settings);
    }

    std::unique_ptr<Proc::SettingsResizer> settings;
    boost::intrusive_ptr<IEffect> effect;
};

// A resizer to exactly this size with this filter.
inline Resizer ExactResizer(std::uint32_t width, std::uint32_t height, std::int32_t option)
{
    return Resizer(Proc::SettingsResizer::SizeModes::Custom, Proc::SettingsResizer::CustomModes::Exact,
                   Conf::FrameInfo(width, height, 1, 1), option);
}

// A new frame from the built-in factory whose every byte is a hash of its plane, row and column:
// rows differ from each other, so a row written from the wrong source rows shows.
inline boost::intrusive_ptr<Proc::IDataVideo> MakeNoiseFrame(PixFmt format, std::uint32_t width, std::uint32_t height)
{
    auto frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(Conf::kSrgb, format,
                                                                                  Conf::FrameInfo(width, height, 1, 1));
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
                std::uint32_t hash = static_cast<std::uint32_t>(x * 2654435761u ^ row * 40503u ^ p * 977u);
                hash ^= hash >> 13;
                line[x] = static_cast<std::uint8_t>(hash * 0x5bd1e995u >> 24);
            }
        }
    }
    return frame;
}

// The library's six formats, in the order it lists them.
inline const std::vector<PixFmt> kTableFormats = {PIX_FMT_BGR0,  PIX_FMT_BGRA, PIX_FMT_RGBA,
                                                  PIX_FMT_RGB24, PIX_FMT_RGB0, PIX_FMT_GRAY8};

using Conf::kSrgb;

struct Rgba {
    int r;
    int g;
    int b;
    int a; // 255 where the format has none
};

// The pixel at (x, y) of a frame in one of the packed 8-bit RGB orders or GRAY8.
inline Rgba PixelAt(const Proc::IDataVideo& frame, std::uint32_t x, std::uint32_t y)
{
    const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(0);
    const std::uint8_t* row = plane.data + static_cast<std::int64_t>(y) * plane.stride;
    switch (frame.GetPixelFormat()) {
    case PIX_FMT_BGR0:
    case PIX_FMT_BGRA: {
        const std::uint8_t* p = row + 4 * x;
        return {p[2], p[1], p[0], p[3]};
    }
    case PIX_FMT_RGBA:
    case PIX_FMT_RGB0: {
        const std::uint8_t* p = row + 4 * x;
        return {p[0], p[1], p[2], p[3]};
    }
    case PIX_FMT_RGB24: {
        const std::uint8_t* p = row + 3 * x;
        return {p[0], p[1], p[2], 255};
    }
    case PIX_FMT_BGR24: {
        const std::uint8_t* p = row + 3 * x;
        return {p[2], p[1], p[0], 255};
    }
    case PIX_FMT_GRAY8:
        return {row[x], row[x], row[x], 255};
    default:
        ADD_FAILURE() << "PixelAt: no reader for pixel format " << frame.GetPixelFormat();
        return {0, 0, 0, 0};
    }
}

inline bool Near(const Rgba& actual, int r, int g, int b, int tolerance)
{
    return std::abs(actual.r - r) <= tolerance && std::abs(actual.g - g) <= tolerance &&
           std::abs(actual.b - b) <= tolerance;
}

inline std::string Describe(const Rgba& value)
{
    return "(" + std::to_string(value.r) + ", " + std::to_string(value.g) + ", " + std::to_string(value.b) + ", " +
           std::to_string(value.a) + ")";
}

inline std::string FormatName(PixFmt format)
{
    const char* name = GetPixFmtName(format);
    return name != nullptr ? name : std::to_string(static_cast<int>(format));
}

// Every byte of every row of every plane, for comparing frames.
inline std::vector<std::uint8_t> PlaneBytes(const Proc::IDataVideo& frame)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < frame.GetPlaneCount(); ++i) {
        const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(i);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            const std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            bytes.insert(bytes.end(), line, line + plane.rowBytes);
        }
    }
    return bytes;
}

// Runs every input through one effect from `threads` threads at once, `rounds` times each, and
// expects every result to hold the bytes that one thread made (`expected`, one per input).
inline void ExpectSameFramesOnEveryThread(IEffect& effect,
                                          const std::vector<boost::intrusive_ptr<Proc::IDataVideo>>& inputs,
                                          const std::vector<std::vector<std::uint8_t>>& expected, int threads,
                                          int rounds)
{
    std::vector<int> mismatches(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    auto frame = inputs[i];
                    effect.Process(frame);
                    if (PlaneBytes(*frame) != expected[i]) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

} // namespace Testing
} // namespace Ostrind
