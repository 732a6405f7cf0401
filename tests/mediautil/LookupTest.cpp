// SPDX-License-Identifier: MIT
// The pixel-format and colour-space lookups, and the argument error they raise.

#include "Fixture.h"

#include <MediaUtil/ImageUtils.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace Ostrind {
namespace Util {
namespace {

// The expected pairs are spelled out here rather than taken from the library. A std::map sorts by
// enum value, so its order says nothing about the order of the library's table.
const std::map<QImage::Format, PixFmt> kSupported = {
    {QImage::Format_RGB32, static_cast<PixFmt>(121)},    {QImage::Format_ARGB32, static_cast<PixFmt>(28)},
    {QImage::Format_RGBA8888, static_cast<PixFmt>(26)},  {QImage::Format_RGB888, static_cast<PixFmt>(2)},
    {QImage::Format_RGBX8888, static_cast<PixFmt>(119)}, {QImage::Format_Grayscale8, static_cast<PixFmt>(8)},
};

// Walks the whole enum, Format_Invalid included, and expects PIX_FMT_NONE for whatever kSupported
// lacks. A format added by a newer Qt is therefore covered without an edit.
TEST(FindPixelFormat, MapsExactlyTheSixTableFormats)
{
    for (int value = QImage::Format_Invalid; value < QImage::NImageFormats; ++value) {
        const auto format = static_cast<QImage::Format>(value);
        const auto found = kSupported.find(format);
        const PixFmt expected = found == kSupported.end() ? PIX_FMT_NONE : found->second;
        EXPECT_EQ(FindPixelFormat(format), expected) << "QImage::Format " << value;
    }
    // NImageFormats is one past the last real format, so this checks a value outside the range.
    EXPECT_EQ(FindPixelFormat(static_cast<QImage::Format>(QImage::NImageFormats)), PIX_FMT_NONE);
}

// Qt defines RGB32 and ARGB32 as 32-bit words, which a little-endian machine stores blue first,
// hence "bgr0" and "bgra". The 8888 formats are defined byte by byte and keep their order.
TEST(FindPixelFormat, NamesTheLayoutsByTheirFrameworkNames)
{
    // The numbers are fixed; the names say which byte order each one is.
    const std::map<QImage::Format, std::string> names = {
        {QImage::Format_RGB32, "bgr0"},   {QImage::Format_ARGB32, "bgra"},   {QImage::Format_RGBA8888, "rgba"},
        {QImage::Format_RGB888, "rgb24"}, {QImage::Format_RGBX8888, "rgb0"}, {QImage::Format_Grayscale8, "gray"},
    };
    for (const auto& [format, name] : names) {
        const char* frameworkName = GetPixFmtName(FindPixelFormat(format));
        // Must come before the comparison, which would otherwise build on a null C string.
        ASSERT_NE(frameworkName, nullptr);
        EXPECT_EQ(frameworkName, name);
    }
}

// The converter receives the formats in this order, whatever container holds the table, and the
// default chroma handling.
TEST(PixelFormatTable, ConverterSettingsListTheTableInItsOrder)
{
    std::vector<PixFmt> received;
    // Both flags start at the opposite of the expected value, so the test fails if the callback
    // never runs.
    bool passThrough = false;
    bool chromaRepeated = true;
    auto factory = MakeRefCounted<Testing::FaultEffectFactory>();
    // The callback writes to locals by reference, so the factory must not call it after this test
    // has returned.
    factory->converterSettings = [&](const Proc::ISettings& settings) {
        // A reference cast throws std::bad_cast if the settings are of another type, which fails
        // the test.
        const auto& converter = dynamic_cast<const Proc::SettingsPixelFormatConverter&>(settings);
        // Copied into a local vector, so the checks do not depend on the settings object still
        // being alive.
        received = converter.GetFormats();
        passThrough = converter.IsPassThrough();
        chromaRepeated = converter.IsChromaRepeated();
    };
    Core::CoreManager::Instance().SetEffectFactory(factory);
    {
        // Constructing the object is enough to make the library ask for its converter. The inner
        // scope destroys it before the factory is taken out again.
        const ImageUtils utils;
    }
    // The CoreManager is shared by the whole process, so the factory is removed before the checks
    // to keep it from reaching later tests.
    Core::CoreManager::Instance().SetEffectFactory(nullptr);
    // Order matters in this comparison: sorted by QImage::Format, the list would have 2 and 119
    // ahead of 26.
    const std::vector<PixFmt> expected = {static_cast<PixFmt>(121), static_cast<PixFmt>(28),  static_cast<PixFmt>(26),
                                          static_cast<PixFmt>(2),   static_cast<PixFmt>(119), static_cast<PixFmt>(8)};
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(passThrough);
    // The interpolated chroma, the default.
    EXPECT_FALSE(chromaRepeated);
}

struct ColorSpaceCase {
    QColorSpace qt;
    Conf::ColorSpace conf;
};

// Checks each direction against the expected value and then both compositions, so the two entries
// cannot be swapped in one lookup and swapped back in the other.
TEST(ColorSpaceTable, TranslatesBothEntriesBothWays)
{
    const ColorSpaceCase cases[] = {
        {QColorSpace(QColorSpace::SRgb), Conf::kSrgb},
        {QColorSpace(QColorSpace::SRgbLinear), Conf::kSrgbLinear},
    };
    for (const ColorSpaceCase& c : cases) {
        EXPECT_EQ(FindConfColorSpace(c.qt), c.conf);
        const QColorSpace back = FindQTColorSpace(c.conf);
        EXPECT_TRUE(back.isValid());
        EXPECT_EQ(back, c.qt);
        EXPECT_EQ(FindConfColorSpace(back), c.conf);
        EXPECT_EQ(FindQTColorSpace(FindConfColorSpace(c.qt)), c.qt);
    }
}

TEST(ColorSpaceTable, NoColorSpaceCountsAsSrgb)
{
    // A default-constructed QColorSpace is invalid. The default applies in this direction only;
    // FindQTColorSpace rejects a triple of unspecified codes.
    EXPECT_EQ(FindConfColorSpace(QColorSpace()), Conf::kSrgb);
}

std::string ThrowFunction(const boost::exception& error)
{
    // The stored value is itself a C string, so Boost returns a pointer to that pointer, or null
    // when the exception carries no function name.
    const char* const* function = boost::get_error_info<boost::throw_function>(error);
    return function ? *function : "";
}

TEST(ColorSpaceTable, RejectsEveryOtherColorSpace)
{
    // The last entry has the primaries of sRGB and differs only in its transfer function, a plain
    // 2.2 gamma, so matching on primaries alone would wrongly accept it.
    const QColorSpace others[] = {
        QColorSpace(QColorSpace::AdobeRgb),
        QColorSpace(QColorSpace::DisplayP3),
        QColorSpace(QColorSpace::ProPhotoRgb),
        QColorSpace(QColorSpace::Primaries::SRgb, 2.2f),
    };
    for (const QColorSpace& other : others) {
        try {
            FindConfColorSpace(other);
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining
            // colour spaces are still tried.
            ADD_FAILURE() << "no error for " << static_cast<int>(other.primaries()) << "/"
                          << static_cast<int>(other.transferFunction());
        } catch (const boost::wrapexcept<std::invalid_argument>& error) {
            EXPECT_EQ(ThrowFunction(error), "FindConfColorSpace");
        }
    }
}

TEST(ColorSpaceTable, ComparesEveryCodeOnTheFrameworkSide)
{
    // The first three differ from sRGB in a single code each: transfer, matrix, then primaries. A
    // comparison that left out one of the fields would accept one of them.
    const Conf::ColorSpace others[] = {
        {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709},      // BT.709 transfer
        {Conf::Primaries::BT709, Conf::Transfer::SRGB, Conf::Matrix::Identity},    // matrix differs
        {Conf::Primaries::Unspecified, Conf::Transfer::SRGB, Conf::Matrix::BT709}, // primaries differ
        {Conf::Primaries::Unspecified, Conf::Transfer::Unspecified,
         Conf::Matrix::Unspecified}, // all unspecified: no default on this side
        {Conf::Primaries::BT709, Conf::Transfer::Linear, Conf::Matrix::Identity},
        {0, 0, 0},
        {-1, -1, -1},
    };
    for (const Conf::ColorSpace& other : others) {
        try {
            FindQTColorSpace(other);
            ADD_FAILURE() << "no error for " << other.primaries << "," << other.transfer << "," << other.matrix;
        } catch (const boost::wrapexcept<std::invalid_argument>& error) {
            EXPECT_EQ(ThrowFunction(error), "FindQTColorSpace");
            // With a start position of 0, rfind can only match at the very beginning, so this is a
            // prefix test. The call stack that may follow is not compared.
            EXPECT_EQ(std::string(error.what()).rfind("Color space not supported\n", 0), 0u);
        }
    }
}

// Catches the error of `raise` as E and hands it to `check`.
template <class E>
void ExpectCaughtAs(const std::function<void()>& raise, const std::function<void(const E&)>& check = {})
{
    // E cannot be deduced from a lambda, so callers name it. An exception of any other type passes
    // through this handler and is reported by GoogleTest as a failure of the test.
    try {
        raise();
        ADD_FAILURE() << "nothing thrown";
    } catch (const E& error) {
        // An omitted check is an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (check) {
            check(error);
        }
    }
}

// boost::wrapexcept derives from both the wrapped exception and boost::exception, so one throw can
// be caught through either branch. The triple used is simply one the table does not hold, and the
// lambda raises a fresh error for each call.
TEST(ArgumentError, IsCaughtAsEachOfItsTypes)
{
    const auto raise = [] {
        FindQTColorSpace({Conf::Primaries::BT2020, Conf::Transfer::Log100, Conf::Matrix::BT2020NCL});
    };
    ExpectCaughtAs<boost::wrapexcept<std::invalid_argument>>(raise);
    ExpectCaughtAs<std::invalid_argument>(raise);
    ExpectCaughtAs<std::logic_error>(raise);
    ExpectCaughtAs<std::exception>(raise);
    ExpectCaughtAs<boost::exception>(
        raise, [](const boost::exception& error) { EXPECT_EQ(ThrowFunction(error), "FindQTColorSpace"); });
}

TEST(ArgumentError, CarriesTheThrowingStatementsLocation)
{
    try {
        FindQTColorSpace({Conf::Primaries::BT2020, Conf::Transfer::Log100, Conf::Matrix::BT2020NCL});
        FAIL() << "nothing thrown";
    } catch (const boost::exception& error) {
        const char* const* file = boost::get_error_info<boost::throw_file>(error);
        const int* line = boost::get_error_info<boost::throw_line>(error);
        ASSERT_NE(file, nullptr);
        // The recorded path depends on how the build names its sources, so only its tail is looked
        // for.
        EXPECT_NE(std::string(*file).find("MediaUtil/ImageUtils.cpp"), std::string::npos) << *file;
        ASSERT_NE(line, nullptr);
        // Any positive line will do, so edits to the library source do not break the test.
        EXPECT_GT(*line, 0);
        // The column sits beside the line; Boost reads it back as part of the whole location.
        const boost::source_location location = boost::get_throw_location(error);
        EXPECT_EQ(location.line(), static_cast<boost::uint_least32_t>(*line));
        EXPECT_GT(location.column(), 0u);
        EXPECT_STREQ(location.function_name(), "FindQTColorSpace");
    }
}

// Restores call-stack capture whatever the test does.
class CallStackCaptureOff : public ::testing::Test {
protected:
    // The switch outlives a single test. TearDown sets it to true rather than to an earlier value,
    // so capture is taken to be on between tests, and the test of the full text below relies on
    // that.
    void SetUp() override { SetCallStackCapture(false); }
    void TearDown() override { SetCallStackCapture(true); }
};

TEST(ArgumentError, TextIsTheMessageALineFeedAndTheCallStack)
{
    try {
        FindQTColorSpace({Conf::Primaries::BT2020, Conf::Transfer::Log100, Conf::Matrix::BT2020NCL});
        FAIL() << "nothing thrown";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        const std::string head = "Color space not supported\n";
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        // The stack differs between builds, so only its presence is checked: the head has 26
        // characters and the text must have more.
        EXPECT_GT(text.size(), head.size()) << "no call stack after the message";
    }
}

// Without capture the text can be compared whole. The line feed stays even though nothing follows
// it, and both lookups are tried because each raises its own error.
TEST_F(CallStackCaptureOff, TextEndsAfterTheLineFeed)
{
    ExpectCaughtAs<std::invalid_argument>(
        [] {
            FindQTColorSpace({Conf::Primaries::BT2020, Conf::Transfer::Log100, Conf::Matrix::BT2020NCL});
        },
        [](const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Color space not supported\n");
        });
    ExpectCaughtAs<std::invalid_argument>([] { FindConfColorSpace(QColorSpace(QColorSpace::AdobeRgb)); },
                                          [](const std::invalid_argument& error) {
                                              EXPECT_EQ(std::string(error.what()), "Color space not supported\n");
                                          });
}

} // namespace
} // namespace Util
} // namespace Ostrind
