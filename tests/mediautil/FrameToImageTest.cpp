// SPDX-License-Identifier: MIT
// FrameToImage and FrameToPixmap against doubles of the converter and the resizer: the square-pixel
// size, the path a frame takes and who owns the pixels. Their failures are rows of the bad-input
// table (tests/hardening).

#include "Fixture.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Terms whose products pass 32 bits, as containers may store them.
INSTANTIATE_TEST_SUITE_P(LargeTerms, SquarePixels,
                         ::testing::Values(SquarePixelCase{720, 576, 10000000, 9999999, 722, 576},
                                           SquarePixelCase{720, 576, 3000000000u, 1000000000u, 2160, 576},
                                           SquarePixelCase{64, 48, 4294967295u, 4294967294u, 66, 48},
                                           SquarePixelCase{720, 576, 2147483648u, 2147483647u, 722, 576},
                                           SquarePixelCase{720, 576, 9999999, 10000000, 720, 578},
                                           SquarePixelCase{64, 48, 4294967294u, 4294967295u, 64, 50}));

// Square-pixel sizes at the edges of what 32 bits and Qt hold. The resizer's frame is kept small:
// only the size asked for matters.
struct SquarePixelLimitCase {
    const char* name;
    PixFmt format;
    Conf::FrameInfo info;
    bool shown;
    std::uint32_t targetWidth;
};

class SquarePixelLimits : public FakeFrameworkTest, public ::testing::WithParamInterface<SquarePixelLimitCase> {};

