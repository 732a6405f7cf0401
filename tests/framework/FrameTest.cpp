// SPDX-License-Identifier: MIT
#include <Ostrind/Framework.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

using namespace Ostrind;
using Proc::IDataVideo;
using testing::HasSubstr;

// Checks the frames that the built-in factory creates. The parameterised layout suite compares
// each plane's geometry with a hand-written table and then writes over all of the plane memory,
// the plain tests cover metadata, index checks and buffer lifetime, and the error suite checks
// which sizes and formats are refused. NewFrame feeds nearly all of them and gives each frame this
// colour space.
constexpr Conf::ColorSpace kSrgb{Conf::Primaries::BT709, Conf::Transfer::SRGB, Conf::Matrix::Identity};

// Uses square pixels (1:1), so a case varies only in format and size. Whatever the factory throws
// passes through, which the error suite relies on.
boost::intrusive_ptr<IDataVideo> NewFrame(PixFmt format, std::uint32_t width, std::uint32_t height)
{
    return Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(kSrgb, format,
                                                                            Conf::FrameInfo(width, height, 1, 1));
}

// Expected size of one plane without row padding. The width is in bytes, not samples, so 33
// samples of 16 bits give 66.
struct PlaneSize {
    std::uint64_t rowBytes;
    std::uint64_t rows;
};

// The length of planes is itself an expectation: it must equal the frame's plane count.
struct LayoutCase {
    PixFmt format;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<PlaneSize> planes;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c)
{
    return out << GetPixFmtName(c.format) << " " << c.width << "x" << c.height;
}

class FrameLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(FrameLayoutTest, PlanesHaveTheFormatsGeometryAlignedAndApart)
{
    const LayoutCase& c = GetParam();
    const auto frame = NewFrame(c.format, c.width, c.height);
    // Fatal on purpose: with a wrong count, the loops below would ask for planes the frame lacks
    // or leave some untested.
    ASSERT_EQ(frame->GetPlaneCount(), c.planes.size());
    for (std::size_t i = 0; i < c.planes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "plane " << i);
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(i);
        EXPECT_EQ(plane.rowBytes, c.planes[i].rowBytes);
        EXPECT_EQ(plane.rows, c.planes[i].rows);
        // Rows are padded up to the next multiple of 64 bytes: 33 gives (33 + 63) / 64 * 64 = 64,
        // 66 gives 128, and 64 stays 64.
        EXPECT_EQ(plane.stride, static_cast<std::int64_t>((plane.rowBytes + 63) / 64 * 64));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plane.data) % 64, 0U);
        EXPECT_GE(plane.capacity, static_cast<std::uint64_t>(plane.stride) * plane.rows);
        EXPECT_FALSE(plane.clearPadding);
        // The const reference selects the read-only overload, which must describe the same memory
        // as the writable one.
        const Proc::Details::PlaneTemplate<1> readOnly = static_cast<const IDataVideo&>(*frame).GetPlane(i);
        EXPECT_EQ(readOnly.data, plane.data);
        EXPECT_EQ(readOnly.stride, plane.stride);
    }
    // Every plane filled to its capacity with its own value: planes that overlap, or memory
    // shorter than the planes, show as a clobbered byte (or as a report under AddressSanitizer).
    for (std::size_t i = 0; i < c.planes.size(); ++i) {
        const auto plane = frame->GetPlane(i);
        std::memset(plane.data, static_cast<int>(i + 1), static_cast<std::size_t>(plane.capacity));
    }
    // Checking has to wait until every plane is filled. Compared right after its own fill, plane 0
    // would look intact even if filling plane 1 later overwrote it.
    for (std::size_t i = 0; i < c.planes.size(); ++i) {
        const auto plane = frame->GetPlane(i);
        const std::vector<std::uint8_t> expected(static_cast<std::size_t>(plane.capacity),
                                                 static_cast<std::uint8_t>(i + 1));
        EXPECT_EQ(std::memcmp(plane.data, expected.data(), expected.size()), 0) << "plane " << i << " overwritten";
    }
}

