// SPDX-License-Identifier: MIT
#include "ColorBars.h"
#include "EffectTestSupport.h"

#include <Ostrind/Framework.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

using ::testing::HasSubstr;

// Alpha, or filler, written into sources: the converter must keep it only as alpha into alpha.
constexpr std::uint8_t kSourceAlpha = 77;

bool HasAlpha(PixFmt format)
{
    switch (format) {
    case PIX_FMT_YUVA420P:
    case PIX_FMT_BGRA:
    case PIX_FMT_RGBA:
    case PIX_FMT_ARGB:
    case PIX_FMT_ABGR:
        return true;
    default:
        return false;
    }
}

bool IsGrey(PixFmt format)
{
    return format == PIX_FMT_GRAY8 || format == PIX_FMT_GRAY16LE;
}

// Every bar of a converted frame, at the middle of each bar on every row: colour (or grey level)
// within `tolerance`, alpha as expected.
void ExpectBars(const Proc::IDataVideo& frame, PixFmt sourceFormat, int tolerance)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    const bool alphaKept = HasAlpha(sourceFormat) && HasAlpha(frame.GetPixelFormat());
    for (std::uint32_t y = 0; y < info.height; ++y) {
        for (std::size_t bar = 0; bar < kBarCount; ++bar) {
            const Rgba pixel = PixelAt(frame, BarCentre(bar, info.width), y);
            int r = kBarsRgb[bar].r;
            int g = kBarsRgb[bar].g;
            int b = kBarsRgb[bar].b;
            if (IsGrey(sourceFormat) || frame.GetPixelFormat() == PIX_FMT_GRAY8) {
                r = g = b = kBarsGrey[bar];
            }
            EXPECT_TRUE(Near(pixel, r, g, b, tolerance)) << kBarNames[bar] << " at row " << y << ": " << Describe(pixel)
                                                         << ", expected (" << r << ", " << g << ", " << b << ")";
            EXPECT_EQ(pixel.a, alphaKept ? kSourceAlpha : 255) << kBarNames[bar] << " at row " << y;
        }
    }
}

struct PairCase {
    PixFmt source;
    PixFmt target;
    std::uint32_t width;
    std::uint32_t height;
};

