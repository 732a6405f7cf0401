// ImageToFrame and PixmapToFrame: what the frame factory is asked for, which bytes reach the frame,
// the fallback conversion, the failures, and the round trip back through FrameToImage.

#include "Fixture.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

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
    const int rowBytes = width * image.depth() / 8;
    for (int row = 0; row < height; ++row) {
        uchar* line = image.scanLine(row);
        for (int byte = 0; byte < rowBytes; ++byte) {
            line[byte] = static_cast<uchar>(row * 29 + byte * 3 + 5);
        }
    }
    return image;
}

bool PlaneHoldsImageRows(const Proc::IDataVideo& frame, const QImage& image)
{
    const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(0);
    const auto rowBytes = static_cast<std::size_t>(image.width() * image.depth() / 8);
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
    const boost::intrusive_ptr<const Proc::IFactoryDataVideo> nullFactory;
};

TEST_F(ImageToFrameTest, AsksTheFactoryForTheImagesFrame)
{
    const ImageUtils utils;
    const QImage image = PatternImage(640, 480, QImage::Format_RGB32);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    ASSERT_TRUE(frame);
    const std::vector<FaultFrameFactory::Call> calls = frameFactory->Calls();
    ASSERT_EQ(calls.size(), 1u);
    const FaultFrameFactory::Call& call = calls[0];
    EXPECT_EQ(call.colorSpace, (Conf::ColorSpace{1, 13, 1}));
    EXPECT_EQ(call.format, static_cast<PixFmt>(121));
    EXPECT_EQ(call.info, (Conf::FrameInfo{640, 480, 1, 1}));
    EXPECT_TRUE(PlaneHoldsImageRows(*frame, image));
    EXPECT_EQ(frame->GetRefCount(), 1u) << "the library kept a reference to the new frame";
}

struct TableFormatCase {
    QImage::Format format;
    int width;
    int height;
    int pixFmt;
};

TEST_F(ImageToFrameTest, TableFormatsArriveUnconvertedWithoutScanLinePadding)
{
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
    const QImage::Format others[] = {
        QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBA8888_Premultiplied,
        QImage::Format_Indexed8,
        QImage::Format_Mono,
        QImage::Format_RGB16,
        QImage::Format_BGR888,
        QImage::Format_RGBA64,
        QImage::Format_Alpha8,
        QImage::Format_Grayscale16,
    };
    const ImageUtils utils;
    for (const QImage::Format format : others) {
        QImage image(5, 3, format);
        if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
            image.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        }
        image.fill(1);
        const QImage before = image.copy();
        const auto frame = utils.ImageToFrame(image, frameFactory);
        ASSERT_TRUE(frame) << format;
        EXPECT_EQ(frame->GetPixelFormat(), static_cast<PixFmt>(28)) << format;
        EXPECT_TRUE(PlaneHoldsImageRows(*frame, image.convertToFormat(QImage::Format_ARGB32))) << format;
        EXPECT_EQ(image.format(), format);
        EXPECT_EQ(image, before);
    }
}

TEST_F(ImageToFrameTest, FramesHaveSquarePixelsWhateverTheImagesDotsPerMetre)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(5670);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    EXPECT_EQ(frame->GetFrameInfo(), (Conf::FrameInfo{4, 4, 1, 1}));
}

TEST_F(ImageToFrameTest, ColorSpaceOfTheImageReachesTheFrame)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    image.setColorSpace(QColorSpace(QColorSpace::SRgbLinear));
    const auto frame = utils.ImageToFrame(image, frameFactory);
    EXPECT_EQ(frame->GetColorSpace(), (Conf::ColorSpace{1, 8, 1}));
}

TEST_F(ImageToFrameTest, WritingIntoTheImageLaterLeavesTheFrameAlone)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    const auto frame = utils.ImageToFrame(image, frameFactory);
    image.fill(Qt::red);
    EXPECT_FALSE(PlaneHoldsImageRows(*frame, image));
    EXPECT_TRUE(PlaneHoldsImageRows(*frame, PatternImage(4, 4, QImage::Format_RGB32)));
}