// Odd sizes show that partial chroma samples and bytes round up. At 33x17, YUV420P chroma is 17x9
// and YUV410P chroma 9x5; NV12 interleaves 17 pairs into 34 bytes; YUYV422 stores 17 pairs of 4
// bytes, 68 in all; MONOBLACK packs 33 bits into 5 bytes. PAL8 adds its palette as a second plane
// of 256 * 4 = 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, FrameLayoutTest,
    testing::Values(LayoutCase{PIX_FMT_YUV420P, 33, 17, {{33, 17}, {17, 9}, {17, 9}}},
                    LayoutCase{PIX_FMT_YUV420P, 1, 1, {{1, 1}, {1, 1}, {1, 1}}},
                    LayoutCase{PIX_FMT_YUV420P, 64, 2, {{64, 2}, {32, 1}, {32, 1}}},
                    LayoutCase{PIX_FMT_YUV422P, 33, 17, {{33, 17}, {17, 17}, {17, 17}}},
                    LayoutCase{PIX_FMT_YUV410P, 33, 17, {{33, 17}, {9, 5}, {9, 5}}},
                    LayoutCase{PIX_FMT_YUV440P, 33, 17, {{33, 17}, {33, 9}, {33, 9}}},
                    LayoutCase{PIX_FMT_YUVA420P, 33, 17, {{33, 17}, {17, 9}, {17, 9}, {33, 17}}},
                    LayoutCase{PIX_FMT_YUV444P16LE, 33, 17, {{66, 17}, {66, 17}, {66, 17}}},
                    LayoutCase{PIX_FMT_NV12, 33, 17, {{33, 17}, {34, 9}}},
                    LayoutCase{PIX_FMT_NV21, 2, 2, {{2, 2}, {2, 1}}},
                    LayoutCase{PIX_FMT_P010LE, 33, 17, {{66, 17}, {68, 9}}},
                    LayoutCase{PIX_FMT_GBRP, 33, 17, {{33, 17}, {33, 17}, {33, 17}}},
                    LayoutCase{PIX_FMT_YUYV422, 33, 17, {{68, 17}}}, LayoutCase{PIX_FMT_RGB24, 33, 17, {{99, 17}}},
                    LayoutCase{PIX_FMT_RGBA, 33, 17, {{132, 17}}}, LayoutCase{PIX_FMT_RGBA, 64, 2, {{256, 2}}},
                    LayoutCase{PIX_FMT_BGR0, 1, 1, {{4, 1}}}, LayoutCase{PIX_FMT_GRAY8, 33, 17, {{33, 17}}},
                    LayoutCase{PIX_FMT_RGB565LE, 33, 1, {{66, 1}}}, LayoutCase{PIX_FMT_RGBA64LE, 3, 2, {{24, 2}}},
                    LayoutCase{PIX_FMT_MONOBLACK, 33, 17, {{5, 17}}}, LayoutCase{PIX_FMT_MONOWHITE, 8, 1, {{1, 1}}},
                    LayoutCase{PIX_FMT_RGB4, 33, 1, {{17, 1}}},
                    LayoutCase{PIX_FMT_PAL8, 33, 17, {{33, 17}, {1024, 1}}}));

TEST(FrameTest, KeepsGeometryFormatAndColourSpaceAsGiven)
{
    // Differs from NewFrame's colour space and 1:1 ratio, so a factory that ignored its arguments
    // would be noticed.
    const Conf::ColorSpace colorSpace{Conf::Primaries::BT2020, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL};
    const Conf::FrameInfo info(720, 576, 16, 15);
    const auto frame =
        Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(colorSpace, PIX_FMT_YUV422P, info);
    EXPECT_EQ(frame->GetFrameInfo(), info);
    EXPECT_EQ(frame->GetPixelFormat(), PIX_FMT_YUV422P);
    EXPECT_EQ(frame->GetColorSpace(), colorSpace);
    // Callers wrap a frame's memory only when they hold its one owner.
    EXPECT_EQ(frame->GetRefCount(), 1U);
}

TEST(FrameTest, PlaneIndexPastTheLastThrowsOutOfRange)
{
    const auto frame = NewFrame(PIX_FMT_NV12, 4, 4);
    const IDataVideo& readOnly = *frame;
    // NV12 has planes 0 and 1, so 2 is the first bad index. The largest value catches a bounds
    // check that adds to the index and wraps.
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}, std::numeric_limits<std::size_t>::max()}) {
        EXPECT_THROW(frame->GetPlane(index), std::out_of_range) << index;
        EXPECT_THROW(readOnly.GetPlane(index), std::out_of_range) << index;
        EXPECT_THROW(readOnly.GetPlaneBuffer(index), std::out_of_range) << index;
    }
}