std::string PairName(const ::testing::TestParamInfo<PairCase>& info)
{
    std::string name = FormatName(info.param.source) + "_to_" + FormatName(info.param.target) + "_" +
                       std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<PairCase> AllPairs()
{
    const std::vector<PixFmt> sources = {
        PIX_FMT_YUV420P, PIX_FMT_YUV422P,  PIX_FMT_YUV444P, PIX_FMT_YUVA420P, PIX_FMT_NV12,        PIX_FMT_NV21,
        PIX_FMT_YUYV422, PIX_FMT_UYVY422,  PIX_FMT_YUV411P, PIX_FMT_YUV440P,  PIX_FMT_YUV420P10LE, PIX_FMT_RGB48LE,
        PIX_FMT_GRAY8,   PIX_FMT_GRAY16LE, PIX_FMT_BGR0,    PIX_FMT_BGRA,     PIX_FMT_RGBA,        PIX_FMT_RGB0,
        PIX_FMT_ARGB,    PIX_FMT_ABGR,     PIX_FMT_0RGB,    PIX_FMT_0BGR,     PIX_FMT_RGB24,       PIX_FMT_BGR24,
    };
    std::vector<PairCase> pairs;
    for (const PixFmt source : sources) {
        for (const PixFmt target : kTableFormats) {
            pairs.push_back({source, target, 64, 4});
            // Odd sizes: half-filled chroma samples and pixel pairs.
            pairs.push_back({source, target, 61, 3});
        }
    }
    return pairs;
}

// Each source format into each table format, alone in the list and without pass-through, so
// that every conversion routine runs: colours, channel order, alpha and filler, geometry.
class ConverterPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(ConverterPairTest, ConvertsBarsIntoTheListedFormat)
{
    const PairCase& c = GetParam();
    const Conf::ColorSpace colorSpace{Conf::kSrgb};
    const auto source = MakeColorBars(c.source, c.width, c.height, 16, 15, colorSpace, kSourceAlpha);
    Converter converter({c.target}, false);

    auto frame = source;
    EXPECT_TRUE(converter.effect->Process(frame));

    ASSERT_NE(frame.get(), source.get());
    EXPECT_EQ(frame->GetPixelFormat(), c.target);
    EXPECT_EQ(frame->GetFrameInfo(), Conf::FrameInfo(c.width, c.height, 16, 15));
    EXPECT_EQ(frame->GetColorSpace(), colorSpace);
    // The source came with BT.709 values; 10- and 16-bit sources round differently.
    ExpectBars(*frame, c.source, 3);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConverterPairTest, ::testing::ValuesIn(AllPairs()), PairName);

struct ChoiceCase {
    PixFmt source;
    std::vector<PixFmt> formats;
    PixFmt expected;
};

// The listed format that loses nothing the source has, with pass-through on.
TEST(ConverterChoiceTest, PicksThePreferredListedFormat)
{
    const std::vector<ChoiceCase> cases = {
        // The library's list: no alpha and no grey to the first entry.
        {PIX_FMT_YUV420P, kTableFormats, PIX_FMT_BGR0},
        {PIX_FMT_NV12, kTableFormats, PIX_FMT_BGR0},
        {PIX_FMT_RGB48LE, kTableFormats, PIX_FMT_BGR0},
        {PIX_FMT_BGR24, kTableFormats, PIX_FMT_BGR0},
        {PIX_FMT_0RGB, kTableFormats, PIX_FMT_BGR0},
        // Alpha to the first with alpha.
        {PIX_FMT_YUVA420P, kTableFormats, PIX_FMT_BGRA},
        {PIX_FMT_ARGB, kTableFormats, PIX_FMT_BGRA},
        {PIX_FMT_RGBA64LE, kTableFormats, PIX_FMT_BGRA},
        {PIX_FMT_PAL8, kTableFormats, PIX_FMT_BGRA},
        // Grey to the first grey one; grey with alpha counts as alpha.
        {PIX_FMT_GRAY16LE, kTableFormats, PIX_FMT_GRAY8},
        {PIX_FMT_GRAY10LE, kTableFormats, PIX_FMT_GRAY8},
        {PIX_FMT_MONOBLACK, kTableFormats, PIX_FMT_GRAY8},
        {PIX_FMT_YA8, kTableFormats, PIX_FMT_BGRA},
        // Other lists: the rule, else the first listed.
        {PIX_FMT_YUVA420P, {PIX_FMT_RGB24, PIX_FMT_GRAY8, PIX_FMT_RGBA}, PIX_FMT_RGBA},
        {PIX_FMT_YUVA420P, {PIX_FMT_RGB24, PIX_FMT_GRAY8}, PIX_FMT_RGB24},
        {PIX_FMT_GRAY16LE, {PIX_FMT_RGB0, PIX_FMT_BGRA}, PIX_FMT_RGB0},
        {PIX_FMT_YUV420P, {PIX_FMT_GRAY8, PIX_FMT_RGB24}, PIX_FMT_GRAY8},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(FormatName(c.source) + " with " + std::to_string(c.formats.size()) + " listed");
        const auto factory = Core::CoreManager::Instance().GetFrameFactory();
        const auto source = factory->CreateDataVideo(kSrgb, c.source, Conf::FrameInfo(16, 2, 1, 1));
        // Defined pixels, so that sanitizers see no read of uninitialised memory.
        for (std::size_t i = 0; i < source->GetPlaneCount(); ++i) {
            const Proc::Details::PlaneTemplate<0> plane = source->GetPlane(i);
            for (std::uint64_t row = 0; row < plane.rows; ++row) {
                std::fill_n(plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes, 0x40);
            }
        }
        Converter converter(c.formats, true);
        auto frame = source;
        EXPECT_TRUE(converter.effect->Process(frame));
        EXPECT_EQ(FormatName(frame->GetPixelFormat()), FormatName(c.expected));
    }
}

TEST(ConverterChoiceTest, LeavesAListedFrameInPlaceWithPassThrough)
{
    for (const PixFmt format : kTableFormats) {
        SCOPED_TRACE(FormatName(format));
        const auto source = MakeColorBars(format, 64, 4, 16, 15, kSrgb);
        Converter converter(kTableFormats, true);
        auto frame = source;
        EXPECT_FALSE(converter.effect->Process(frame));
        EXPECT_EQ(frame.get(), source.get());
        // The handle and ours: nothing else took an owner.
        EXPECT_EQ(source->GetRefCount(), 2u);
    }
}

TEST(ConverterChoiceTest, ConvertsAListedFrameIntoANewOneWithoutPassThrough)
{
    const auto source = MakeColorBars(PIX_FMT_BGR0, 64, 4, 1, 1, kSrgb, kSourceAlpha);
    Converter converter(kTableFormats, false);
    auto frame = source;
    EXPECT_TRUE(converter.effect->Process(frame));
    ASSERT_NE(frame.get(), source.get());
    EXPECT_EQ(frame->GetPixelFormat(), PIX_FMT_BGR0);
    // The copy's filler is made opaque for Qt, whatever the source held there.
    ExpectBars(*frame, PIX_FMT_BGR0, 0);
}

struct MatrixCase {
    int matrix;
    double kr;
    double kb;
};

// Decodes the BT.709 bars with the given coefficients, as an exact reference.
BarRgb Decode(const BarYuv& yuv, double kr, double kb, bool fullRange)
{
    const double y = fullRange ? yuv.y / 255.0 : (yuv.y - 16) / 219.0;
    const double u = fullRange ? (yuv.u - 128) / 255.0 : (yuv.u - 128) / 224.0;
    const double v = fullRange ? (yuv.v - 128) / 255.0 : (yuv.v - 128) / 224.0;
    const double r = y + 2 * (1 - kr) * v;
    const double b = y + 2 * (1 - kb) * u;
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    auto level = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return {level(r), level(g), level(b)};
}

// The same planes, relabelled as another format of the same layout (a J format).
boost::intrusive_ptr<Proc::IDataVideo> Relabel(const Proc::IDataVideo& source, PixFmt format)
{
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(source.GetColorSpace(), format, source.GetFrameInfo());
    for (std::size_t i = 0; i < source.GetPlaneCount(); ++i) {
        Proc::CopyPlane(source.GetPlane(i), frame->GetPlane(i));
    }
    return frame;
}

// The matrix the colour space names, on the libyuv routes and the libswscale one, limited range
// and full range (J formats).
TEST(ConverterMatrixTest, DecodesWithTheColourSpacesMatrix)
{
    const MatrixCase bt709{Conf::Matrix::BT709, 0.2126, 0.0722};
    const MatrixCase bt601{Conf::Matrix::BT470BG, 0.299, 0.114};
    const MatrixCase bt601b{Conf::Matrix::SMPTE170M, 0.299, 0.114};
    const MatrixCase bt2020{Conf::Matrix::BT2020NCL, 0.2627, 0.0593};
    const MatrixCase unspecified{Conf::Matrix::Unspecified, 0.299, 0.114};
    const MatrixCase fcc{4, 0.299, 0.114};
    const std::vector<MatrixCase> matrices = {bt709, bt601, bt601b, bt2020, unspecified, fcc};
    struct Source {
        PixFmt made;
        PixFmt relabelled; // PIX_FMT_NONE: as made
        bool fullRange;
    };
    const std::vector<Source> sources = {
        {PIX_FMT_YUV420P, PIX_FMT_NONE, false},    // libyuv I420
        {PIX_FMT_NV12, PIX_FMT_NONE, false},       // libyuv NV12
        {PIX_FMT_YUYV422, PIX_FMT_NONE, false},    // libyuv, through I422
        {PIX_FMT_YUV411P, PIX_FMT_NONE, false},    // libswscale
        {PIX_FMT_YUV420P, PIX_FMT_YUVJ420P, true}, // libyuv, full range
        {PIX_FMT_YUV440P, PIX_FMT_YUVJ440P, true}, // libswscale, full range
    };
    for (const Source& source : sources) {
        for (const PixFmt target : {PIX_FMT_BGR0, PIX_FMT_RGBA, PIX_FMT_RGB24}) {
            for (const MatrixCase& m : matrices) {
                const PixFmt format = source.relabelled == PIX_FMT_NONE ? source.made : source.relabelled;
                SCOPED_TRACE(FormatName(format) + " to " + FormatName(target) + ", matrix " + std::to_string(m.matrix));
                auto frame = MakeColorBars(source.made, 64, 2, 1, 1,
                                           Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::SRGB, m.matrix});
                if (source.relabelled != PIX_FMT_NONE) {
                    frame = Relabel(*frame, source.relabelled);
                }
                Converter converter({target}, true);
                ASSERT_TRUE(converter.effect->Process(frame));
                for (std::size_t bar = 0; bar < kBarCount; ++bar) {
                    const BarRgb expected = Decode(kBarsYuv709[bar], m.kr, m.kb, source.fullRange);
                    const Rgba pixel = PixelAt(*frame, BarCentre(bar, 64), 1);
                    EXPECT_TRUE(Near(pixel, expected.r, expected.g, expected.b, 3))
                        << kBarNames[bar] << ": " << Describe(pixel) << ", expected (" << int{expected.r} << ", "
                        << int{expected.g} << ", " << int{expected.b} << ")";
                }
            }
        }
    }
}

