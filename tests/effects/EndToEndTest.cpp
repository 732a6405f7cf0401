// ImageUtils with the built-in framework and its real effects: frames as a decoder would hand
// them over, to the QImage a widget would show.

#include "ColorBars.h"
#include "EffectTestSupport.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

using Util::ImageUtils;

constexpr std::uint32_t kWidth = 720;
constexpr std::uint32_t kHeight = 576;
// 720 × 576 at 16:15 shows as 768 × 576.
constexpr int kSquareWidth = 768;

// Columns this close to a bar edge may blend two bars after scaling.
constexpr int kEdgeMargin = 3;

// True for columns within three of an inner bar edge: an edge at column 100 rules out columns 97
// to 103.
bool NearEdge(int x, int width)
{
    // Starts at 1 because bar 0 begins at the image's own left border, where no two bars meet; the
    // outermost columns of the image stay checked.
    for (std::size_t bar = 1; bar < kBarCount; ++bar) {
        // Multiplying before dividing keeps the rounding down to less than one column per edge;
        // dividing the width first would let the error grow with the bar number.
        const int edge = static_cast<int>(bar * static_cast<std::size_t>(width) / kBarCount);
        if (std::abs(x - edge) <= kEdgeMargin) {
            return true;
        }
    }
    return false;
}

// Every column of a few rows shows the bar it lies in, within tolerance; alpha as given.
void ExpectBarsImage(const QImage& image, bool grey, int alpha, int tolerance = 3)
{
    // A fatal failure leaves only this function, so a calling test goes on after it.
    ASSERT_FALSE(image.isNull());
    int wrong = 0;
    // Top, middle and bottom: rows 0, 288 and 575 of a 576-row image. The first and last rows show
    // whether scaling went wrong at the borders.
    for (const int y : {0, image.height() / 2, image.height() - 1}) {
        for (int x = 0; x < image.width(); ++x) {
            if (NearEdge(x, image.width())) {
                continue;
            }
            const std::size_t bar = BarAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(image.width()));
            const QColor colour = image.pixelColor(x, y);
            const Rgba actual{colour.red(), colour.green(), colour.blue(), colour.alpha()};
            // A grey image has one level for each bar, expected alike in red, green and blue.
            const int r = grey ? kBarsGrey[bar] : kBarsRgb[bar].r;
            const int g = grey ? kBarsGrey[bar] : kBarsRgb[bar].g;
            const int b = grey ? kBarsGrey[bar] : kBarsRgb[bar].b;
            // The increment runs only for a wrong pixel, so every one is counted but just the
            // first five are printed. Colours may differ by the tolerance; alpha must match
            // exactly.
            if ((!Near(actual, r, g, b, tolerance) || actual.a != alpha) && ++wrong <= 5) {
                ADD_FAILURE() << kBarNames[bar] << " at (" << x << ", " << y << "): " << Describe(actual)
                              << ", expected (" << r << ", " << g << ", " << b << ", " << alpha << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(EndToEndTest, PalBarsBecomeSquarePixelBt709Colours)
{
    const ImageUtils utils;
    const auto frame = MakeColorBarsYuv420p(kWidth, kHeight, 16, 15, kSrgb);
    const QImage image = utils.FrameToImage(frame);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(kSquareWidth, static_cast<int>(kHeight)));
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    ExpectBarsImage(image, false, 255);
}

// Other YUV layouts of the same bars: the same picture, pixel for pixel within rounding.
TEST(EndToEndTest, OtherYuvLayoutsGiveTheSamePicture)
{
    const ImageUtils utils;
    // The 4:2:0 picture serves as the yardstick here; its own colours are checked against the bar
    // table in the test above.
    const QImage reference = utils.FrameToImage(MakeColorBarsYuv420p(kWidth, kHeight, 16, 15, kSrgb));
    for (const PixFmt format : {PIX_FMT_NV12, PIX_FMT_YUYV422, PIX_FMT_YUV444P}) {
        SCOPED_TRACE(FormatName(format));
        const QImage image = utils.FrameToImage(MakeColorBars(format, kWidth, kHeight, 16, 15, kSrgb));
        // Format and size must agree before the loops below, which read both images as 32-bit
        // pixels using the bounds of this one.
        ASSERT_EQ(image.format(), reference.format());
        ASSERT_EQ(image.size(), reference.size());
        // 4:4:4 holds colour edges that 4:2:0 chroma, interpolated, spreads over a pixel or two
        // on either side: those columns are compared for the subsampled layouts only.
        const bool fullChroma = format == PIX_FMT_YUV444P;
        const auto width = static_cast<std::uint32_t>(image.width());
        // Compares the bars two columns to either side, clamped to the image. For an edge where
        // column 96 starts a new bar, columns 94 to 97 are skipped; at x = 767 of 768 the right
        // neighbour stays 767.
        auto nearEdge = [width](int x) {
            const std::uint32_t left = static_cast<std::uint32_t>(std::max(x - 2, 0));
            const std::uint32_t right = std::min(static_cast<std::uint32_t>(x + 2), width - 1);
            return BarAt(left, width) != BarAt(right, width);
        };
        // The largest difference in any one colour channel over all compared pixels; alpha is not
        // part of it.
        int worst = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            const auto* expected = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (fullChroma && nearEdge(x)) {
                    continue;
                }
                worst = std::max({worst, std::abs(qRed(row[x]) - qRed(expected[x])),
                                  std::abs(qGreen(row[x]) - qGreen(expected[x])),
                                  std::abs(qBlue(row[x]) - qBlue(expected[x]))});
            }
        }
        EXPECT_LE(worst, 2);
    }
}

