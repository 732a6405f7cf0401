// SPDX-License-Identifier: MIT
#include <Ostrind/CallStack.h>
#include <Ostrind/Core/MemUtil.h>
#include <Ostrind/PixFmtInfo.h>
#include <Ostrind/Proc/Settings.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using namespace Ostrind;
using Core::MemUtil::AllocateAligned;
using Core::MemUtil::FreeAlighed;
using testing::HasSubstr;
using testing::StartsWith;

// Memory from AllocateAligned has to go back through FreeAlighed, and the default deleter cannot
// delete a void pointer. With this one, a failed assertion does not leak the block.
struct AlignedDeleter {
    void operator()(void* memory) const { FreeAlighed(memory); }
};
using AlignedMemory = std::unique_ptr<void, AlignedDeleter>;

TEST(MemUtilTest, AlignsToTheAskedPowerOfTwoAndAtLeastToAPointer)
{
    for (const std::size_t alignment : {1, 2, 4, 8, 16, 32, 64, 4096}) {
        const AlignedMemory memory(AllocateAligned(100, alignment));
        ASSERT_NE(memory, nullptr) << alignment;
        // Alignments below the size of a pointer are raised to it: where pointers have 8 bytes,
        // asking for 1, 2 or 4 must give 8.
        const std::size_t expected = alignment < sizeof(void*) ? sizeof(void*) : alignment;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.get()) % expected, 0U) << alignment;
        // Writes all the bytes asked for, so that a block that is too short shows under
        // AddressSanitizer.
        std::memset(memory.get(), 0, 100);
    }
}

TEST(MemUtilTest, SizeZeroGivesDistinctPointers)
{
    // Both blocks are held until the end of the test. If the first were freed before the second
    // was made, the same address could rightly come back.
    const AlignedMemory first(AllocateAligned(0, 64));
    const AlignedMemory second(AllocateAligned(0, 64));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
}

TEST(MemUtilTest, AlignmentThatIsNoPowerOfTwoThrowsInvalidArgument)
{
    // Zero needs its own check, because the usual test of a & (a - 1) also gives 0 for it. The
    // others have more than one bit set: 3 is 2 + 1, 24 is 16 + 8, 65 is 64 + 1, and the maximum
    // has all of them.
    for (const std::size_t alignment :
         {std::size_t{0}, std::size_t{3}, std::size_t{24}, std::size_t{65}, std::numeric_limits<std::size_t>::max()}) {
        EXPECT_THROW(AllocateAligned(16, alignment), std::invalid_argument) << alignment;
    }
}

TEST(MemUtilTest, SizeBeyondMemoryThrowsBadAlloc)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes instead of failing";
#else
    // So close to the maximum that room added for alignment or bookkeeping could wrap the sum to a
    // small number. The call must fail, not return a short block.
    EXPECT_THROW(AllocateAligned(std::numeric_limits<std::size_t>::max() - 4096, 64), std::bad_alloc);
#endif
}

TEST(MemUtilTest, FreeingNullDoesNothing)
{
    // There is nothing to compare: the test passes if the call returns without a crash or an
    // exception.
    FreeAlighed(nullptr);
}

struct NameCase {
    PixFmt format;
    const char* name;
};

TEST(PixFmtNameTest, FormatsTheLibraryUsesHaveLibavutilsNames)
{
    // The names are libavutil's own and need not match the constants: PIX_FMT_GRAY8 is "gray", and
    // "gray8" is only an alias.
    const NameCase cases[] = {{PIX_FMT_BGR0, "bgr0"},       {PIX_FMT_BGRA, "bgra"}, {PIX_FMT_RGBA, "rgba"},
                              {PIX_FMT_RGB24, "rgb24"},     {PIX_FMT_RGB0, "rgb0"}, {PIX_FMT_GRAY8, "gray"},
                              {PIX_FMT_YUV420P, "yuv420p"}, {PIX_FMT_NV12, "nv12"}, {PIX_FMT_P416LE, "p416le"}};
    for (const NameCase& c : cases) {
        ASSERT_NE(GetPixFmtName(c.format), nullptr) << c.name;
        EXPECT_STREQ(GetPixFmtName(c.format), c.name);
        EXPECT_EQ(FindPixFmtByName(c.name), c.format) << c.name;
    }
}

