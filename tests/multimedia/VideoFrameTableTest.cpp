// SPDX-License-Identifier: MIT
// Hand-made QVideoFrames of every pixel format Qt offers, under every colour tag it has, against
// the video layer's own picture of the same pixels in FFmpeg's layout of the same name: the
// bridge must read Qt's planes and tags as what they are.

#include "ImageMatchers.h"
#include "MultimediaSupport.h"

#include <MediaUtil/ImageUtils.h>
#include <MediaUtil/VideoFrameUtils.h>
#include <Ostrind/Av/Display.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Av/Rotation.h>
#include <Ostrind/Conf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace MultimediaTest;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
namespace Conf = Ostrind::Conf;
using Ostrind::Av::Orientation;

// av_frame_free takes the address of a pointer, drops the frame's reference to its buffers and
// sets that pointer to null. Here it nulls the by-value parameter, which is enough because
// unique_ptr never uses the pointer again after calling its deleter.
struct AvFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

// A picture with a different value at nearly every sample of every plane, opaque where it has
// alpha, so that a swapped plane or component shows.
AvFramePtr MakePicture(const char* layout, int width, int height)
{
    AvFramePtr frame(av_frame_alloc());
    // Format, width and height must be set before av_frame_get_buffer, which sizes the planes from
    // them. An unknown layout name gives AV_PIX_FMT_NONE and ends in the throw below, before any
    // buffer is asked for.
    frame->format = av_get_pix_fmt(layout);
    frame->width = width;
    frame->height = height;
    if (frame->format == AV_PIX_FMT_NONE || av_frame_get_buffer(frame.get(), 32) < 0) {
        throw std::runtime_error(std::string("no FFmpeg frame in ") + layout);
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    int lineBytes[4] = {};
    // Bytes of real samples in a row of each plane, without the padding that the 32-byte alignment
    // may add to linesize. For yuv420p at width 64 this gives 64, 32, 32 and 0. Rows are stepped
    // by linesize but filled by lineBytes.
    av_image_fill_linesizes(lineBytes, static_cast<AVPixelFormat>(frame->format), width);
    // The depth of the first component decides for the whole picture whether samples are written
    // as bytes or as 16-bit words. 5- and 6-bit packed RGB therefore takes the byte branch, where
    // each pixel is simply two patterned bytes.
    const int depth = descriptor->comp[0].depth;
    for (int p = 0; p < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format)); ++p) {
        // Only planes 1 and 2 can hold subsampled chroma; plane 3 is alpha at full height. The row
        // count rounds up, so 48 luma rows at shift 1 give 24 chroma rows and 5 would give 3.
        const int shift = p == 1 || p == 2 ? descriptor->log2_chroma_h : 0;
        const int rows = (height + (1 << shift) - 1) >> shift;
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p];
            if (depth > 8) {
                for (int x = 0; x < lineBytes[p] / 2; ++x) {
                    // The sample is kept inside its depth, then moved to where the layout holds it
                    // in the 16-bit word. In p010le (10 bits, shift 6) x=1, y=1, p=1 gives 37 + 11
                    // + 300 = 348, shifted to 22272 or 0x5700, stored low byte first as 00 57. The
                    // byte order is fixed here, so layouts deeper than 8 bits must be the "le"
                    // ones.
                    const int value = ((x * 37 + y * 11 + p * 300) % (1 << depth)) << descriptor->comp[0].shift;
                    row[2 * x] = static_cast<std::uint8_t>(value & 0xff);
                    row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
                }
            } else {
                for (int x = 0; x < lineBytes[p]; ++x) {
                    // Stays within 16 to 239 because the sum is taken modulo 224 before 16 is
                    // added. For x=10, y=2, p=1 the sum is 70 + 10 + 41 = 121, so the byte is 137.
                    row[x] = static_cast<std::uint8_t>(16 + (x * 7 + y * 5 + p * 41) % 224);
                }
            }
            // Runs after the pattern is written, because in packed layouts alpha shares the plane
            // with colour and must overwrite it. In bgra the step is 4 and the offset 3, so every
            // fourth byte becomes 0xff; in yuva444p alpha is plane 3 with step 1, so the whole row
            // does. Layouts without the alpha flag, such as bgr0, keep the pattern in their
            // padding byte.
            if ((descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 && descriptor->nb_components == 4 &&
                descriptor->comp[3].plane == p && descriptor->comp[3].depth == 8) {
                for (int x = 0; x < width; ++x) {
                    row[x * descriptor->comp[3].step + descriptor->comp[3].offset] = 0xff;
                }
            }
        }
    }
    return frame;
}

