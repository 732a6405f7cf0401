// SPDX-License-Identifier: MIT
// ImageToFrame and PixmapToFrame: what the frame factory is asked for, which bytes reach the frame,
// the fallback conversion and the round trip back through FrameToImage. Their failures are rows of
// the bad-input table (tests/hardening).

#include "Fixture.h"
#include "ImageMatchers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Ostrind {
namespace Util {
namespace {

using Testing::FakeFrameworkTest;
using Testing::FaultFrameFactory;
using Testing::Live;

// An image whose every byte differs from its neighbours, and whose scan-line padding is 0xEE.
QImage PatternImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(0xEE);
    // Only the bytes that carry pixels are counted: three RGB888 pixels take 3 * 24 / 8 = 9 bytes
    // of a 12-byte scan line. The loop stops there and leaves the padding alone.
    const int rowBytes = width * image.depth() / 8;
    for (int row = 0; row < height; ++row) {
        uchar* line = image.scanLine(row);
        for (int byte = 0; byte < rowBytes; ++byte) {
            // Neighbours in a row differ by 3 and neighbours in a column by 29, so a shifted or
            // swapped row shows up. Row 1, byte 2 holds 29 + 6 + 5 = 40; larger sums wrap at 256.
            line[byte] = static_cast<uchar>(row * 29 + byte * 3 + 5);
        }
    }
    return image;
}

// Compares pixel bytes only and steps through each side by its own stride, so the frame may pad
// its rows differently from the image. The image must already be in the frame's layout, since
// nothing is converted here.
bool PlaneHoldsImageRows(const Proc::IDataVideo& frame, const QImage& image)
{
    const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(0);
    const auto rowBytes = static_cast<std::size_t>(image.width() * image.depth() / 8);
    // Sizes are settled first, because the memcmp below reads rowBytes from every row of both
    // sides.
    if (plane.rows != static_cast<std::uint64_t>(image.height()) || plane.rowBytes != rowBytes) {
        return false;
    }
    for (int row = 0; row < image.height(); ++row) {
        if (std::memcmp(plane.data + row * plane.stride, image.constScanLine(row), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

// Gives each test its own factory, so the recorded calls belong to that test alone. The factory is
// released before the base class tears down, the reverse of the order in SetUp.
class ImageToFrameTest : public FakeFrameworkTest {
protected:
    void SetUp() override
    {
        FakeFrameworkTest::SetUp();
        frameFactory = MakeRefCounted<FaultFrameFactory>();
        frameFactory->builtInFrames = true;
    }
    void TearDown() override
    {
        frameFactory.reset();
        FakeFrameworkTest::TearDown();
    }

    boost::intrusive_ptr<FaultFrameFactory> frameFactory;
};

TEST_F(ImageToFrameTest, AsksTheFactoryForTheImagesFrame)
{
    const ImageUtils utils;
    const QImage image = PatternImage(640, 480, QImage::Format_RGB32);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    ASSERT_TRUE(frame);
    const std::vector<FaultFrameFactory::Call> calls = frameFactory->Calls();
    // Fatal, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    const FaultFrameFactory::Call& call = calls[0];
    // PatternImage sets no colour space, so this also pins sRGB as the choice for an untagged
    // image.
    EXPECT_EQ(call.colorSpace, Conf::kSrgb);
    EXPECT_EQ(call.format, static_cast<PixFmt>(121));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(call.info, (Conf::FrameInfo{640, 480, 1, 1}));
    EXPECT_TRUE(PlaneHoldsImageRows(*frame, image));
    // The local pointer must be the sole owner; a count of 2 would mean the frame outlives its
    // last user here.
    EXPECT_EQ(frame->GetRefCount(), 1u) << "the library kept a reference to the new frame";
}

struct TableFormatCase {
    QImage::Format format;
    int width;
    int height;
    // A plain int keeps the table short; the test casts it to PixFmt when comparing.
    int pixFmt;
};

TEST_F(ImageToFrameTest, TableFormatsArriveUnconvertedWithoutScanLinePadding)
{
    // Qt aligns scan lines to 4 bytes, so the 8-bit and 24-bit rows here end in padding: 33 grey
    // pixels sit in a 36-byte line, and 641 RGB888 pixels fill 1923 of 1924 bytes. The 32-bit
    // formats have none.
    const TableFormatCase cases[] = {
        {QImage::Format_RGB32, 3, 2, 121},     {QImage::Format_ARGB32, 7, 3, 28},
        {QImage::Format_RGBA8888, 1, 1, 26},   {QImage::Format_RGB888, 3, 2, 2}, // 12-byte lines, 9-byte rows
        {QImage::Format_RGBX8888, 5, 4, 119},  {QImage::Format_Grayscale8, 5, 5, 8},
        {QImage::Format_Grayscale8, 33, 2, 8}, {QImage::Format_RGB888, 641, 3, 2},
    };
    const ImageUtils utils;
    for (const TableFormatCase& c : cases) {
        const QImage image = PatternImage(c.width, c.height, c.format);
        const auto frame = utils.ImageToFrame(image, frameFactory);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetPixelFormat(), static_cast<PixFmt>(c.pixFmt)) << c.format;
        EXPECT_TRUE(PlaneHoldsImageRows(*frame, image)) << c.format << " " << c.width << "x" << c.height;
    }
}

TEST_F(ImageToFrameTest, OtherFormatsArriveAsArgb32AndLeaveTheCallersImageAlone)
{
    // Every format Qt has outside the table: Qt 6 adds the floating-point ones.
    const ImageUtils utils;
    int walked = 0;
    for (int value = QImage::Format_Invalid + 1; value < QImage::NImageFormats; ++value) {
        const auto format = static_cast<QImage::Format>(value);
        // The lookup itself decides what counts as a table format, so the count after the loop is
        // needed to notice a lookup that accepts too much.
        if (FindPixelFormat(format) != PIX_FMT_NONE) {
            continue;
        }
        QImage image(5, 3, format);
        if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
            // Indexed pixels have no colour without a table. The fill below then selects entry 1,
            // which is (200, 100, 50).
            image.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        }
        image.fill(1);
        // A deep copy, so it shares no pixel memory with the image being checked.
        const QImage before = image.copy();
        const auto frame = utils.ImageToFrame(image, frameFactory);
        ASSERT_TRUE(frame) << format;
        EXPECT_EQ(frame->GetPixelFormat(), static_cast<PixFmt>(28)) << format;
        // Qt's own conversion is the reference, compared byte for byte.
        EXPECT_TRUE(PlaneHoldsImageRows(*frame, image.convertToFormat(QImage::Format_ARGB32))) << format;
        EXPECT_EQ(image.format(), format);
        EXPECT_TRUE(Tests::SamePixels(image, before)) << format;
        ++walked;
    }
    // Leaves out Format_Invalid and the six table formats: if NImageFormats is 30, the loop must
    // have tested 23.
    EXPECT_EQ(walked, QImage::NImageFormats - 1 - 6);
}

TEST_F(ImageToFrameTest, FramesHaveSquarePixelsWhateverTheImagesDotsPerMetre)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    // Twice as many dots vertically as horizontally would describe pixels twice as wide as high.
    // The frame must still report 1:1.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(5670);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    EXPECT_EQ(frame->GetFrameInfo(), (Conf::FrameInfo{4, 4, 1, 1}));
}

TEST_F(ImageToFrameTest, ColorSpaceOfTheImageReachesTheFrame)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    // Setting the colour space only relabels the image; the pixel values stay as they were.
    image.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    const auto frame = utils.ImageToFrame(image, frameFactory);
    EXPECT_EQ(frame->GetColorSpace(), Conf::kSrgbLinear);
}

TEST_F(ImageToFrameTest, WritingIntoTheImageLaterLeavesTheFrameAlone)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    image.fill(Qt::red);
    EXPECT_FALSE(PlaneHoldsImageRows(*frame, image));
    // The pattern is deterministic, so it can be rebuilt for comparison. The check above would
    // pass for any content other than red; this one proves the original bytes survived.
    EXPECT_TRUE(PlaneHoldsImageRows(*frame, PatternImage(4, 4, QImage::Format_RGB32)));
}