// One row of the table below. The alpha is both what the bars are made with and what the image
// must show, so it has to fit in 8 bits; rows whose source has no alpha expect 255.
struct FormatCase {
    PixFmt source;
    QImage::Format expected;
    bool grey;
    int alpha;
};

// Formats outside the fast routes still arrive in the right Qt format with the right picture.
TEST(EndToEndTest, KeepsAlphaAndGreyAndReadsDeepFormats)
{
    const ImageUtils utils;
    const std::vector<FormatCase> cases = {
        {PIX_FMT_YUVA420P, QImage::Format_ARGB32, false, 128},
        {PIX_FMT_GRAY16LE, QImage::Format_Grayscale8, true, 255},
        {PIX_FMT_RGB48LE, QImage::Format_RGB32, false, 255},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(FormatName(c.source));
        const auto frame = MakeColorBars(c.source, kWidth, kHeight, 16, 15, kSrgb, static_cast<std::uint8_t>(c.alpha));
        const QImage image = utils.FrameToImage(frame);
        EXPECT_EQ(image.format(), c.expected);
        EXPECT_EQ(image.size(), QSize(kSquareWidth, static_cast<int>(kHeight)));
        ExpectBarsImage(image, c.grey, c.alpha);
    }
}

// An effect factory that makes the built-in effects and remembers where the frame each one
// leaves keeps plane 0, without holding the frame.
class SpyEffect final : public RefCounted<IEffect> {
public:
    explicit SpyEffect(boost::intrusive_ptr<IEffect> inner) : m_inner(std::move(inner)) {}

    bool SetSettings(const Proc::ISettings& settings) override { return m_inner->SetSettings(settings); }

    // The inner effect may put another frame into the caller's pointer, so the plane address is
    // read only after it has run. Its return value is passed on unchanged.
    bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) override
    {
        const bool replaced = m_inner->Process(frame);
        // The const reference selects the read-only GetPlane, whose data pointer matches the type
        // stored.
        const Proc::IDataVideo& processed = *frame;
        lastPlane.store(processed.GetPlane(0).data);
        return replaced;
    }

    // Atomic because Process may run on several threads; the last store wins. It owns nothing, so
    // once the frame is released it is good for comparing addresses, not for reading pixels.
    std::atomic<const std::uint8_t*> lastPlane{nullptr};

private:
    boost::intrusive_ptr<IEffect> m_inner;
};