std::string ThrowFunction(const boost::exception& error)
{
    const char* const* function = boost::get_error_info<boost::throw_function>(error);
    return function ? *function : "";
}

TEST_F(ImageToFrameTest, NullFactoryIsAnArgumentErrorWhateverTheImage)
{
    const ImageUtils utils;
    Testing::ErrorLog log;
    const QImage images[] = {QImage(), PatternImage(2, 2, QImage::Format_RGB32)};
    for (const QImage& image : images) {
        try {
            utils.ImageToFrame(image, nullFactory);
            ADD_FAILURE() << "nothing thrown";
        } catch (const boost::wrapexcept<std::invalid_argument>& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Factory is required\n", 0), 0u);
            EXPECT_EQ(ThrowFunction(error), "ImageToFrame");
        }
        try {
            utils.PixmapToFrame(QPixmap::fromImage(image), nullFactory);
            ADD_FAILURE() << "nothing thrown";
        } catch (const boost::wrapexcept<std::invalid_argument>& error) {
            EXPECT_EQ(ThrowFunction(error), "ImageToFrame");
        }
    }
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ImageToFrameTest, NullImageGivesANullHandleSilently)
{
    const ImageUtils utils;
    Testing::ErrorLog log;
    EXPECT_FALSE(utils.ImageToFrame(QImage(), frameFactory));
    EXPECT_FALSE(utils.PixmapToFrame(QPixmap(), frameFactory));
    EXPECT_TRUE(frameFactory->Calls().empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ImageToFrameTest, ColorSpaceOutsideTheTableThrowsBeforeAnyFrameExists)
{
    const ImageUtils utils;
    QImage image = PatternImage(4, 4, QImage::Format_RGB32);
    image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    try {
        utils.ImageToFrame(image, frameFactory);
        FAIL() << "nothing thrown";
    } catch (const boost::wrapexcept<std::invalid_argument>& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Color space not supported\n", 0), 0u);
        EXPECT_EQ(ThrowFunction(error), "FindConfColorSpace");
    }
    EXPECT_TRUE(frameFactory->Calls().empty());
}

TEST_F(ImageToFrameTest, FailedCopyLeavesNoFrameBehind)
{
    // The factory's frame has 3 bytes per pixel where the image has 4: CopyPlane refuses.
    frameFactory->builtInFrames = false;
    frameFactory->bytesPerPixel = 3;
    const ImageUtils utils;
    const int frames = Live().frames;
    EXPECT_THROW(utils.ImageToFrame(PatternImage(4, 4, QImage::Format_RGB32), frameFactory), std::invalid_argument);
    EXPECT_EQ(frameFactory->Calls().size(), 1u);
    EXPECT_EQ(Live().frames, frames) << "the new frame outlived the failure";
}

// Image to frame to image gives back every pixel, for each table format and awkward widths.
TEST_F(ImageToFrameTest, RoundTripKeepsEveryPixel)
{
    const QImage::Format formats[] = {QImage::Format_RGB32,  QImage::Format_ARGB32,   QImage::Format_RGBA8888,
                                      QImage::Format_RGB888, QImage::Format_RGBX8888, QImage::Format_Grayscale8};
    const ImageUtils utils;
    for (const QImage::Format format : formats) {
        for (const int width : {1, 3, 7, 641}) {
            QImage image = PatternImage(width, 3, format);
            // Qt keeps the filler bytes at 255; the frame carries them as they are.
            if (format == QImage::Format_RGB32 || format == QImage::Format_RGBX8888) {
                image = image.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);
            }
            // Qt 6 compares colour spaces too; none counts as sRGB, which the image comes back with.
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
            const QImage back = utils.FrameToImage(utils.ImageToFrame(image, frameFactory));
            ASSERT_EQ(back.format(), format);
            EXPECT_EQ(back, image) << format << " width " << width;
            EXPECT_EQ(back.colorSpace(), QColorSpace(QColorSpace::SRgb));
        }
    }
}

} // namespace
} // namespace Util
} // namespace Ostrind
