// SPDX-License-Identifier: MIT
#pragma once

#include "FrameworkDoubles.h"

#include <MediaUtil/ImageUtils.h>

#include <gtest/gtest.h>

namespace Ostrind {
namespace Testing {

// Installs a FaultEffectFactory for the test and restores the built-in one afterwards; checks that
// every double frame, holder and effect the test made was given back.
class FakeFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frames = Live().frames;
        m_holders = Live().holders;
        m_effects = Live().effects;
        factory = MakeRefCounted<FaultEffectFactory>();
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

    boost::intrusive_ptr<FaultEffectFactory> factory;

private:
    int m_frames = 0;
    int m_holders = 0;
    int m_effects = 0;
};

} // namespace Testing
} // namespace Ostrind
