// FrameToImage and FrameToPixmap against doubles of the converter and the resizer: the square-pixel
// size, the path a frame takes, who owns the pixels, and what every failure gives back.

#include "Fixture.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace Ostrind {
namespace Util {
namespace {

using Testing::FakeFrameworkTest;
using Testing::FaultFrame;
using Testing::FrameSpec;
using Testing::Live;
using Testing::MakeFrame;

class FrameToImageTest : public FakeFrameworkTest {
protected:
    // The converter replaces every frame with `result`, handing over the test's reference.
    void ConverterReplacesWith(boost::intrusive_ptr<Proc::IDataVideo> result)
    {
        auto shared = std::make_shared<boost::intrusive_ptr<Proc::IDataVideo>>(std::move(result));
        factory->converterProcess = [shared](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
            frame = std::move(*shared);
        };
    }
};

struct SquarePixelCase {
    std::uint32_t width, height, aspectNum, aspectDen;
    std::uint32_t targetWidth, targetHeight;
};

class SquarePixels : public FakeFrameworkTest, public ::testing::WithParamInterface<SquarePixelCase> {};

TEST_P(SquarePixels, AsksTheResizerForTheSquarePixelSize)
{
    const SquarePixelCase& c = GetParam();
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {c.width, c.height, c.aspectNum, c.aspectDen};
    const QImage image = utils.FrameToImage(MakeFrame(spec));

    const std::vector<Testing::ResizeRequest> requests = factory->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Testing::ResizeRequest& request = requests[0];
    EXPECT_EQ(request.resizeOption, 2);
    EXPECT_EQ(static_cast<int>(request.sizeMode), 4);
    EXPECT_EQ(static_cast<int>(request.customMode), 2);
    EXPECT_EQ(request.target, (Conf::FrameInfo{c.targetWidth, c.targetHeight, 1, 1}));
    EXPECT_EQ(image.size(), QSize(static_cast<int>(c.targetWidth), static_cast<int>(c.targetHeight)));
    const std::vector<Testing::FaultEffectFactory::Call> calls = factory->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].classId, Proc::SettingsResizer::CLASS_ID);
    EXPECT_EQ(calls[1].implName, Proc::ImplNames::DEFAULT);
    EXPECT_TRUE(calls[1].contextEmpty);
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, SquarePixels,
    ::testing::Values(SquarePixelCase{720, 576, 16, 15, 768, 576}, SquarePixelCase{720, 576, 64, 45, 1024, 576},
                      SquarePixelCase{1440, 1080, 4, 3, 1920, 1080}, SquarePixelCase{720, 480, 8, 9, 720, 540},
                      SquarePixelCase{352, 240, 10, 11, 352, 264},
                      // 21 / 2 rounds up to 11, which is odd: 12. Only the enlarged side is made even.
                      SquarePixelCase{7, 5, 3, 2, 12, 5}, SquarePixelCase{7, 5, 1, 3, 7, 16},
                      // Equal terms other than 1:1 still go through the resizer, size unchanged.
                      SquarePixelCase{721, 480, 2, 2, 721, 480}, SquarePixelCase{721, 481, 0, 0, 721, 481},
                      // One zero term has no square-pixel size: treated as equal terms.
                      SquarePixelCase{721, 481, 5, 0, 721, 481}, SquarePixelCase{721, 481, 0, 7, 721, 481}));

TEST_F(FrameToImageTest, SquareFramesNeedNoResizer)
{
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {640, 480, 1, 1};
    const QImage image = utils.FrameToImage(MakeFrame(spec));
    EXPECT_EQ(image.size(), QSize(640, 480));
    EXPECT_EQ(factory->Created(Proc::SettingsResizer::CLASS_ID), 0);
}

TEST_F(FrameToImageTest, ImageTakesTheSizeTheResizerReports)
{
    factory->resizerResult = Conf::FrameInfo{300, 200, 1, 1};
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {720, 576, 16, 15};
    const QImage image = utils.FrameToImage(MakeFrame(spec));
    EXPECT_EQ(image.size(), QSize(300, 200));
}