// Codes over the whole cube, out-of-range ones included, in both ranges and every output order:
// each channel within 3 levels of the exact decode. The bars leave out the corners, where a
// fixed-point weight that is off, or overflows, shows most.
TEST(ConverterMatrixTest, DecodesCodesAcrossTheCube)
{
    const std::vector<MatrixCase> matrices = {{Conf::Matrix::BT709, 0.2126, 0.0722},
                                              {Conf::Matrix::BT470BG, 0.299, 0.114},
                                              {Conf::Matrix::BT2020NCL, 0.2627, 0.0593}};
    const std::vector<int> codes = {0, 16, 64, 128, 192, 235, 240, 255};
    const std::uint32_t width = static_cast<std::uint32_t>(codes.size() * codes.size() * codes.size());
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    for (const PixFmt format : {PIX_FMT_YUV444P, PIX_FMT_YUVJ444P}) {
        for (const PixFmt target : {PIX_FMT_BGR0, PIX_FMT_RGBA, PIX_FMT_RGB24}) {
            for (const MatrixCase& m : matrices) {
                SCOPED_TRACE(FormatName(format) + " to " + FormatName(target) + ", matrix " + std::to_string(m.matrix));
                boost::intrusive_ptr<Proc::IDataVideo> frame =
                    factory->CreateDataVideo(Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::SRGB, m.matrix},
                                             format, Conf::FrameInfo(width, 1, 1, 1));
                std::vector<BarYuv> pixels;
                for (const int y : codes) {
                    for (const int u : codes) {
                        for (const int v : codes) {
                            pixels.push_back({static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                              static_cast<std::uint8_t>(v)});
                        }
                    }
                }
                for (std::uint32_t x = 0; x < width; ++x) {
                    frame->GetPlane(0).data[x] = pixels[x].y;
                    frame->GetPlane(1).data[x] = pixels[x].u;
                    frame->GetPlane(2).data[x] = pixels[x].v;
                }
                Converter converter({target}, true);
                ASSERT_TRUE(converter.effect->Process(frame));
                int wrong = 0;
                for (std::uint32_t x = 0; x < width; ++x) {
                    const BarRgb expected = Decode(pixels[x], m.kr, m.kb, format == PIX_FMT_YUVJ444P);
                    const Rgba pixel = PixelAt(*frame, x, 0);
                    if (!Near(pixel, expected.r, expected.g, expected.b, 3) && ++wrong <= 5) {
                        ADD_FAILURE() << "YUV (" << int{pixels[x].y} << ", " << int{pixels[x].u} << ", "
                                      << int{pixels[x].v} << "): " << Describe(pixel) << ", expected ("
                                      << int{expected.r} << ", " << int{expected.g} << ", " << int{expected.b} << ")";
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(ConverterErrorTest, RefusesAFormatNeitherLibraryReads)
{
    // Packed 4:1:1 with two lumas around each chroma pair: libyuv has no routine for it and
    // libswscale does not read it.
    const auto factory = Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(kSrgb, PIX_FMT_UYYVYY411, Conf::FrameInfo(16, 2, 1, 1));
    const auto source = frame;
    Converter converter(kTableFormats, true);
    try {
        converter.effect->Process(frame);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("uyyvyy411"));
    }
    EXPECT_EQ(frame.get(), source.get());
}

TEST(ConverterErrorTest, RefusesAFormatNoLibraryWrites)
{
    // Bayer patterns are read by libswscale but never written.
    auto frame = MakeColorBars(PIX_FMT_YUV420P, 16, 2, 1, 1, kSrgb);
    Converter converter({PIX_FMT_BAYER_RGGB8}, true);
    try {
        converter.effect->Process(frame);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("bayer_rggb8"));
    }
}

TEST(ConverterErrorTest, NamesAValueThatIsNoFormatByItsNumberOnce)
{
    auto frame = MakeColorBars(PIX_FMT_YUV420P, 16, 2, 1, 1, kSrgb);
    Converter converter({static_cast<PixFmt>(9999)}, true);
    try {
        converter.effect->Process(frame);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr(": pixel format 9999 cannot be written (converting yuv420p to 9999)"));
    }
}

TEST(ConverterErrorTest, RefusesAnEmptyFormatList)
{
    const Proc::SettingsPixelFormatConverter settings({}, true);
    const auto effect = MakeEffect(Proc::SettingsPixelFormatConverter::CLASS_ID);
    EXPECT_THROW(effect->SetSettings(settings), std::invalid_argument);
}

// Both effects: settings of the other class, and Process before any settings.
TEST(EffectContractTest, RefusesWrongSettingsAndProcessBeforeSettings)
{
    const Proc::SettingsPixelFormatConverter converterSettings(kTableFormats, true);
    const Proc::SettingsResizer resizerSettings;
    struct Case {
        std::string classId;
        const Proc::ISettings* wrong;
    };
    const std::vector<Case> cases = {
        {Proc::SettingsPixelFormatConverter::CLASS_ID, &resizerSettings},
        {Proc::SettingsResizer::CLASS_ID, &converterSettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classId);
        const auto effect = MakeEffect(c.classId);
        auto frame = MakeColorBars(PIX_FMT_YUV420P, 16, 2, 16, 15, kSrgb);
        const auto source = frame;
        try {
            effect->Process(frame);
            FAIL() << "no exception from Process before SetSettings";
        } catch (const std::logic_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("before SetSettings"));
        }
        try {
            effect->SetSettings(*c.wrong);
            FAIL() << "no exception from SetSettings";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.wrong->GetClassId()));
            EXPECT_THAT(error.what(), HasSubstr(c.classId));
        }
        // Refused settings leave the effect unconfigured.
        EXPECT_THROW(effect->Process(frame), std::logic_error);
        EXPECT_EQ(frame.get(), source.get());
        // Configured, it still refuses an empty handle rather than crash.
        effect->SetSettings(c.wrong == &resizerSettings ? static_cast<const Proc::ISettings&>(converterSettings)
                                                        : resizerSettings);
        boost::intrusive_ptr<Proc::IDataVideo> empty;
        EXPECT_THROW(effect->Process(empty), std::invalid_argument);
    }
}