// What the video layer is told of the reference picture.
struct Expected {
    // The rows of the case tables fill this struct by position, so the order of the fields
    // matters: primaries, transfer, matrix, range, peak. Fields left out at the end of a row keep
    // the defaults given here.
    int primaries = Conf::Primaries::BT709;
    int transfer = Conf::Transfer::BT709;
    int matrix = Conf::Matrix::BT709;
    AVColorRange range = AVCOL_RANGE_MPEG;
    // Empty means that no peak is passed on, which is what a row expects when Qt's figure is unset
    // or unusable. It is then up to the video layer to choose.
    std::optional<double> peak;
    Orientation orientation;
    AVRational aspect{1, 1};
};

// Builds the picture the bridge is measured against: tags the FFmpeg frame as expected, wraps it,
// renders it with the expected peak and orientation, and turns the result into a QImage. Qt's
// frame plays no part in it, so a wrong reading of Qt's planes or tags cannot cancel itself out.
QImage Reference(const AVFrame& picture, const Expected& expected)
{
    // The clone refers to the same pixel buffers but has its own properties, so the tags below
    // leave the caller's picture as it was.
    AvFramePtr tagged(av_frame_clone(&picture));
    // The Conf numbers are cast straight to FFmpeg's enums. This holds only while both sides
    // number their colour values alike.
    tagged->color_primaries = static_cast<AVColorPrimaries>(expected.primaries);
    tagged->color_trc = static_cast<AVColorTransferCharacteristic>(expected.transfer);
    tagged->colorspace = static_cast<AVColorSpace>(expected.matrix);
    tagged->color_range = expected.range;
    tagged->sample_aspect_ratio = expected.aspect;
    Ostrind::Av::PictureOptions options;
    options.display.hdrPeak = expected.peak;
    options.orientation = expected.orientation;
    const FramePtr frame = Ostrind::Av::WrapFrame(*tagged);
    // The layer's last step, in the frame's own layout where a QImage holds it as it is: colours
    // made as the frame is coded, then turned.
    const Ostrind::PixFmt format = frame->GetPixelFormat();
    // These five layouts are rendered to themselves; the others go to the BGR0 and BGRA pair. A
    // bgra picture thus stays bgra, while argb, rgb565le and nv12 are converted. The list has to
    // match what the bridge does for its own images, or the pixel comparison would measure two
    // different conversions.
    const bool kept = format == Ostrind::PIX_FMT_RGB24 || format == Ostrind::PIX_FMT_RGBA ||
                      format == Ostrind::PIX_FMT_RGB0 || format == Ostrind::PIX_FMT_BGR0 ||
                      format == Ostrind::PIX_FMT_BGRA;
    const Ostrind::Av::RenderFormat rendered =
        kept ? Ostrind::Av::RenderFormat{format, format}
             : Ostrind::Av::RenderFormat{Ostrind::PIX_FMT_BGR0, Ostrind::PIX_FMT_BGRA};
    return Ostrind::Util::ImageUtils().FrameToImage(Ostrind::Av::Render(frame, rendered, options));
}

