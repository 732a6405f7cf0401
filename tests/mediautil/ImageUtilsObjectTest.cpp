// Construction, copying and destruction of ImageUtils: who owns the converter, and when.

#include "Fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace Ostrind {
namespace Util {
namespace {

using Testing::FakeFrameworkTest;
using Testing::Live;

// Ownership is observed from outside: the converter's reference count tells how many ImageUtils
// share it, and its count of processed frames tells which converter did the work.
class ImageUtilsObject : public FakeFrameworkTest {
protected:
    std::uint32_t ConverterOwners() const { return factory->LastConverter()->GetRefCount(); }

    // Converts one 1:1 frame and tells whether the object's converter saw it.
    bool Converts(const ImageUtils& utils, const IEffect* converter)
    {
        // The unchecked cast is valid because the converter comes from the fixture's fake effect
        // factory. Exactly one more processed frame is required, so a conversion that bypassed
        // this converter returns false.
        const auto* fake = static_cast<const Testing::FaultEffect*>(converter);
        const int before = fake->ProcessedCount();
        const QImage image = utils.FrameToImage(Testing::MakeFrame({}));
        return !image.isNull() && fake->ProcessedCount() == before + 1;
    }
};

TEST_F(ImageUtilsObject, AsksTheEffectFactoryForOneConverter)
{
    const ImageUtils utils;
    const std::vector<Testing::FaultEffectFactory::Call> calls = factory->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].classId, Proc::SettingsPixelFormatConverter::CLASS_ID);
    EXPECT_EQ(calls[0].implName, Proc::ImplNames::DEFAULT);
    EXPECT_TRUE(calls[0].contextEmpty);
    // A count of 1 also shows that the fake factory holds no counted reference, so the counts in
    // the other tests are those of ImageUtils objects alone.
    EXPECT_EQ(ConverterOwners(), 1u);
}

TEST_F(ImageUtilsObject, CopiesAndMovesShareTheConverter)
{
    // Held by pointer so that the original can be destroyed in the middle of the test, after its
    // copies.
    auto original = std::make_unique<ImageUtils>();
    // A raw pointer, so it does not add to the counts. It must not be used after the last owner is
    // gone.
    const IEffect* converter = factory->LastConverter();
    {
        const ImageUtils copy(*original);
        EXPECT_EQ(ConverterOwners(), 2u);
        EXPECT_TRUE(Converts(copy, converter));
        EXPECT_TRUE(Converts(*original, converter));
        {
            const ImageUtils moved(std::move(*original));
            // The count rises to 3 instead of staying at 2: moving takes another reference and
            // leaves the source its own.
            EXPECT_EQ(ConverterOwners(), 3u);
            // The moved-from object keeps its converter and goes on converting.
            EXPECT_TRUE(Converts(*original, converter)); // NOLINT(bugprone-use-after-move)
            EXPECT_TRUE(Converts(moved, converter));
        }
        EXPECT_EQ(ConverterOwners(), 2u);
    }
    EXPECT_EQ(ConverterOwners(), 1u);
    EXPECT_EQ(factory->Calls().size(), 1u) << "a copy made a converter of its own";
    // Compared as a difference, so other live effects do not matter.
    const int effects = Live().effects;
    original.reset();
    EXPECT_EQ(Live().effects, effects - 1) << "the last object did not release the converter";
}

TEST_F(ImageUtilsObject, DestroyingOneOfSeveralKeepsTheConverter)
{
    const ImageUtils first;
    const IEffect* converter = factory->LastConverter();
    const int effects = Live().effects;
    {
        const ImageUtils second(first);
    }
    EXPECT_EQ(Live().effects, effects);
    EXPECT_TRUE(Converts(first, converter));
}

TEST(ImageUtilsType, CannotBeAssigned)
{
    // Checked by the compiler; the test has nothing to do at run time. Without assignment, an
    // object keeps the converter it was constructed with.
    static_assert(!std::is_copy_assignable_v<ImageUtils>);
    static_assert(!std::is_move_assignable_v<ImageUtils>);
    static_assert(std::is_copy_constructible_v<ImageUtils>);
    static_assert(std::is_move_constructible_v<ImageUtils>);
    static_assert(!std::is_polymorphic_v<ImageUtils>);
}

} // namespace
} // namespace Util
} // namespace Ostrind
