// SPDX-License-Identifier: MIT
#include <Ostrind/Framework.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Ostrind;
using Core::CoreManager;
using testing::HasSubstr;

// An effect factory that makes nothing and tells when it is destroyed.
class FakeEffectFactory final : public RefCounted<Proc::IEffectFactory> {
public:
    // The flag is kept by reference and written in the destructor, so it has to outlive every
    // handle to this factory, the one held by the manager included.
    explicit FakeEffectFactory(std::atomic<bool>& destroyed) : m_destroyed(destroyed) {}

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string&, const std::string&,
                                               const boost::intrusive_ptr<IRefCountable>&) override
    {
        // The tests compare handles to this factory and do not create effects with it. If a call
        // did get here, the exception would end the test as a failure.
        throw std::logic_error("not for use");
    }

private:
    // Private, so a test can neither put one on the stack nor delete it directly. It runs when the
    // last reference is released, which makes the flag a witness of who still owns the factory.
    ~FakeEffectFactory() override { m_destroyed = true; }

    std::atomic<bool>& m_destroyed;
};

// Leaves the built-in effect factory in place whatever a test does.
class CoreManagerTest : public testing::Test {
protected:
    // Runs after the test body, even when a failed ASSERT leaves it early. The manager is shared
    // by the whole process, so a fake left in it would reach later tests that create effects.
    ~CoreManagerTest() override { CoreManager::Instance().SetEffectFactory(nullptr); }
};

TEST_F(CoreManagerTest, IsOneInstanceWithFactoriesThatAreAlwaysThere)
{
    CoreManager& manager = CoreManager::Instance();
    EXPECT_EQ(&manager, &CoreManager::Instance());
    EXPECT_TRUE(manager.GetEffectFactory());
    const auto frameFactory = manager.GetFrameFactory();
    ASSERT_TRUE(frameFactory);
    EXPECT_EQ(frameFactory, manager.GetFrameFactory());
}

TEST_F(CoreManagerTest, SetFactoryIsUsedUntilNullRestoresTheBuiltIn)
{
    CoreManager& manager = CoreManager::Instance();
    // Holding this handle keeps the built-in factory alive, so an equal pointer at the end means
    // the same object and not a new one at a reused address.
    const auto builtIn = manager.GetEffectFactory();
    std::atomic<bool> destroyed{false};
    {
        // The scope ends this handle before the flag is checked, leaving the manager's reference
        // as the only one that can keep the fake alive.
        const auto fake = MakeRefCounted<FakeEffectFactory>(destroyed);
        manager.SetEffectFactory(fake);
        EXPECT_EQ(manager.GetEffectFactory(), fake);
        // Asked a second time to show that getting the factory does not use it up.
        EXPECT_EQ(manager.GetEffectFactory(), fake);
    }
    EXPECT_FALSE(destroyed) << "the manager must own the factory it was given";

    manager.SetEffectFactory(nullptr);
    EXPECT_TRUE(destroyed) << "the replaced factory must be released";
    EXPECT_EQ(manager.GetEffectFactory(), builtIn);
}

TEST_F(CoreManagerTest, FactoryMayBeSwappedWhileOtherThreadsReadIt)
{
    CoreManager& manager = CoreManager::Instance();
    const auto builtIn = manager.GetEffectFactory();
    std::atomic<bool> destroyed{false};
    // This handle lasts through all the swaps, so replacing the fake never destroys it and the
    // readers compare against a live object.
    const auto fake = MakeRefCounted<FakeEffectFactory>(destroyed);
    std::atomic<int> strangers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t == 0) {
                    // Even rounds install the fake and odd rounds restore the built-in. The last
                    // round is 1999, which is odd, so the built-in factory must be in place after
                    // the join.
                    manager.SetEffectFactory(i % 2 == 0 ? fake : nullptr);
                } else {
                    const auto current = manager.GetEffectFactory();
                    // A reader may see either factory at any moment, but nothing else: a null or
                    // half-written pointer counts as a stranger.
                    if (current != fake && current != builtIn) {
                        ++strangers;
                    }
                }
            }
        });
    }
    // The threads use this function's locals by reference, so they must end before the counter is
    // read and the locals go away.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(strangers, 0);
    EXPECT_EQ(manager.GetEffectFactory(), builtIn);
}

struct UnknownEffectCase {
    const char* what;
    std::string classId;
    std::string implName;
    // The part of the request that the error message must quote.
    std::string named;
};

std::ostream& operator<<(std::ostream& out, const UnknownEffectCase& c)
{
    return out << c.what;
}

class EffectFactoryErrorTest : public testing::TestWithParam<UnknownEffectCase> {};

TEST_P(EffectFactoryErrorTest, ThrowsInvalidArgumentNamingIt)
{
    const UnknownEffectCase& c = GetParam();
    const auto factory = CoreManager::Instance().GetEffectFactory();
    try {
        factory->CreateEffect(c.classId, c.implName, nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        // The quotes are part of the search. For an empty name the text looked for is a pair of
        // quotes, while a bare empty string would be found in any message.
        EXPECT_THAT(error.what(), HasSubstr("\"" + c.named + "\""));
    }
}

// The last case has both names wrong and expects the class id in the message, so the class must be
// checked before the implementation.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectFactoryErrorTest,
    testing::Values(UnknownEffectCase{"unknown class", "Ostrind.Proc.Sharpener", Proc::ImplNames::DEFAULT,
                                      "Ostrind.Proc.Sharpener"},
                    UnknownEffectCase{"empty class", "", Proc::ImplNames::DEFAULT, ""},
                    UnknownEffectCase{"class id in another case", "OSTRIND.PROC.RESIZER", Proc::ImplNames::DEFAULT,
                                      "OSTRIND.PROC.RESIZER"},
                    UnknownEffectCase{"converter, unknown implementation", Proc::SettingsPixelFormatConverter::CLASS_ID,
                                      "fast", "fast"},
                    UnknownEffectCase{"resizer, empty implementation", Proc::SettingsResizer::CLASS_ID, "", ""},
                    UnknownEffectCase{"unknown class and implementation", "nothing", "none", "nothing"}));

TEST(EffectFactoryTest, MakesANewEffectForEachBuiltInClass)
{
    const auto factory = CoreManager::Instance().GetEffectFactory();
    for (const std::string& classId : {Proc::SettingsPixelFormatConverter::CLASS_ID, Proc::SettingsResizer::CLASS_ID}) {
        const auto first = factory->CreateEffect(classId, Proc::ImplNames::DEFAULT, nullptr);
        const auto second = factory->CreateEffect(classId, Proc::ImplNames::DEFAULT, nullptr);
        ASSERT_TRUE(first) << classId;
        // Both effects are alive here, so different addresses prove different objects.
        EXPECT_NE(first, second) << classId;
        // The caller holds the one reference, so the factory keeps none of its own.
        EXPECT_EQ(first->GetRefCount(), 1U) << classId;
    }
}

} // namespace