TEST_F(FrameToImageTest, CallersFrameIsCopiedNeverWrapped)
{
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {5, 3, 1, 1};
    spec.padding = 12;
    const auto frame = MakeFrame(spec);
    QImage image = utils.FrameToImage(frame);

    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(frame->GetRefCount(), 1u) << "the library kept a reference to the caller's frame";
    EXPECT_EQ(frame->Holder().GetRefCount(), 1u) << "the image holds the caller's plane memory";
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.bytesPerLine(), 20);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.constBits()) % 32, 0u);
    for (int row = 0; row < image.height(); ++row) {
        EXPECT_EQ(std::memcmp(image.constScanLine(row), frame->RowAt(row), 20), 0) << "row " << row;
    }
    const std::uint8_t before = frame->RowAt(0)[0];
    image.bits()[0] = static_cast<uchar>(before + 1);
    EXPECT_EQ(frame->RowAt(0)[0], before);
}

TEST_F(FrameToImageTest, NewFrameThatNobodyElseHoldsIsWrapped)
{
    FrameSpec spec;
    spec.format = PIX_FMT_RGB24;
    spec.bytesPerPixel = 3;
    spec.info = {6, 4, 1, 1};
    spec.padding = 14; // a 32-byte stride that Qt keeps as it is
    auto converted = MakeFrame(spec);
    const FaultFrame* raw = converted.get();
    const auto holder = raw->GetPlaneBuffer(0); // the test's observer
    const std::uint8_t* data = raw->RowAt(0);
    ConverterReplacesWith(std::move(converted));

    const ImageUtils utils;
    std::optional<QImage> image = utils.FrameToImage(MakeFrame({}));
    ASSERT_FALSE(image->isNull());
    EXPECT_EQ(image->constBits(), data);
    EXPECT_EQ(image->bytesPerLine(), 32);
    EXPECT_EQ(image->format(), QImage::Format_RGB888);
    // The frame is gone; its memory lives on through the image's one owner of the holder.
    EXPECT_EQ(holder->GetRefCount(), 2u);

    std::optional<QImage> copy = *image;
    EXPECT_EQ(holder->GetRefCount(), 2u);
    image.reset();
    EXPECT_EQ(holder->GetRefCount(), 2u);
    EXPECT_EQ(copy->constBits(), data);
    copy.reset();
    EXPECT_EQ(holder->GetRefCount(), 1u) << "the image's owner was not given back exactly once";
}

TEST_F(FrameToImageTest, UpwardRowsAreCopiedInThePlanesOrder)
{
    FrameSpec spec;
    spec.format = PIX_FMT_GRAY8;
    spec.bytesPerPixel = 1;
    spec.info = {3, 4, 1, 1};
    spec.padding = 5;
    spec.bottomUp = true;
    auto converted = MakeFrame(spec);
    const auto observed = converted;
    ConverterReplacesWith(std::move(converted));

    const ImageUtils utils;
    const QImage image = utils.FrameToImage(MakeFrame({}));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(image.bytesPerLine(), 3);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(std::memcmp(image.constScanLine(row), observed->RowAt(row), 3), 0) << "row " << row;
    }
}

TEST_F(FrameToImageTest, ColorSpaceComesFromTheCallersFrame)
{
    FrameSpec converted;
    converted.colorSpace = {1, 13, 1};
    ConverterReplacesWith(MakeFrame(converted));
    FrameSpec caller;
    caller.colorSpace = {1, 8, 1};

    const ImageUtils utils;
    const QImage image = utils.FrameToImage(MakeFrame(caller));
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgbLinear));
}

TEST_F(FrameToImageTest, PixmapHasTheImagesSizeAndPixels)
{
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {8, 2, 1, 1};
    const auto frame = MakeFrame(spec);
    const QPixmap pixmap = utils.FrameToPixmap(frame);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(8, 2));
    EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_RGB32), utils.FrameToImage(frame));
}

// Failures: what the caller gets, what is logged, and that everything taken is given back (the
// fixture counts every double frame, holder and effect).