bool IsRgb(const char* layout)
{
    // An unknown name leads to a null descriptor and so to false. The name itself must not be
    // null: the test calls this only after the refused formats, which have no layout, have
    // returned.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(av_get_pix_fmt(layout));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

QImage QtOwnImage(const QVideoFrame& frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return frame.toImage();
#else
    return frame.image();
#endif
}

// Qt's own image of an opaque RGB frame agrees with the bridge's: the table's byte orders are
// Qt's, not only the test's.
void ExpectQtAgrees(const QVideoFrame& frame, const QImage& ours, const char* layout)
{
    // Y'CbCr frames are skipped, as is any frame Qt makes no image of, so this check adds to the
    // comparison with the reference and does not replace it. The ASSERT macros below leave this
    // function only; the calling test goes on, already marked as failed.
    const QImage qt = QtOwnImage(frame);
    if (qt.isNull() || !IsRgb(layout)) {
        return;
    }
    ASSERT_EQ(qt.size(), ours.size());
    // Qt widens some 5- and 6-bit components to 8 bits by a shift, libswscale by bit replication:
    // less than one 5-bit step apart.
    const int tolerance = av_pix_fmt_desc_get(av_get_pix_fmt(layout))->comp[0].depth < 8 ? 7 : 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = qt.pixel(x, y);
            const QRgb b = ours.pixel(x, y);
            // The largest difference among red, green and blue. Alpha is not compared.
            const int worst =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            ASSERT_LE(worst, tolerance) << "at (" << x << ", " << y << ") of " << layout << ": Qt " << std::hex << a
                                        << ", ours " << b;
        }
    }
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

using Fmt = QVideoFrameFormat;
using QtFormats = QVideoFrameFormat;

// One row of the table: how Qt's frame is made and tagged, and what must come out. The first three
// fields are given by position in the plain rows, and the rest default to a 64x48 frame tagged
// BT.709 limited, unturned.
struct Case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    QtFormat format;
    // FFmpeg's name of the memory Qt's planes hold; nullptr for a format the bridge refuses.
    const char* layout;
    Layout planes = Layout::AsMapped;
    int width = 64;
    int height = 48;
    Fmt::ColorSpace space = Fmt::ColorSpace_BT709;
    Fmt::ColorTransfer transfer = Fmt::ColorTransfer_BT709;
    Fmt::ColorRange range = Fmt::ColorRange_Video;
    // Zero means not set: MakeQtFrame then leaves the format's luminance alone, so the bridge sees
    // whatever Qt answers by itself.
    float peak = 0;
    QVideoFrame::RotationAngle rotation = QVideoFrame::Rotation0;
    bool mirrored = false;
    Expected expected = {};
    // The size of the finished image, not of the stored frame. It differs from width and height
    // when a quarter turn swaps the sides.
    QSize size = QSize(64, 48);
};

constexpr int kBT601 = Conf::Matrix::SMPTE170M;
constexpr int kUnset = Conf::Primaries::Unspecified;
constexpr int kBT709 = Conf::Primaries::BT709;
constexpr int kBT2020 = Conf::Primaries::BT2020;
constexpr int kBT2020Ncl = Conf::Matrix::BT2020NCL;

// A 64x48 row with its own colour tags. What Qt is told and what the layer should be told are
// passed separately, so each row spells out the mapping instead of computing it with the code
// under test.
Case Tagged(const char* name, QtFormat format, const char* layout, Fmt::ColorSpace space, Fmt::ColorTransfer transfer,
            Fmt::ColorRange range, float peak, const Expected& expected)
{
    Case test{name, format, layout};
    test.space = space;
    test.transfer = transfer;
    test.range = range;
    test.peak = peak;
    test.expected = expected;
    return test;
}

// Untagged at `size`: expected as tagged BT.709 primaries and transfer, `matrix`, limited range.
Case Unset(const char* name, QtFormat format, const char* layout, QSize size, int matrix)
{
    Case test = Tagged(name, format, layout, Fmt::ColorSpace_Undefined, Fmt::ColorTransfer_Unknown,
                       Fmt::ColorRange_Unknown, 0, {kBT709, Conf::Transfer::BT709, matrix, AVCOL_RANGE_MPEG});
    // Width and height set the stored frame and size the expected image. The matrix depends on the
    // number of lines, so these rows cannot keep the 48-line default.
    test.width = size.width();
    test.height = size.height();
    test.size = size;
    return test;
}