// Both effects work from a copy of their settings: destroying or changing the caller's object
// after SetSettings changes nothing (AddressSanitizer sees any read of the destroyed one).
TEST(EffectContractTest, KeepsACopyOfTheSettings)
{
    const auto converter = MakeEffect(Proc::SettingsPixelFormatConverter::CLASS_ID);
    const auto resizer = MakeEffect(Proc::SettingsResizer::CLASS_ID);
    {
        auto converterSettings =
            std::make_unique<Proc::SettingsPixelFormatConverter>(std::vector<PixFmt>{PIX_FMT_GRAY8}, false);
        converter->SetSettings(*converterSettings);
        auto resizerSettings = std::make_unique<Proc::SettingsResizer>();
        resizerSettings->SetSizeMode(Proc::SettingsResizer::SizeModes::Half);
        resizer->SetSettings(*resizerSettings);
        resizerSettings->SetSizeMode(Proc::SettingsResizer::SizeModes::Double);
    }
    auto frame = MakeColorBars(PIX_FMT_YUV420P, 16, 4, 1, 1, kSrgb);
    EXPECT_TRUE(converter->Process(frame));
    EXPECT_EQ(frame->GetPixelFormat(), PIX_FMT_GRAY8);
    EXPECT_TRUE(resizer->Process(frame));
    EXPECT_EQ(frame->GetFrameInfo().width, 8u);
    EXPECT_EQ(frame->GetFrameInfo().height, 2u);
}

