// SPDX-License-Identifier: MIT
// WrapVideoFrame's ownership: Qt's mapped memory in place, kept mapped while the frame or a plane
// holder lives, never written through; Qt 6's rotation and mirroring as a display matrix.

#include "MultimediaSupport.h"

#include <MediaUtil/VideoFrameUtils.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Rotation.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

using namespace MultimediaTest;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

// Checks WrapVideoFrame and VideoFrameToImage on a small NV12 frame with predictable bytes, so
// that Qt's memory can be told from a copy by address and by value. MakeNv12 builds the frame;
// Wrap and Show hide the differing Qt 5 and Qt 6 signatures from the tests. The ownership tests
// rely on copies of a QVideoFrame sharing one buffer and its mapped state. The orientation cases
// are built for Qt 6 only.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// An NV12 frame whose every byte is its offset in the plane, modulo 251.
QVideoFrame MakeNv12()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVideoFrame frame(QVideoFrameFormat(QSize(kWidth, kHeight), QVideoFrameFormat::Format_NV12));
#else
    QVideoFrame frame(Qt5Bytes(QVideoFrame::Format_NV12, kWidth, kHeight), QSize(kWidth, kHeight), kWidth,
                      QVideoFrame::Format_NV12);
#endif
    EXPECT_TRUE(frame.map(kWriteOnly));
    for (int p = 0; p < frame.planeCount(); ++p) {
        // NV12 keeps interleaved chroma at half height: 24 rows here, at the luma's stride.
        const int rows = p == 0 ? kHeight : kHeight / 2;
        for (int i = 0; i < rows * frame.bytesPerLine(p); ++i) {
            // 251 shares no factor with a 64-byte stride, so rows differ: row 4 starts at 256 %
            // 251 = 5.
            frame.bits(p)[i] = static_cast<std::uint8_t>(i % 251);
        }
    }
    frame.unmap();
    return frame;
}

FramePtr Wrap(const QVideoFrame& frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return Ostrind::Util::WrapVideoFrame(frame);
#else
    return Ostrind::Util::WrapVideoFrame(frame, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()));
#endif
}

QImage Show(const QVideoFrame& frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return Ostrind::Util::VideoFrameToImage(frame);
#else
    return Ostrind::Util::VideoFrameToImage(frame, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()));
#endif
}

TEST(WrapVideoFrame, ReadsQtsMappedPlanesInPlaceAndUnmapsWithItsLastOwner)
{
    QVideoFrame frame = MakeNv12();
    // Mapped once only to learn the addresses, which the wrapper's own mapping is then compared
    // with.
    ASSERT_TRUE(frame.map(kReadOnly));
    const std::uint8_t* luma = frame.bits(0);
    const std::uint8_t* chroma = frame.bits(1);
    frame.unmap();
    ASSERT_FALSE(frame.isMapped());

    FramePtr wrapped = Wrap(frame);
    // Const on purpose: the non-const GetPlane hands out writable memory, which must not be Qt's.
    const Ostrind::Proc::IDataVideo& view = *wrapped;
    EXPECT_EQ(view.GetPlane(0).data, luma);
    EXPECT_EQ(view.GetPlane(1).data, chroma);
    EXPECT_EQ(view.GetPlane(0).stride, kWidth);
    // The frame keeps Qt's frame mapped, the caller's copy included: they share one mapping.
    EXPECT_TRUE(frame.isMapped());

    // A plane holder alone keeps the memory mapped, after the frame and the caller's QVideoFrame.
    const QVideoFrame probe = frame;
    boost::intrusive_ptr<Ostrind::IRefCountable> holder = view.GetPlaneBuffer(0);
    // Owners go one at a time. The probe shares the buffer and reports its state, but holds no
    // mapping itself.
    frame = QVideoFrame();
    wrapped.reset();
    EXPECT_TRUE(probe.isMapped());
    // Row 10, column 3: byte 643, so 643 % 251 = 141 must still be readable.
    EXPECT_EQ(luma[kWidth * 10 + 3], (kWidth * 10 + 3) % 251);
    holder.reset();
    EXPECT_FALSE(probe.isMapped());
}

TEST(WrapVideoFrame, WritingToTheFrameNeverReachesQtsMemory)
{
    const QVideoFrame frame = MakeNv12();
    const FramePtr wrapped = Wrap(frame);
    Ostrind::Proc::Details::PlaneTemplate<0> plane = wrapped->GetPlane(0);
    // MakeNv12 left 0 here, so 200 shows which memory took the write.
    plane.data[0] = 200;
    EXPECT_EQ(static_cast<const Ostrind::Proc::IDataVideo&>(*wrapped).GetPlane(0).data[0], 200);

    // map() is not const, so a copy sharing the same buffer is mapped instead.
    QVideoFrame copy = frame;
    ASSERT_TRUE(copy.map(kReadOnly));
    EXPECT_EQ(copy.bits(0)[0], 0);
    EXPECT_NE(static_cast<const std::uint8_t*>(plane.data), copy.bits(0));
    copy.unmap();
}

TEST(WrapVideoFrame, RefusesAFrameWithoutPixelsByTypeAndGivesANullImage)
{
    try {
        Wrap(QVideoFrame());
        ADD_FAILURE() << "WrapVideoFrame took a frame without pixels";
    } catch (const std::invalid_argument& error) {
        // Another exception type would escape this handler and fail the test.
        EXPECT_THAT(error.what(), testing::HasSubstr("Format_Invalid"));
    }
    EXPECT_TRUE(Show(QVideoFrame()).isNull());
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
struct Turn {
    QVideoFrame::RotationAngle angle;
    bool mirrored;
    Ostrind::Av::Orientation orientation;
};

class QtOrientation : public testing::TestWithParam<Turn> {};

TEST_P(QtOrientation, TravelsAsTheDisplayMatrixOfThatTurn)
{
    QVideoFrame frame = MakeNv12();
    frame.setRotationAngle(GetParam().angle);
    frame.setMirrored(GetParam().mirrored);
    // The wrapped frame dies at the end of this statement; the facts must stand without it.
    const std::optional<Ostrind::Av::FrameFacts> facts = Ostrind::Av::GetFrameFacts(*Wrap(frame));
    ASSERT_TRUE(facts.has_value());
    if (GetParam().orientation == Ostrind::Av::Orientation{}) {
        EXPECT_FALSE(facts->displayMatrix.has_value());
        // Without a matrix there is nothing to decode, and the optional below must not be
        // dereferenced empty.
        return;
    }
    ASSERT_TRUE(facts->displayMatrix.has_value());
    EXPECT_EQ(Ostrind::Av::OrientationFromDisplayMatrix(*facts->displayMatrix), GetParam().orientation);
}

// Mirroring must leave the angle as Qt gave it: Rotation90 mirrored comes back as {90, true}, not
// {270, true}.
INSTANTIATE_TEST_SUITE_P(
    AllEight, QtOrientation,
    testing::Values(Turn{QVideoFrame::Rotation0, false, {0, false}}, Turn{QVideoFrame::Rotation90, false, {90, false}},
                    Turn{QVideoFrame::Rotation180, false, {180, false}},
                    Turn{QVideoFrame::Rotation270, false, {270, false}}, Turn{QVideoFrame::Rotation0, true, {0, true}},
                    Turn{QVideoFrame::Rotation90, true, {90, true}}, Turn{QVideoFrame::Rotation180, true, {180, true}},
                    Turn{QVideoFrame::Rotation270, true, {270, true}}));
#endif

} // namespace