TEST(PixFmtNameTest, EveryNamedFormatRoundTripsAndIsKnownToLibavutil)
{
    // Holds views and not copies, so the names must stay valid for the whole loop.
    std::set<std::string_view> names;
    int named = 0;
    // Starts one below the first format and ends one above the last, so that the count at the end
    // also notices a name given outside the range.
    for (std::int32_t value = -1; value <= PIX_FMT_P416LE + 1; ++value) {
        const auto format = static_cast<PixFmt>(value);
        const char* name = GetPixFmtName(format);
        if (name == nullptr) {
            continue;
        }
        ++named;
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
        EXPECT_EQ(FindPixFmtByName(name), format) << name;
        // Frames find their geometry through this name in the installed libavutil.
        EXPECT_STREQ(av_get_pix_fmt_name(av_get_pix_fmt(name)), name);
    }
    // Formats run from 0 to PIX_FMT_P416LE without a gap, which makes one more than the last
    // value. A format left without a name is skipped in the loop and only shows here.
    EXPECT_EQ(named, PIX_FMT_P416LE + 1);
}

TEST(PixFmtNameTest, ValuesThatNameNoFormatHaveNoName)
{
    // The negative values matter as much as the large ones: a lookup that checked only the upper
    // bound would read before the start of a table.
    for (const std::int32_t value : {-1, -2, 206, 9999, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_EQ(GetPixFmtName(static_cast<PixFmt>(value)), nullptr) << value;
    }
}

TEST(PixFmtNameTest, NamesAreFoundExactlyOrThroughLibavutilsAliases)
{
    struct Case {
        std::string_view name;
        PixFmt expected;
    };
    // Far longer than a real format name, so a lookup that copies the name into a buffer of fixed
    // size has to cope with it.
    const std::string longName(200, 'x');
    // A view carries its own length and need not end in a null character. The 9 characters of
    // "yuv420p\0p" go on past the null, so a lookup that stopped there would wrongly find yuv420p.
    // The view of 4 characters must give rgba without reading the rest of its string. Upper case
    // and a mere prefix of a name find nothing.
    const Case cases[] = {
        {"gray8", PIX_FMT_GRAY8},
        {"y8", PIX_FMT_GRAY8},
        {"", PIX_FMT_NONE},
        {"none", PIX_FMT_NONE},
        {"no-such-format", PIX_FMT_NONE},
        {"YUV420P", PIX_FMT_NONE},
        {"yuv420", PIX_FMT_NONE},
        {std::string_view("yuv420p\0p", 9), PIX_FMT_NONE},
        {std::string_view("rgba-and-more", 4), PIX_FMT_RGBA}, // a view into a longer string
        {longName, PIX_FMT_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindPixFmtByName(c.name), c.expected) << "\"" << c.name << "\"";
    }
}

// Through a function that must keep its own frame: the call is not its last act.
[[gnu::noinline]] std::string CaptureInNamedFunction()
{
    std::string stack = GetCallStack();
    stack.reserve(stack.size() + 1);
    return stack;
}

class CallStackTest : public testing::Test {
protected:
    // The switch applies beyond the test that turns it off, so it is turned on again even when an
    // assertion ends the test early.
    ~CallStackTest() override { SetCallStackCapture(true); }
};

TEST_F(CallStackTest, ListsTheCallersInnermostFirstOneALine)
{
    const std::string stack = CaptureInNamedFunction();
    // Must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), '\n');
    const std::string firstLine = stack.substr(0, stack.find('\n'));
    EXPECT_THAT(firstLine, HasSubstr("CaptureInNamedFunction"));
    // The capturing function leaves itself out, so the list starts with the function that called
    // it.
    EXPECT_THAT(firstLine, Not(HasSubstr("GetCallStack")));
    // GoogleTest makes the test's name part of the class whose body this is, so the name shows up
    // in the frame of the caller.
    EXPECT_THAT(stack, HasSubstr("ListsTheCallersInnermostFirstOneALine"));
}

TEST_F(CallStackTest, CaptureOffGivesAnEmptyTextUntilTurnedOnAgain)
{
    SetCallStackCapture(false);
    EXPECT_EQ(CaptureInNamedFunction(), "");
    SetCallStackCapture(true);
    EXPECT_THAT(CaptureInNamedFunction(), HasSubstr("CaptureInNamedFunction"));
}

TEST(SettingsTest, ClassIdsAreDistinctAndReportedBySettings)
{
    EXPECT_FALSE(Proc::SettingsPixelFormatConverter::CLASS_ID.empty());
    EXPECT_FALSE(Proc::ImplNames::DEFAULT.empty());
    EXPECT_NE(Proc::SettingsPixelFormatConverter::CLASS_ID, Proc::SettingsResizer::CLASS_ID);
    const Proc::SettingsPixelFormatConverter converter({PIX_FMT_RGBA}, true);
    const Proc::SettingsResizer resizer;
    // The ids are read through the interface, so the check covers what code that knows only
    // ISettings gets.
    const Proc::ISettings& converterBase = converter;
    const Proc::ISettings& resizerBase = resizer;
    EXPECT_EQ(converterBase.GetClassId(), Proc::SettingsPixelFormatConverter::CLASS_ID);
    EXPECT_EQ(resizerBase.GetClassId(), Proc::SettingsResizer::CLASS_ID);
}

TEST(SettingsTest, ConverterKeepsItsOwnCopyOfTheFormats)
{
    std::vector<PixFmt> formats{PIX_FMT_BGR0, PIX_FMT_BGRA};
    const Proc::SettingsPixelFormatConverter settings(formats, false);
    // The source is changed in length and in content, so settings that merely referred to the
    // caller's vector would show one or the other.
    formats.push_back(PIX_FMT_GRAY8);
    formats[0] = PIX_FMT_RGBA;
    EXPECT_EQ(settings.GetFormats(), (std::vector<PixFmt>{PIX_FMT_BGR0, PIX_FMT_BGRA}));
    EXPECT_FALSE(settings.IsPassThrough());
}

TEST(SettingsTest, ResizerStartsBilinearAtOriginalSizeAndKeepsWhatIsSet)
{
    Proc::SettingsResizer settings;
    EXPECT_EQ(settings.resizeOption, Proc::SettingsResizer::RESIZE_BILINEAR);
    EXPECT_EQ(settings.GetSizeMode(), Proc::SettingsResizer::SizeModes::Original);
    EXPECT_EQ(settings.GetCustomMode(), Proc::SettingsResizer::CustomModes::Exact);
    // A target of 0x0 is the starting value, which goes with the Original mode, where no custom
    // size has been chosen.
    EXPECT_EQ(settings.GetTarget(), Conf::FrameInfo(0, 0, 1, 1));

    settings.SetSizeMode(Proc::SettingsResizer::SizeModes::Custom);
    // Comes after the size mode is set, so the checks below also show that choosing a custom mode
    // and target leaves the size mode at Custom.
    settings.SetCustomMode(Proc::SettingsResizer::CustomModes::Fill, Conf::FrameInfo(640, 360, 1, 1));
    EXPECT_EQ(settings.GetSizeMode(), Proc::SettingsResizer::SizeModes::Custom);
    EXPECT_EQ(settings.GetCustomMode(), Proc::SettingsResizer::CustomModes::Fill);
    EXPECT_EQ(settings.GetTarget(), Conf::FrameInfo(640, 360, 1, 1));
}

} // namespace