Case Turned(const char* name, QtFormat format, const char* layout, QVideoFrame::RotationAngle rotation, bool mirrored,
            Orientation orientation)
{
    Case test{name, format, layout};
    test.rotation = rotation;
    test.mirrored = mirrored;
    test.expected.orientation = orientation;
    // A turn by 90 or 270 degrees leaves 90 after the modulo and swaps the sides, so 64x48 is
    // expected as 48x64. Turns by 0 and 180 keep the size, and mirroring never changes it.
    if (orientation.clockwise % 180 != 0) {
        test.size = test.size.transposed();
    }
    return test;
}

std::vector<Case> OwnRows()
{
    // Qt 6 names its 8-bit RGB formats by the order of bytes in memory, as FFmpeg does, so
    // ARGB8888 pairs with argb. A row with nullptr expects a refusal. RGB rows need no matrix or
    // range of their own, since the test replaces both.
    return {
        {"argb8888", Fmt::Format_ARGB8888, "argb"},
        {"argb8888_premultiplied", Fmt::Format_ARGB8888_Premultiplied, nullptr},
        {"xrgb8888", Fmt::Format_XRGB8888, "0rgb"},
        {"bgra8888", Fmt::Format_BGRA8888, "bgra"},
        {"bgra8888_premultiplied", Fmt::Format_BGRA8888_Premultiplied, nullptr},
        {"bgrx8888", Fmt::Format_BGRX8888, "bgr0"},
        {"abgr8888", Fmt::Format_ABGR8888, "abgr"},
        {"xbgr8888", Fmt::Format_XBGR8888, "0bgr"},
        {"rgba8888", Fmt::Format_RGBA8888, "rgba"},
        {"rgbx8888", Fmt::Format_RGBX8888, "rgb0"},
        // GStreamer's AYUV (VP9 with alpha), copied into the framework's yuva444p.
        {"ayuv", Fmt::Format_AYUV, "yuva444p", Layout::PackedAyuv},
        {"ayuv_premultiplied", Fmt::Format_AYUV_Premultiplied, nullptr},
        {"p010", Fmt::Format_P010, "p010le"},
        {"p016", Fmt::Format_P016, "p016le"},
        {"sampler_external_oes", Fmt::Format_SamplerExternalOES, nullptr},
        {"sampler_rect", Fmt::Format_SamplerRect, nullptr},
        {"yuv420p10", Fmt::Format_YUV420P10, "yuv420p10le"},
        // Colour tags.
        Tagged("bt601_limited", Fmt::Format_NV12, "nv12", Fmt::ColorSpace_BT601, Fmt::ColorTransfer_BT601,
               Fmt::ColorRange_Video, 0, {kUnset, Conf::Transfer::SMPTE170M, kBT601, AVCOL_RANGE_MPEG}),
        Tagged("bt601_full", Fmt::Format_NV12, "nv12", Fmt::ColorSpace_BT601, Fmt::ColorTransfer_BT601,
               Fmt::ColorRange_Full, 0, {kUnset, Conf::Transfer::SMPTE170M, kBT601, AVCOL_RANGE_JPEG}),
        Tagged("bt709_full", Fmt::Format_YUV420P, "yuv420p", Fmt::ColorSpace_BT709, Fmt::ColorTransfer_BT709,
               Fmt::ColorRange_Full, 0, {kBT709, Conf::Transfer::BT709, Conf::Matrix::BT709, AVCOL_RANGE_JPEG}),
        Tagged("bt2020_limited", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_BT709,
               Fmt::ColorRange_Video, 0, {kBT2020, Conf::Transfer::BT709, kBT2020Ncl, AVCOL_RANGE_MPEG}),
        Tagged("bt2020_full", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_BT709,
               Fmt::ColorRange_Full, 0, {kBT2020, Conf::Transfer::BT709, kBT2020Ncl, AVCOL_RANGE_JPEG}),
        Tagged("pq_1000", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_ST2084,
               Fmt::ColorRange_Video, 1000, {kBT2020, Conf::Transfer::PQ, kBT2020Ncl, AVCOL_RANGE_MPEG, 1000.0}),
        Tagged("pq_4000", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_ST2084,
               Fmt::ColorRange_Video, 4000, {kBT2020, Conf::Transfer::PQ, kBT2020Ncl, AVCOL_RANGE_MPEG, 4000.0}),
        // Qt answers 10000 for a PQ peak nobody set: the layer's own default is used instead.
        Tagged("pq_peak_unset", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_ST2084,
               Fmt::ColorRange_Video, 0, {kBT2020, Conf::Transfer::PQ, kBT2020Ncl, AVCOL_RANGE_MPEG}),
        // Qt 6.4's FFmpeg backend reports 1e7 for a 1000 cd/m² stream: above PQ's 10000, unknown.
        Tagged("pq_peak_beyond_pq", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_ST2084,
               Fmt::ColorRange_Video, 1e7F, {kBT2020, Conf::Transfer::PQ, kBT2020Ncl, AVCOL_RANGE_MPEG}),
        Tagged("hlg_600", Fmt::Format_P010, "p010le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_STD_B67,
               Fmt::ColorRange_Video, 600, {kBT2020, Conf::Transfer::HLG, kBT2020Ncl, AVCOL_RANGE_MPEG, 600.0}),
        Tagged("hlg_peak_unset", Fmt::Format_P016, "p016le", Fmt::ColorSpace_BT2020, Fmt::ColorTransfer_STD_B67,
               Fmt::ColorRange_Video, 0, {kBT2020, Conf::Transfer::HLG, kBT2020Ncl, AVCOL_RANGE_MPEG}),
        Tagged("adobe_rgb_is_jpeg", Fmt::Format_NV12, "nv12", Fmt::ColorSpace_AdobeRgb, Fmt::ColorTransfer_Unknown,
               Fmt::ColorRange_Unknown, 0, {kUnset, Conf::Transfer::Unspecified, kBT601, AVCOL_RANGE_JPEG}),
        // Nothing said: BT.601 up to 576 lines, BT.709 above, limited range, as players settle it.
        Unset("unset_sd_is_bt601", Fmt::Format_NV12, "nv12", QSize(720, 576), kBT601),
        Unset("unset_hd_is_bt709", Fmt::Format_YUV420P, "yuv420p", QSize(1280, 720), Conf::Matrix::BT709),
        // Turned upright: mirrored first, then rotated clockwise.
        Turned("rotated_90", Fmt::Format_NV12, "nv12", QVideoFrame::Rotation90, false, {90, false}),
        Turned("rotated_180", Fmt::Format_NV12, "nv12", QVideoFrame::Rotation180, false, {180, false}),
        Turned("rotated_270", Fmt::Format_BGRA8888, "bgra", QVideoFrame::Rotation270, false, {270, false}),
        Turned("mirrored", Fmt::Format_NV12, "nv12", QVideoFrame::Rotation0, true, {0, true}),
        Turned("mirrored_rotated_90", Fmt::Format_YUV420P, "yuv420p", QVideoFrame::Rotation90, true, {90, true}),
    };
}