// One converter, as objects sharing it use it: Process from many threads at once on each
// route gives what one thread gives.
TEST(ConverterConcurrencyTest, ManyThreadsGetTheSameFrames)
{
    const std::vector<PixFmt> sources = {PIX_FMT_YUV420P, PIX_FMT_YUYV422,  PIX_FMT_YUVA420P, PIX_FMT_YUV420P10LE,
                                         PIX_FMT_RGB48LE, PIX_FMT_GRAY16LE, PIX_FMT_RGB24};
    Converter converter(kTableFormats, true);
    std::vector<boost::intrusive_ptr<Proc::IDataVideo>> inputs;
    std::vector<std::vector<std::uint8_t>> expected;
    for (const PixFmt format : sources) {
        inputs.push_back(MakeColorBars(format, 96, 16, 16, 15, kSrgb));
        auto frame = inputs.back();
        converter.effect->Process(frame);
        expected.push_back(PlaneBytes(*frame));
    }
    ExpectSameFramesOnEveryThread(*converter.effect, inputs, expected, 8, 20);
}

} // namespace
} // namespace Testing
} // namespace Ostrind

namespace Ostrind {
namespace Testing {
namespace {

// A frame whose planes run upwards in memory, as bottom-up decoders hand them over: row 0 is
// the inner frame's last row and each stride is negative.
class UpsideDownFrame final : public RefCounted<Proc::IDataVideo> {
public:
    explicit UpsideDownFrame(boost::intrusive_ptr<Proc::IDataVideo> inner) : m_inner(std::move(inner)) {}

