#pragma once

#include "Doubles.h"

#include <MediaUtil/ImageUtils.h>

#include <gtest/gtest.h>

namespace Ostrind {
namespace Testing {

// Installs a FakeEffectFactory for the test and restores the built-in one afterwards; checks that
// every double frame, holder and effect the test made was given back.
class FakeFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frames = Live().frames;
        m_holders = Live().holders;
        m_effects = Live().effects;
        factory = MakeRefCounted<FakeEffectFactory>();
        Core::CoreManager::Instance().SetEffectFactory(factory);
    }

    void TearDown() override
    {
        Core::CoreManager::Instance().SetEffectFactory(nullptr);
        factory.reset();
        EXPECT_EQ(Live().frames, m_frames) << "frames left behind";
        EXPECT_EQ(Live().holders, m_holders) << "plane holders left behind";
        EXPECT_EQ(Live().effects, m_effects) << "effects left behind";
    }

    boost::intrusive_ptr<FakeEffectFactory> factory;

private:
    int m_frames = 0;
    int m_holders = 0;
    int m_effects = 0;
};

// A frame factory that records what it was asked for and has the built-in factory make it, or
// hands out a double frame of its own.
class RecordingFrameFactory : public RefCounted<Proc::IFactoryDataVideo> {
public:
    struct Call {
        Conf::ColorSpace colorSpace;
        PixFmt format;
        Conf::FrameInfo info;
    };

    boost::intrusive_ptr<Proc::IDataVideo> CreateDataVideo(const Conf::ColorSpace& colorSpace, PixFmt format,
                                                           const Conf::FrameInfo& info) const override
    {
        calls.push_back({colorSpace, format, info});
        if (frameSpec) {
            FakeFrameSpec spec = *frameSpec;
            spec.colorSpace = colorSpace;
            spec.format = format;
            spec.info = info;
            return MakeFakeFrame(spec);
        }
        return Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(colorSpace, format, info);
    }

    // When set, frames are doubles with this plane layout (size, format and colour space as asked).
    std::optional<FakeFrameSpec> frameSpec;
    mutable std::vector<Call> calls;
};

} // namespace Testing
} // namespace Ostrind