QVideoFrame MakeQtFrame(const Case& test, const AVFrame* picture, bool& filled)
{
    // The colour tags belong to the format and are set before the frame is built from it; rotation
    // and mirroring are set on the frame itself.
    Fmt format(QSize(test.width, test.height), test.format);
    format.setColorSpace(test.space);
    format.setColorTransfer(test.transfer);
    format.setColorRange(test.range);
    if (test.peak > 0) {
        format.setMaxLuminance(test.peak);
    }
    QVideoFrame frame(format);
    frame.setRotationAngle(test.rotation);
    frame.setMirrored(test.mirrored);
    // Stays false when there is no picture to copy, when Qt will not map the frame, or when
    // FillQtPlanes reports failure. The test reads false as "the bridge must refuse this frame".
    filled = false;
    if (picture != nullptr && frame.map(kWriteOnly)) {
        filled = FillQtPlanes(frame, *picture, test.planes);
        // Ends the write mapping before the frame is handed on, as the bridge has to map it again
        // for reading.
        frame.unmap();
    }
    return frame;
}

#else

using Sf = QVideoSurfaceFormat;
using QtFormats = QVideoFrame;

// The counterpart for Qt 5, where range is part of the colour space and there are no fields for
// transfer, peak or rotation. Colour space, pixel aspect and scan line direction travel in a
// QVideoSurfaceFormat beside the frame, so MakeQtFrame leaves them out and the test sets them on
// the surface.
struct Case {
    const char* name;
    QtFormat format;
    const char* layout;
    Layout planes = Layout::AsMapped;
    int width = 64;
    int height = 48;
    Sf::YCbCrColorSpace space = Sf::YCbCr_BT709;
    QSize aspect = QSize(1, 1);
    Sf::Direction direction = Sf::TopToBottom;
    Expected expected = {};
    // The size of the finished image, after the pixel aspect has been applied.
    QSize size = QSize(64, 48);
};