    const Conf::FrameInfo& GetFrameInfo() const override { return m_inner->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_inner->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_inner->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        Proc::Details::PlaneTemplate<0> plane = m_inner->GetPlane(index);
        return {plane.data + static_cast<std::int64_t>(plane.rows - 1) * plane.stride,
                -plane.stride,
                plane.rowBytes,
                plane.rows,
                0,
                false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        const Proc::IDataVideo& inner = *m_inner;
        Proc::Details::PlaneTemplate<1> plane = inner.GetPlane(index);
        return {plane.data + static_cast<std::int64_t>(plane.rows - 1) * plane.stride,
                -plane.stride,
                plane.rowBytes,
                plane.rows,
                0,
                false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_inner->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return m_inner->GetPlaneCount(); }

private:
    boost::intrusive_ptr<Proc::IDataVideo> m_inner;
};

// Rows that run upwards are read in their own order on every route: the picture comes out
// upside down against the inner frame's memory, and nothing outside the planes is touched.
TEST(ConverterStrideTest, ReadsPlanesWithNegativeStrides)
{
    for (const PixFmt format : {PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_YUYV422, PIX_FMT_YUV411P, PIX_FMT_RGBA,
                                PIX_FMT_RGB24, PIX_FMT_RGB48LE}) {
        SCOPED_TRACE(FormatName(format));
        // Bars on top, black below: a flip shows.
        const auto inner = MakeColorBars(format, 64, 8, 1, 1, kSrgb);
        const auto black = MakeColorBars(format, 64, 8, 1, 1, kSrgb);
        for (std::size_t i = 0; i < inner->GetPlaneCount(); ++i) {
            const Proc::Details::PlaneTemplate<0> to = inner->GetPlane(i);
            const Proc::Details::PlaneTemplate<1> from = black->GetPlane(i);
            // The lower half of each plane takes the black bar's bytes (the last column).
            for (std::uint64_t row = to.rows / 2; row < to.rows; ++row) {
                const std::uint8_t* source = from.data + static_cast<std::int64_t>(row) * from.stride;
                std::uint8_t* target = to.data + static_cast<std::int64_t>(row) * to.stride;
                const std::uint64_t unit = to.rowBytes / 8;
                for (std::uint64_t x = 0; x < to.rowBytes; ++x) {
                    target[x] = source[7 * unit + x % unit];
                }
            }
        }
        boost::intrusive_ptr<Proc::IDataVideo> frame = MakeRefCounted<UpsideDownFrame>(inner);
        Converter converter({PIX_FMT_BGR0}, true);
        ASSERT_TRUE(converter.effect->Process(frame));
        for (std::size_t bar = 0; bar < kBarCount; ++bar) {
            const std::uint32_t x = BarCentre(bar, 64);
            EXPECT_TRUE(Near(PixelAt(*frame, x, 0), 0, 0, 0, 3)) << kBarNames[bar] << " on top";
            EXPECT_TRUE(Near(PixelAt(*frame, x, 7), kBarsRgb[bar].r, kBarsRgb[bar].g, kBarsRgb[bar].b, 3))
                << kBarNames[bar] << " below: " << Describe(PixelAt(*frame, x, 7));
        }
    }
}

} // namespace
} // namespace Testing
} // namespace Ostrind