TEST(FrameTest, HolderKeepsPlaneMemoryAfterTheFrameIsGone)
{
    auto frame = NewFrame(PIX_FMT_YUV420P, 16, 8);
    const auto plane = frame->GetPlane(2);
    std::memset(plane.data, 0x5a, static_cast<std::size_t>(plane.capacity));

    boost::intrusive_ptr<IRefCountable> holder = frame->GetPlaneBuffer(2);
    ASSERT_TRUE(holder);
    // Later counts are compared with this one, so the test does not fix how many references the
    // frame itself holds.
    const std::uint32_t withFrame = holder->GetRefCount();
    EXPECT_GE(withFrame, 2U); // the frame and this handle
    {
        // Lives only in this inner scope: the count rises by one here and must fall back at the
        // closing brace.
        const auto second = frame->GetPlaneBuffer(2);
        EXPECT_EQ(holder->GetRefCount(), withFrame + 1);
    }
    EXPECT_EQ(holder->GetRefCount(), withFrame);

    // Drops the frame's only owner. The plane view is a bare pointer and owns nothing, so from
    // here on the holder alone keeps the memory alive.
    frame.reset();
    EXPECT_EQ(holder->GetRefCount(), 1U);
    // Still readable and writable: AddressSanitizer reports a use after free otherwise.
    const std::vector<std::uint8_t> expected(static_cast<std::size_t>(plane.capacity), 0x5a);
    EXPECT_EQ(std::memcmp(plane.data, expected.data(), expected.size()), 0);
    plane.data[0] = 1;
}

struct FactoryErrorCase {
    const char* what;
    PixFmt format;
    std::uint32_t width;
    std::uint32_t height;
    const char* message;
    // A size past memory, thrown as FrameTooLargeError.
    bool tooLarge = false;
};

std::ostream& operator<<(std::ostream& out, const FactoryErrorCase& c)
{
    return out << c.what;
}

class FrameFactoryErrorTest : public testing::TestWithParam<FactoryErrorCase> {};

TEST_P(FrameFactoryErrorTest, ThrowsInvalidArgumentNamingTheValue)
{
    const FactoryErrorCase& c = GetParam();
    try {
        // Another exception type is not caught here and reaches GoogleTest, which reports it as a
        // failure.
        NewFrame(c.format, c.width, c.height);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.message));
        // Checked in both directions: a size past memory must have the derived type, and a zero
        // width or a bad format must not.
        EXPECT_EQ(dynamic_cast<const Proc::FrameTooLargeError*>(&error) != nullptr, c.tooLarge);
    }
}

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// RGBA64LE takes 8 bytes a pixel, so the largest frame needs about 2^67 bytes and overflows 64
// bits. GRAY8 at the same size needs just under 2^64, which a 64-bit product still holds, so an
// overflow check alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFactoryErrorTest,
    testing::Values(FactoryErrorCase{"zero width", PIX_FMT_RGBA, 0, 10, "Frame width must not be 0"},
                    FactoryErrorCase{"zero height", PIX_FMT_RGBA, 10, 0, "Frame height must not be 0"},
                    FactoryErrorCase{"unknown format", static_cast<PixFmt>(9999), 4, 4, "Unknown pixel format 9999"},
                    FactoryErrorCase{"no format", PIX_FMT_NONE, 4, 4, "Unknown pixel format -1"},
                    FactoryErrorCase{"hardware format", PIX_FMT_VAAPI, 4, 4, "Pixel format vaapi is a hardware format"},
                    FactoryErrorCase{"overflowing packed", PIX_FMT_RGBA64LE, kMax, kMax, "4294967295 x 4294967295",
                                     true},
                    FactoryErrorCase{"overflowing planar", PIX_FMT_YUV444P16LE, kMax, kMax, "yuv444p16le", true},
                    FactoryErrorCase{"past the address space", PIX_FMT_GRAY8, kMax, kMax, "does not fit", true}));

} // namespace