constexpr int kBT601 = Conf::Matrix::SMPTE170M;
constexpr int kUnset = Conf::Primaries::Unspecified;
// Qt 5's colour space settles the matrix and range here, so primaries and transfer stay
// unspecified. The one kUnset constant serves for both, as the standard's code for "unspecified"
// is the same number in each list.
constexpr Expected kBT601Limited{kUnset, kUnset, kBT601, AVCOL_RANGE_MPEG};
constexpr Expected kBT709Limited{kUnset, kUnset, Conf::Matrix::BT709, AVCOL_RANGE_MPEG};

Case Surface(const char* name, QtFormat format, const char* layout, Sf::YCbCrColorSpace space, const Expected& expected)
{
    Case test{name, format, layout};
    test.space = space;
    test.expected = expected;
    return test;
}

Case Sized(Case test, QSize size)
{
    // Works on its own copy and returns it, so it can wrap Surface inside a table row. It sets the
    // stored and the expected size alike; a row that is also stretched must correct size
    // afterwards, as PalWide does.
    test.width = size.width();
    test.height = size.height();
    test.size = size;
    return test;
}

// 16:15 PAL shown in square pixels.
Case PalWide()
{
    Case test = Sized(Surface("pal_16_15", QVideoFrame::Format_YUV420P, "yuv420p", Sf::YCbCr_BT601, kBT601Limited),
                      QSize(720, 576));
    // 720 stored columns at 16:15 make 720 * 16 / 15 = 768 square pixels, and the 576 lines stay.
    // This overrides the 720 that Sized put into the expected size.
    test.aspect = QSize(16, 15);
    test.expected.aspect = AVRational{16, 15};
    test.size = QSize(768, 576);
    return test;
}

// Rows stored bottom up are shown top up.
Case BottomUp()
{
    Case test = Surface("bottom_to_top", QVideoFrame::Format_RGB32, "bgr0", Sf::YCbCr_Undefined,
                        {kUnset, kUnset, kUnset, AVCOL_RANGE_UNSPECIFIED});
    test.direction = Sf::BottomToTop;
    // Mirroring and then turning by 180 degrees is a plain vertical flip. In the 64x48 frame the
    // pixel at (0, 0) goes to (63, 0) by the mirror and to (0, 47) by the turn: same column, last
    // row.
    test.expected.orientation = Orientation{180, true};
    return test;
}