TEST_F(FrameToImageTest, NullFrameIsLoggedOnceAndGivesANullImage)
{
    const ImageUtils utils;
    Testing::ErrorLog log;
    EXPECT_TRUE(utils.FrameToImage(nullptr).isNull());
    EXPECT_TRUE(utils.FrameToPixmap(nullptr).isNull());
    const std::vector<std::string> expected = {"Image corrupted.", "Image corrupted."};
    EXPECT_EQ(log.Messages(), expected);
    EXPECT_EQ(log.Files().at(0), "ImageUtils.cpp");
    EXPECT_EQ(factory->LastConverter()->ProcessedCount(), 0);
    EXPECT_EQ(factory->Calls().size(), 1u) << "an effect was made for a null frame";
}

TEST_F(FrameToImageTest, FormatOutsideTheTableThrowsOutOfRangeBeforeAnyResizer)
{
    for (const PixFmt format : {PIX_FMT_YUV420P, static_cast<PixFmt>(27), PIX_FMT_NONE}) {
        FrameSpec spec;
        spec.format = format;
        spec.info = {4, 4, 16, 15};
        ConverterReplacesWith(MakeFrame(spec));
        const ImageUtils utils;
        Testing::ErrorLog log;
        EXPECT_THROW(utils.FrameToImage(MakeFrame({})), std::out_of_range) << format;
        EXPECT_EQ(factory->Created(Proc::SettingsResizer::CLASS_ID), 0);
        EXPECT_TRUE(log.Entries().empty());
    }
}

TEST_F(FrameToImageTest, ConverterErrorsPassThrough)
{
    factory->converterProcess = [](boost::intrusive_ptr<Proc::IDataVideo>&) { throw std::runtime_error("broken"); };
    const ImageUtils utils;
    const auto frame = MakeFrame({});
    EXPECT_THROW(utils.FrameToImage(frame), std::runtime_error);
    EXPECT_EQ(frame->GetRefCount(), 1u);
}

TEST_F(FrameToImageTest, ResizerErrorsPassThroughAtEveryStep)
{
    bool Testing::EffectFaults::*const steps[] = {&Testing::EffectFaults::createResizer,
                                                  &Testing::EffectFaults::resizerSettings,
                                                  &Testing::EffectFaults::resizerProcess};
    const ImageUtils utils;
    FrameSpec spec;
    spec.info = {720, 576, 16, 15};
    const auto frame = MakeFrame(spec);
    for (bool Testing::EffectFaults::*step : steps) {
        factory->faults = {};
        factory->faults.*step = true;
        const int effects = Live().effects;
        const int frames = Live().frames;
        EXPECT_THROW(utils.FrameToImage(frame), std::runtime_error);
        EXPECT_EQ(Live().effects, effects) << "the resizer was not released";
        EXPECT_EQ(Live().frames, frames);
        EXPECT_EQ(frame->GetRefCount(), 1u);
    }
}

TEST_F(FrameToImageTest, ColorSpaceOutsideTheTableThrowsAfterTheEffectsAndGivesThePixelsBack)
{
    FrameSpec spec;
    spec.info = {720, 576, 16, 15};
    spec.colorSpace = {1, 1, 1};
    const auto frame = MakeFrame(spec);
    const ImageUtils utils;
    try {
        utils.FrameToImage(frame);
        FAIL() << "nothing thrown";
    } catch (const boost::wrapexcept<std::invalid_argument>& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Color space not supported\n", 0), 0u);
        const char* const* function = boost::get_error_info<boost::throw_function>(error);
        ASSERT_NE(function, nullptr);
        EXPECT_STREQ(*function, "FindQTColorSpace");
    }
    EXPECT_EQ(factory->LastConverter()->ProcessedCount(), 1);
    EXPECT_EQ(factory->Created(Proc::SettingsResizer::CLASS_ID), 1);
    EXPECT_EQ(frame->GetRefCount(), 1u);
    // The resized frame's image was wrapped, then destroyed: the fixture sees its holder gone.
}

} // namespace
} // namespace Util
} // namespace Ostrind