class SpyFactory final : public RefCounted<Proc::IEffectFactory> {
public:
    explicit SpyFactory(boost::intrusive_ptr<Proc::IEffectFactory> builtIn) : m_builtIn(std::move(builtIn)) {}

    // Wraps each effect the inner factory makes. Any class other than the resizer counts as the
    // converter, and a newer effect replaces the remembered one.
    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        auto spy = MakeRefCounted<SpyEffect>(m_builtIn->CreateEffect(classId, implName, context));
        (classId == Proc::SettingsResizer::CLASS_ID ? lastResizer : lastConverter) = spy;
        return spy;
    }

    // These are owning references: an effect stays alive here after its ImageUtils is gone, until
    // the test resets the pointer. Null means that no such effect was requested.
    boost::intrusive_ptr<SpyEffect> lastConverter;
    boost::intrusive_ptr<SpyEffect> lastResizer;

private:
    boost::intrusive_ptr<Proc::IEffectFactory> m_builtIn;
};

class EndToEndPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current factory is fetched before the spy takes its place, so the spy forwards to
        // the real one and not to itself.
        m_spy = MakeRefCounted<SpyFactory>(Core::CoreManager::Instance().GetEffectFactory());
        Core::CoreManager::Instance().SetEffectFactory(m_spy);
    }
    // The factory is state shared by the whole process; this also runs when a test stops at a
    // failed ASSERT.
    void TearDown() override { Core::CoreManager::Instance().SetEffectFactory(nullptr); }

    boost::intrusive_ptr<SpyFactory> m_spy;
};