TEST_P(SquarePixelLimits, SizesPastThemAreLoggedAndNeverResized)
{
    const SquarePixelLimitCase& c = GetParam();
    factory->resizerResult = Conf::FrameInfo{2, 2, 1, 1};
    FrameSpec spec;
    spec.format = c.format;
    spec.bytesPerPixel = Testing::TableBytesPerPixel(c.format);
    spec.info = c.info;
    spec.planeWidth = 1; // the geometry alone is read before the resize
    spec.planeHeight = 1;
    const ImageUtils utils;
    Testing::ErrorLog log;
    const QImage image = utils.FrameToImage(MakeFrame(spec));
    if (c.shown) {
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(log.Entries().empty());
        const std::vector<Testing::ResizeRequest> requests = factory->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target.width, c.targetWidth);
    } else {
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Image corrupted."});
        EXPECT_EQ(log.Files().at(0), "ImageUtils.cpp");
        EXPECT_EQ(factory->Created(Proc::SettingsResizer::CLASS_ID), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, SquarePixelLimits,
    ::testing::Values(SquarePixelLimitCase{"WidthPast32Bits", PIX_FMT_BGR0, {720, 576, 4294967295u, 1}, false, 0},
                      SquarePixelLimitCase{"HeightPast32Bits", PIX_FMT_BGR0, {720, 576, 1, 4294967295u}, false, 0},
                      // 4294967295 is odd; made even it no longer fits.
                      SquarePixelLimitCase{"EvenSidePast32Bits", PIX_FMT_GRAY8, {1, 1, 4294967295u, 1}, false, 0},
                      // Qt holds a row of at most INT_MAX - 31 bits.
                      SquarePixelLimitCase{"WidestRgb32", PIX_FMT_BGR0, {33554431, 1, 2, 1}, true, 67108862},
                      SquarePixelLimitCase{"PastWidestRgb32", PIX_FMT_BGRA, {33554432, 1, 2, 1}, false, 0},
                      SquarePixelLimitCase{"WidestGrayscale8", PIX_FMT_GRAY8, {134217726, 1, 2, 1}, true, 268435452},
                      SquarePixelLimitCase{"PastWidestGrayscale8", PIX_FMT_GRAY8, {134217727, 1, 2, 1}, false, 0},
                      // Qt takes the height as int.
                      SquarePixelLimitCase{"TallerThanInt", PIX_FMT_RGB24, {1, 1073741824, 1, 2}, false, 0},
                      // Equal terms keep the size, which Qt may still refuse.
                      SquarePixelLimitCase{"EqualTermsPastQt", PIX_FMT_RGBA, {4294967295u, 1, 3, 3}, false, 0},
                      SquarePixelLimitCase{"EmptyWithEqualTerms", PIX_FMT_RGB0, {0, 5, 2, 2}, false, 0}),
    [](const ::testing::TestParamInfo<SquarePixelLimitCase>& info) { return std::string(info.param.name); });

// A frame whose plane 0 claims any layout over a few real bytes: Qt reads nothing while it builds
// an image over memory, so the shared path can be tried for sizes no test could allocate.
class ClaimedFrame : public RefCounted<Proc::IDataVideo> {
public:
    ClaimedFrame(PixFmt format, Conf::FrameInfo info, std::int64_t stride)
        : m_format(format), m_info(info), m_stride(stride), m_holder(MakeRefCounted<Testing::CountedHolder>(16))
    {
        ++Live().frames;
    }
    ~ClaimedFrame() override { --Live().frames; }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    PixFmt GetPixelFormat() const override { return m_format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_colorSpace; }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t) override
    {
        return {m_holder->Data(), m_stride, RowBytes(), m_info.height, 0, false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t) const override
    {
        return {m_holder->Data(), m_stride, RowBytes(), m_info.height, 0, false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t) const override { return m_holder; }
    std::size_t GetPlaneCount() const override { return 1; }

private:
    std::uint64_t RowBytes() const { return std::uint64_t{m_info.width} * Testing::TableBytesPerPixel(m_format); }

    const PixFmt m_format;
    const Conf::FrameInfo m_info;
    const Conf::ColorSpace m_colorSpace{Conf::kSrgb};
    const std::int64_t m_stride;
    const boost::intrusive_ptr<Testing::CountedHolder> m_holder;
};

struct QtLimitCase {
    const char* name;
    PixFmt format;
    std::uint32_t width, height;
    std::int64_t stride;
    bool heldByQt5;
    bool heldByQt6;
};

class FramesQtCannotHold : public FrameToImageTest, public ::testing::WithParamInterface<QtLimitCase> {};

TEST_P(FramesQtCannotHold, AreLoggedBeforeTheyAreWrapped)
{
    const QtLimitCase& c = GetParam();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const bool held = c.heldByQt5;
#else
    const bool held = c.heldByQt6;
#endif
    auto converted = MakeRefCounted<ClaimedFrame>(c.format, Conf::FrameInfo{c.width, c.height, 1, 1}, c.stride);
    const auto holder = converted->GetPlaneBuffer(0); // the test's observer; the frame is the converter's
    ConverterReplacesWith(std::move(converted));

    const ImageUtils utils;
    Testing::ErrorLog log;
    const QImage image = utils.FrameToImage(MakeFrame({}));
    if (held) {
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(static_cast<int>(c.width), static_cast<int>(c.height)));
        EXPECT_EQ(static_cast<std::int64_t>(image.bytesPerLine()), c.stride);
        EXPECT_EQ(image.constBits(), static_cast<Testing::CountedHolder*>(holder.get())->Data())
            << "not wrapped in place";
        EXPECT_TRUE(log.Entries().empty());
    } else {
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Image corrupted."});
        // The frame is gone with the call; an owner the image was to take would be left.
        EXPECT_EQ(holder->GetRefCount(), 1u) << "an owner of the plane memory was taken";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FramesQtCannotHold,
    ::testing::Values(
        // A row of at most INT_MAX - 31 bits.
        QtLimitCase{"WidestRgb32", PIX_FMT_BGR0, 67108863, 1, 268435452, true, true},
        QtLimitCase{"PastWidestRgb32", PIX_FMT_BGR0, 67108864, 1, 268435456, false, false},
        QtLimitCase{"WidestRgb888", PIX_FMT_RGB24, 89478484, 1, 268435452, true, true},
        QtLimitCase{"PastWidestRgb888", PIX_FMT_RGB24, 89478485, 1, 268435455, false, false},
        QtLimitCase{"WidestGrayscale8", PIX_FMT_GRAY8, 268435452, 1, 268435452, true, true},
        QtLimitCase{"PastWidestGrayscale8", PIX_FMT_GRAY8, 268435453, 1, 268435453, false, false},
        // Width and height are int: 2^31 would turn negative on the way in.
        QtLimitCase{"TallestColumn", PIX_FMT_BGRA, 1, 2147483647, 4, true, true},
        QtLimitCase{"TallerThanInt", PIX_FMT_BGRA, 1, 2147483648u, 4, false, false},
        QtLimitCase{"WiderThanInt", PIX_FMT_GRAY8, 2147483648u, 1, 2147483648, false, false},
        QtLimitCase{"Empty", PIX_FMT_RGBA, 0, 3, 0, false, false},
        QtLimitCase{"StrideShorterThanARow", PIX_FMT_RGB0, 5, 2, 16, false, false},
        // Qt 5 takes bytes per line as int: 2^31 would turn negative and Qt would pick its own,
        // 2^32 + 20 would become 20. Qt 6 takes qsizetype, with the whole image inside it.
        QtLimitCase{"StrideOf2To31", PIX_FMT_BGR0, 5, 2, std::int64_t{1} << 31, false, true},
        QtLimitCase{"StrideThatWouldWrapToARow", PIX_FMT_BGR0, 5, 2, (std::int64_t{1} << 32) + 20, false, true},
        QtLimitCase{"ImagePastQsizetype", PIX_FMT_BGR0, 5, 4, std::int64_t{1} << 62, false, false}),
    [](const ::testing::TestParamInfo<QtLimitCase>& info) { return std::string(info.param.name); });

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

// The path each kind of converter result takes: only a new frame over memory of its own that
// nobody else holds is wrapped; whatever lies in the caller's memory is copied, so that writing
// into the image never changes the caller's frame.
TEST_F(FrameToImageTest, OnlyMemoryOfItsOwnThatNobodyElseHoldsIsWrapped)
{
    using Result = std::function<boost::intrusive_ptr<Proc::IDataVideo>(const boost::intrusive_ptr<FaultFrame>&)>;
    struct Case {
        const char* name;
        Result result;
        bool wrapped;
        QSize size;
    };
    FrameSpec spec;
    spec.info = {8, 4, 1, 1};
    boost::intrusive_ptr<Proc::IDataVideo> keptByConverter;
    const std::vector<Case> cases = {
        {"the caller's frame itself", [](const auto& callers) { return callers; }, false, {8, 4}},
        {"a new frame nobody else holds", [&spec](const auto&) { return MakeFrame(spec); }, true, {8, 4}},
        {"a view of the caller's whole plane",
         [](const auto& callers) {
             return MakeRefCounted<Testing::ViewFrame>(callers, Conf::FrameInfo(8, 4, 1, 1), 0, 0);
         },
         false,
         {8, 4}},
        {"a view of a crop inside the caller's plane",
         [](const auto& callers) {
             return MakeRefCounted<Testing::ViewFrame>(callers, Conf::FrameInfo(4, 2, 1, 1), 1, 8);
         },
         false,
         {4, 2}},
        {"a new frame the converter keeps too",
         [&spec, &keptByConverter](const auto&) {
             keptByConverter = MakeFrame(spec);
             return keptByConverter;
         },
         false,
         {8, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto callers = MakeFrame(spec);
        std::vector<std::uint8_t> callersBytes(callers->RowAt(0), callers->RowAt(0) + 8 * 4 * 4);
        // The result's plane, which stays readable through the image or the frames that hold it.
        Proc::Details::PlaneTemplate<1> plane(nullptr, 0, 0, 0, 0, false);
        factory->converterProcess = [&](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
            frame = c.result(callers);
            plane = static_cast<const Proc::IDataVideo&>(*frame).GetPlane(0);
        };
        const ImageUtils utils;
        QImage image = utils.FrameToImage(callers);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(image.constBits() == plane.data, c.wrapped);
        for (int row = 0; row < image.height(); ++row) {
            EXPECT_EQ(std::memcmp(image.constScanLine(row), plane.data + row * plane.stride, plane.rowBytes), 0)
                << "row " << row;
        }
        keptByConverter.reset();
        std::memset(image.bits(), 0x99, static_cast<std::size_t>(image.sizeInBytes()));
        EXPECT_TRUE(std::equal(callersBytes.begin(), callersBytes.end(), callers->RowAt(0)))
            << "writing into the image changed the caller's frame";
    }
}

// A frame handed over (an rvalue handle) that nobody else holds is wrapped even where the
// converter leaves it as it is; one that another handle still holds is copied as the caller's.
TEST_F(FrameToImageTest, HandedOverFrameThatNobodyElseHoldsIsWrapped)
{
    struct Case {
        const char* name;
        bool keepAnotherHandle;
        bool wrapped;
    };
    const Case cases[] = {
        {"given up", false, true},
        {"still held elsewhere", true, false},
    };
    FrameSpec spec;
    spec.info = {8, 4, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::intrusive_ptr<FaultFrame> frame = MakeFrame(spec);
        const auto holder = frame->GetPlaneBuffer(0); // the test's observer
        const std::uint8_t* data = frame->RowAt(0);
        std::vector<std::uint8_t> bytes(data, data + 8 * 4 * 4);
        const boost::intrusive_ptr<FaultFrame> other = c.keepAnotherHandle ? frame : nullptr;
        boost::intrusive_ptr<Proc::IDataVideo> given(std::move(frame));

        const ImageUtils utils;
        std::optional<QImage> image = utils.FrameToImage(std::move(given));
        EXPECT_FALSE(given) << "the handed-over handle was left with the caller";
        ASSERT_FALSE(image->isNull());
        EXPECT_EQ(image->constBits() == data, c.wrapped);
        EXPECT_EQ(std::memcmp(image->constBits(), bytes.data(), bytes.size()), 0);
        EXPECT_EQ(holder->GetRefCount(), c.wrapped ? 2u : (c.keepAnotherHandle ? 2u : 1u));
        if (other) {
            EXPECT_EQ(other->GetRefCount(), 1u) << "the library kept a reference to the frame";
            std::memset(image->bits(), 0x99, static_cast<std::size_t>(image->sizeInBytes()));
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), other->RowAt(0)))
                << "writing into the image changed a frame another handle holds";
        }
        image.reset();
        EXPECT_EQ(holder->GetRefCount(), c.keepAnotherHandle ? 2u : 1u) << "the plane memory's owner leaked";
    }
}

// The image may write into what the hand-over wraps, so it wraps the writable plane, through
// which frames over shared buffers copy them first.
TEST_F(FrameToImageTest, HandedOverFrameIsWrappedThroughItsWritablePlane)
{
    FrameSpec spec;
    spec.info = {8, 4, 1, 1};
    spec.faults.getPlaneWritable = true;
    const ImageUtils utils;
    EXPECT_THROW(utils.FrameToImage(MakeFrame(spec)), Testing::InjectedFault);
    const auto held = MakeFrame(spec);
    EXPECT_FALSE(utils.FrameToImage(held).isNull()) << "the caller's frame is only read";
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
    converted.colorSpace = Conf::kSrgb;
    ConverterReplacesWith(MakeFrame(converted));
    FrameSpec caller;
    caller.colorSpace = Conf::kSrgbLinear;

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

} // namespace
} // namespace Util
} // namespace Ostrind