std::vector<Case> OwnRows()
{
    using F = QVideoFrame;
    // Qt 5 names its 32-bit formats by the value of the word, high byte first, while FFmpeg names
    // bytes in memory. On a little-endian machine ARGB32 therefore lies as B, G, R, A and pairs
    // with bgra, and BGRA32 pairs with argb. The 24-bit formats are named by bytes in both, so
    // rgb24 stays rgb24.
    return {
        {"argb32", F::Format_ARGB32, "bgra"},
        {"argb32_premultiplied", F::Format_ARGB32_Premultiplied, nullptr},
        {"rgb32", F::Format_RGB32, "bgr0"},
        {"rgb24", F::Format_RGB24, "rgb24"},
        {"rgb565", F::Format_RGB565, "rgb565le"},
        {"rgb555", F::Format_RGB555, "rgb555le"},
        {"argb8565_premultiplied", F::Format_ARGB8565_Premultiplied, nullptr},
        {"bgra32", F::Format_BGRA32, "argb"},
        {"bgra32_premultiplied", F::Format_BGRA32_Premultiplied, nullptr},
        {"bgr32", F::Format_BGR32, "0rgb"},
        {"bgr24", F::Format_BGR24, "bgr24"},
        {"bgr565", F::Format_BGR565, "bgr565le"},
        {"bgr555", F::Format_BGR555, "bgr555le"},
        {"bgra5658_premultiplied", F::Format_BGRA5658_Premultiplied, nullptr},
        {"ayuv444", F::Format_AYUV444, "yuva444p", Layout::PackedAyuv},
        {"ayuv444_premultiplied", F::Format_AYUV444_Premultiplied, nullptr},
        {"yuv444", F::Format_YUV444, nullptr},
        {"camera_raw", F::Format_CameraRaw, nullptr},
        {"adobe_dng", F::Format_AdobeDng, nullptr},
        {"abgr32", F::Format_ABGR32, "rgba"},
        // The surface's colour space and pixel aspect.
        Surface("bt601", F::Format_NV12, "nv12", Sf::YCbCr_BT601, kBT601Limited),
        Surface("xvycc601", F::Format_YUV420P, "yuv420p", Sf::YCbCr_xvYCC601, kBT601Limited),
        Surface("xvycc709", F::Format_YUV420P, "yuv420p", Sf::YCbCr_xvYCC709, kBT709Limited),
        Surface("jpeg_full_range", F::Format_YUV420P, "yuv420p", Sf::YCbCr_JPEG,
                {kUnset, kUnset, kBT601, AVCOL_RANGE_JPEG}),
        // Nothing said: BT.601 up to 576 lines, BT.709 above, limited range, as players settle it.
        Sized(Surface("unset_sd_is_bt601", F::Format_NV12, "nv12", Sf::YCbCr_Undefined,
                      {Conf::Primaries::BT709, Conf::Transfer::BT709, kBT601, AVCOL_RANGE_MPEG}),
              QSize(720, 576)),
        Sized(Surface("unset_hd_is_bt709", F::Format_YUV420P, "yuv420p", Sf::YCbCr_Undefined,
                      {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709, AVCOL_RANGE_MPEG}),
              QSize(1280, 720)),
        PalWide(),
        BottomUp(),
    };
}

QVideoFrame MakeQtFrame(const Case& test, const AVFrame* picture, bool& filled)
{
    int lineBytes[4] = {};
    // A refused format has no layout, yet the frame still needs a line length to be built. Four
    // bytes a pixel serve for that, 256 at width 64; no picture is ever copied into such a frame.
    const char* layout = test.layout != nullptr ? test.layout : "bgra";
    av_image_fill_linesizes(lineBytes, av_get_pix_fmt(layout), test.width);
    // The layout named in the row is planar, so its first plane has one byte a pixel, 64 here. The
    // packed frame holds all four components together and needs 4 * 64 = 256.
    if (test.planes == Layout::PackedAyuv) {
        lineBytes[0] = 4 * test.width;
    }
    QVideoFrame frame(Qt5Bytes(test.format, lineBytes[0], test.height), QSize(test.width, test.height), lineBytes[0],
                      test.format);
    filled = false;
    if (picture != nullptr && frame.map(kWriteOnly)) {
        filled = FillQtPlanes(frame, *picture, test.planes);
        frame.unmap();
    }
    return frame;
}

#endif