TEST_F(EndToEndPathTest, CopiesTheCallersFrameInATableFormat)
{
    const auto frame = MakeColorBars(PIX_FMT_BGR0, 640, 480, 1, 1, kSrgb);
    const Proc::IDataVideo& constFrame = *frame;
    // A snapshot taken before the conversion, to compare with after the image has been painted
    // over.
    const std::vector<std::uint8_t> before = PlaneBytes(*frame);
    QImage image;
    {
        // Created after SetUp has installed the spy, and destroyed before the image is examined.
        const ImageUtils utils;
        image = utils.FrameToImage(frame);
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    // A different address shows that the image does not simply wrap the caller's plane.
    EXPECT_NE(image.constBits(), constFrame.GetPlane(0).data);
    // Square pixels at 640 × 480 need no scaling, so no resizer may have been requested.
    EXPECT_EQ(m_spy->lastResizer, nullptr);
    // Tolerance 0: the source already holds the bars as RGB bytes and is not scaled, so no
    // rounding is allowed for.
    ExpectBarsImage(image, false, 255, 0);
    // Writing to the image must leave the caller's frame as it was.
    image.fill(Qt::white);
    EXPECT_EQ(PlaneBytes(*frame), before);
}

TEST_F(EndToEndPathTest, WrapsTheConvertedFrameWhichOutlivesEverythingElse)
{
    QImage image;
    const std::uint8_t* converted = nullptr;
    {
        const ImageUtils utils;
        const auto frame = MakeColorBarsYuv420p(640, 480, 1, 1, kSrgb);
        image = utils.FrameToImage(frame);
        // The address has to be taken before the next line drops the spy's reference to the
        // effect.
        converted = m_spy->lastConverter->lastPlane.load();
        m_spy->lastConverter.reset();
    }
    // The converter's new frame is gone; its plane memory lives on in the image.
    EXPECT_EQ(image.constBits(), converted);
    EXPECT_EQ(m_spy->lastResizer, nullptr);
    // Reads the pixels after the frame, the effect reference and ImageUtils have all been let go,
    // so it also tests that the memory is still valid.
    ExpectBarsImage(image, false, 255);
}

TEST_F(EndToEndPathTest, WrapsTheResizedFrame)
{
    QImage image;
    const std::uint8_t* resized = nullptr;
    {
        const ImageUtils utils;
        // BGR0 at 16:15 needs scaling to 768 columns, which brings in the resizer. The source
        // frame is a temporary and ends with this statement.
        image = utils.FrameToImage(MakeColorBars(PIX_FMT_BGR0, kWidth, kHeight, 16, 15, kSrgb));
        // Stops here if no resizer was made, since the next line dereferences it.
        ASSERT_NE(m_spy->lastResizer, nullptr);
        resized = m_spy->lastResizer->lastPlane.load();
        m_spy->lastResizer.reset();
    }
    // Equal addresses mean that the resizer's output was wrapped without another copy.
    EXPECT_EQ(image.constBits(), resized);
    EXPECT_EQ(image.width(), kSquareWidth);
    ExpectBarsImage(image, false, 255);
}

// Objects share converters across threads: one ImageUtils, many threads, every image right.
TEST(EndToEndConcurrencyTest, OneSharedImageUtilsOnManyThreads)
{
    const ImageUtils utils;
    // Formats, sizes and pixel shapes differ, so threads ask the same object for different
    // conversions at the same time.
    const std::vector<boost::intrusive_ptr<Proc::IDataVideo>> frames = {
        MakeColorBarsYuv420p(kWidth, kHeight, 16, 15, kSrgb),        MakeColorBars(PIX_FMT_NV12, 640, 480, 1, 1, kSrgb),
        MakeColorBars(PIX_FMT_YUVA420P, 320, 240, 8, 9, kSrgb, 200), MakeColorBars(PIX_FMT_BGR0, 320, 240, 1, 1, kSrgb),
        MakeColorBars(PIX_FMT_RGB48LE, 352, 288, 12, 11, kSrgb),
    };
    std::vector<QImage> expected;
    // The reference images are made on this thread alone, before any worker starts.
    for (const auto& frame : frames) {
        expected.push_back(utils.FrameToImage(frame));
    }
    constexpr int kThreads = 8;
    // One counter per thread, written by that thread only and read after the join, so no lock is
    // needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; everything
        // else is captured by reference and outlives the joins. In all, 8 threads × 6 rounds × 5
        // frames make 240 conversions.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    const QImage image = utils.FrameToImage(frames[i]);
                    if (image != expected[i]) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
    // Matching the references proves only that threads agree; these two checks show that the
    // references themselves are right, the second one with alpha 200.
    ExpectBarsImage(expected[0], false, 255);
    ExpectBarsImage(expected[2], false, 200);
}

// A rough figure for the record, not a check: run with --gtest_also_run_disabled_tests.
TEST(EndToEndTiming, DISABLED_FrameToImageTimes)
{
    const ImageUtils utils;
    struct Case {
        const char* name;
        boost::intrusive_ptr<Proc::IDataVideo> frame;
    };
    // The frames are built here, ahead of the clock, so drawing the bars is not part of the times.
    const std::vector<Case> cases = {
        {"1920x1080 yuv420p 1:1", MakeColorBarsYuv420p(1920, 1080, 1, 1, kSrgb)},
        {"720x576 yuv420p 16:15", MakeColorBarsYuv420p(720, 576, 16, 15, kSrgb)},
        {"1920x1080 nv12 1:1", MakeColorBars(PIX_FMT_NV12, 1920, 1080, 1, 1, kSrgb)},
        {"1920x1080 yuv420p10le 1:1", MakeColorBars(PIX_FMT_YUV420P10LE, 1920, 1080, 1, 1, kSrgb)},
        {"1920x1080 bgr0 1:1 (copy)", MakeColorBars(PIX_FMT_BGR0, 1920, 1080, 1, 1, kSrgb)},
    };
    for (const Case& c : cases) {
        // Five untimed calls first, so that one-time setup does not weigh on the average.
        for (int i = 0; i < 5; ++i) {
            utils.FrameToImage(c.frame);
        }
        constexpr int kRounds = 100;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            utils.FrameToImage(c.frame);
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        // The mean over 100 calls: 250 ms in total prints as 2.5.
        std::cout << c.name << ": " << elapsed.count() / kRounds << " ms per FrameToImage\n";
    }
}

} // namespace
} // namespace Testing
} // namespace Ostrind