// Image to frame to image gives back every pixel, for each table format and awkward widths.
TEST_F(ImageToFrameTest, RoundTripKeepsEveryPixel)
{
    const QImage::Format formats[] = {QImage::Format_RGB32,  QImage::Format_ARGB32,   QImage::Format_RGBA8888,
                                      QImage::Format_RGB888, QImage::Format_RGBX8888, QImage::Format_Grayscale8};
    const ImageUtils utils;
    for (const QImage::Format format : formats) {
        // Each of these widths leaves padding in the RGB888 and Grayscale8 lines, for example 7
        // RGB888 pixels use 21 of 24 bytes.
        for (const int width : {1, 3, 7, 641}) {
            QImage image = PatternImage(width, 3, format);
            // Qt keeps the filler bytes at 255; the frame carries them as they are.
            if (format == QImage::Format_RGB32 || format == QImage::Format_RGBX8888) {
                // The pattern writes arbitrary filler, such as 14 in the first pixel. Converting
                // to the format the image already has would change nothing, hence the detour
                // through ARGB32, which sets the filler to 255.
                image = image.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);
            }
            // The test keeps no pointer to the frame, so the pixels must stay readable through the
            // returned image alone.
            const QImage back = utils.FrameToImage(utils.ImageToFrame(image, frameFactory));
            ASSERT_EQ(back.format(), format);
            EXPECT_TRUE(Tests::SamePixels(back, image)) << format << " width " << width;
            // The source image has no colour space, so the trip is not an identity here: it comes
            // back tagged as sRGB.
            EXPECT_EQ(back.colorSpace(), QColorSpace(QColorSpace::SRgb));
        }
    }
}

} // namespace
} // namespace Util
} // namespace Ostrind