// The Y'CbCr formats (and Jpeg) that both Qt versions offer under the same names, then each
// version's own.
const std::vector<Case>& Cases()
{
    using F = QtFormats;
    // Built once, on the first call, and never deleted, so the rows and the references handed out
    // stay valid until the process ends, whatever the order of destruction at exit.
    static const auto* cases = [] {
        // A Layout is given where Qt's chroma is arranged differently from the FFmpeg layout named
        // beside it; it tells FillQtPlanes how to place the planes. Rows without one are copied as
        // mapped.
        auto* rows = new std::vector<Case>{
            {"yuv420p", F::Format_YUV420P, "yuv420p"},
            {"yuv422p", F::Format_YUV422P, "yuv422p"},
            {"yv12", F::Format_YV12, "yuv420p", Layout::SwapChroma},
            {"uyvy", F::Format_UYVY, "uyvy422"},
            {"yuyv", F::Format_YUYV, "yuyv422"},
            {"nv12", F::Format_NV12, "nv12"},
            {"nv21", F::Format_NV21, "nv21"},
            {"imc1", F::Format_IMC1, "yuv420p", Layout::SwapChroma},
            {"imc2", F::Format_IMC2, "yuv420p", Layout::VThenU},
            {"imc3", F::Format_IMC3, "yuv420p"},
            {"imc4", F::Format_IMC4, "yuv420p", Layout::UThenV},
            {"y8", F::Format_Y8, "gray"},
            {"y16", F::Format_Y16, "gray16le"},
            {"jpeg", F::Format_Jpeg, nullptr},
        };
        const std::vector<Case> own = OwnRows();
        rows->insert(rows->end(), own.begin(), own.end());
        return rows;
    }();
    return *cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing test would print the row as raw bytes.
void PrintTo(const Case& test, std::ostream* out)
{
    *out << test.name;
}

class VideoFrameTable : public testing::TestWithParam<Case> {};

// Makes one picture in FFmpeg's layout, copies it into a Qt frame, and sends the two down separate
// paths: the Qt frame through the bridge, the picture through Reference. Both must end in the same
// pixels.
TEST_P(VideoFrameTable, ShowsWhatTheVideoLayerShowsForTheSamePixels)
{
    const Case& test = GetParam();
    const AvFramePtr picture = test.layout != nullptr ? MakePicture(test.layout, test.width, test.height) : nullptr;
    bool filled = false;
    const QVideoFrame frame = MakeQtFrame(test, picture.get(), filled);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QImage image = Ostrind::Util::VideoFrameToImage(frame);
    // Kept as a lambda so that the call happens inside the try block below, where its exception is
    // expected.
    const auto wrap = [&] { return Ostrind::Util::WrapVideoFrame(frame); };
#else
    Sf surface(QSize(test.width, test.height), test.format);
    surface.setYCbCrColorSpace(test.space);
    surface.setPixelAspectRatio(test.aspect);
    surface.setScanLineDirection(test.direction);
    const QImage image = Ostrind::Util::VideoFrameToImage(frame, surface);
    const auto wrap = [&] { return Ostrind::Util::WrapVideoFrame(frame, surface); };
#endif
    if (!filled) {
        // Refused by name; also what Qt 6.4 makes itself of YUV422P and YUV420P10, whose planes
        // it allocates too small for the frame's size.
        EXPECT_TRUE(image.isNull());
        // The two entry points refuse in different ways: VideoFrameToImage returns a null image,
        // while WrapVideoFrame throws invalid_argument with the format's name in its text. An
        // exception of another type leaves the test body and fails the test.
        try {
            wrap();
            ADD_FAILURE() << "WrapVideoFrame took it";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr("Format_"));
        }
        return;
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), test.size);
    Expected expected = test.expected;
    // RGB samples need no matrix and use the full range, whatever colour space the row tagged them
    // with. The layout cannot be null here, as a frame is filled only from a picture.
    if (IsRgb(test.layout)) {
        expected.matrix = Conf::Matrix::Identity;
        expected.range = AVCOL_RANGE_JPEG;
    }
    EXPECT_TRUE(Ostrind::Tests::SamePixels(image, Reference(*picture, expected)));
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // Qt's image is compared pixel by pixel at equal size, so turned and stretched rows are left
    // out. Equal num and den mean square pixels.
    if (test.expected.orientation == Orientation{} && test.expected.aspect.num == test.expected.aspect.den) {
        ExpectQtAgrees(frame, image, test.layout);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndTag, VideoFrameTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
