// SPDX-License-Identifier: MIT
#include "AvTestSupport.h"
#include "TestVideo.h"

#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace Conf = Ostrind::Conf;

using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;
using Ostrind::Av::ToAvPixelFormat;
using Ostrind::Av::ToPixFmt;
using Ostrind::Av::WrapFrame;
using testing::HasSubstr;

// A frame of FFmpeg's own, its planes allocated by libavutil and filled with a pattern.
AvTest::AvFramePtr MakeAvFrame(AVPixelFormat format, int width, int height)
{
    AvTest::AvFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // av_frame_get_buffer reads the format and size from the frame, so they have to be set first.
    // The alignment of 0 leaves the choice to libavutil, so linesize can be larger than the bytes
    // a row needs.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        throw std::runtime_error("av_frame_get_buffer");
    }
    // Fills whole buffers, padding after the rows included. Neighbouring bytes differ by 7 modulo
    // 256, so a shifted or swapped read shows up: byte 40 of buffer 1 is 40 * 7 + 1 = 281, stored
    // as 25.
    for (int p = 0; p < AV_NUM_DATA_POINTERS && frame->buf[p] != nullptr; ++p) {
        for (std::size_t i = 0; i < frame->buf[p]->size; ++i) {
            frame->buf[p]->data[i] = static_cast<std::uint8_t>(i * 7 + p);
        }
    }
    return frame;
}

// The bytes of every row of every plane.
std::vector<std::uint8_t> PlaneBytes(const Ostrind::Proc::IDataVideo& frame)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t p = 0; p < frame.GetPlaneCount(); ++p) {
        // The const reference selects the read-only GetPlane, which gives PlaneTemplate<1>. The
        // one for writing, PlaneTemplate<0>, can move the frame to copied buffers, as
        // WritablePlanesCopyBuffersOthersHold checks.
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            const std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            // Appends only rowBytes of each line and leaves out the padding up to the stride, so
            // the bytes of two frames can be compared even when their strides differ. Planes
            // follow each other tightly packed, in plane order.
            bytes.insert(bytes.end(), line, line + plane.rowBytes);
        }
    }
    return bytes;
}

// The frame through the framework's converter into BGRA, its bytes.
std::vector<std::uint8_t> ConvertToBgra(FramePtr frame)
{
    const Ostrind::Proc::SettingsPixelFormatConverter settings({Ostrind::PIX_FMT_BGRA}, true);
    const boost::intrusive_ptr<Ostrind::IEffect> converter =
        Ostrind::Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
            Ostrind::Proc::SettingsPixelFormatConverter::CLASS_ID, Ostrind::Proc::ImplNames::DEFAULT, {});
    converter->SetSettings(settings);
    // frame is a by-value parameter, so whatever pointer Process leaves in it, the caller's own
    // pointer still refers to the wrapped frame. FrameOutlivesItsAvFrameAndDecoder relies on this
    // to convert the same frame twice.
    converter->Process(frame);
    return PlaneBytes(*frame);
}

// Fixture for tests that decode a real file. GoogleTest builds a new one for each test, so each
// has its own directory and its file names start again at 0.
class DecodedVideo : public ::testing::Test {
protected:
    QString Write(const PreviewTest::VideoRecipe& recipe)
    {
        const QString path = m_dir.filePath(QString::number(m_count++));
        const std::string failure = PreviewTest::WriteTestVideo(path, recipe);
        if (!failure.empty()) {
            // Records a failure but does not stop the test: the fatal ASSERT macros need a
            // function returning void. The path is returned all the same, and the caller goes on
            // to a file that may be missing or incomplete.
            ADD_FAILURE() << failure;
        }
        return path;
    }

private:
    // Removed with its contents when the fixture is destroyed, which is after the test body and
    // the decoders local to it.
    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(DecodedVideo, PlanesAreTheDecodersOwnBuffers)
{
    PreviewTest::VideoRecipe recipe;
    recipe.primaries = Conf::Primaries::BT709;
    recipe.transfer = Conf::Transfer::BT709;
    recipe.matrix = Conf::Matrix::BT709;
    AvTest::Decoder decoder(Write(recipe));
    // decoded stays alive to the end of the test, since its data pointers and line sizes are what
    // the wrapped planes are compared with.
    const AvTest::AvFramePtr decoded = decoder.Next();
    ASSERT_TRUE(decoded);
    const FramePtr frame = WrapFrame(*decoded);
    // Planes are read through a const reference. A writable GetPlane would copy here, because
    // decoded and the decoder's side still share the buffers, and the pointer comparison below
    // would fail.
    const Ostrind::Proc::IDataVideo& view = *frame;
    ASSERT_EQ(view.GetPlaneCount(), 3u);
    // 4:2:0 halves the chroma planes both ways: a 64 x 48 picture has 64 bytes by 48 rows of luma
    // and 32 bytes by 24 rows for each chroma plane.
    const std::uint64_t rowBytes[] = {64, 32, 32};
    const std::uint64_t rows[] = {48, 24, 24};
    for (std::size_t p = 0; p < 3; ++p) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = view.GetPlane(p);
        // Equal addresses, not merely equal bytes, show that wrapping copied no pixels.
        EXPECT_EQ(plane.data, decoded->data[p]) << "plane " << p;
        EXPECT_EQ(plane.stride, decoded->linesize[p]) << "plane " << p;
        EXPECT_EQ(plane.rowBytes, rowBytes[p]) << "plane " << p;
        EXPECT_EQ(plane.rows, rows[p]) << "plane " << p;
    }
    EXPECT_EQ(view.GetPixelFormat(), Ostrind::PIX_FMT_YUV420P);
    EXPECT_EQ(view.GetFrameInfo(), Ostrind::Conf::FrameInfo(64, 48, 1, 1));
    EXPECT_EQ(view.GetColorSpace(),
              (Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709}));
    // Valid planes are 0 to 2, so 3 is the first index past the end.
    EXPECT_THROW(view.GetPlane(3), std::out_of_range);
    EXPECT_THROW(view.GetPlaneBuffer(3), std::out_of_range);
}

// Under AddressSanitizer a read of freed decoder memory fails the test.
TEST_F(DecodedVideo, FrameOutlivesItsAvFrameAndDecoder)
{
    PreviewTest::VideoRecipe recipe;
    recipe.codec = "mpeg4";
    recipe.container = "mp4";
    // With B-frames the decoder keeps reference pictures and gives frames out in another order
    // than it decodes them, so its buffers are in use on both sides while the test holds all the
    // frames.
    recipe.maxBFrames = 2;
    recipe.frames = 8;
    std::vector<FramePtr> frames;
    std::vector<std::vector<std::uint8_t>> expected;
    {
        auto decoder = std::make_unique<AvTest::Decoder>(Write(recipe));
        while (AvTest::AvFramePtr decoded = decoder->Next()) {
            frames.push_back(WrapFrame(*decoded));
            // The reference bytes are taken while the decoder is still alive. The same conversion
            // after its end must give the same result, so a buffer reused for a later picture
            // would show as a difference.
            expected.push_back(ConvertToBgra(frames.back()));
        }
        // The AVFrames are gone with each loop, the decoder and its buffer pool now.
    }
    // All 8 frames of the recipe must have come out. Without this an empty decode would leave the
    // loop below with nothing to compare, and the test would pass.
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(ConvertToBgra(frames[i]), expected[i]) << "frame " << i;
    }
}

TEST(WrapFrame, PlaneHolderOutlivesTheFrame)
{
    AvTest::AvFramePtr decoded = MakeAvFrame(AV_PIX_FMT_NV12, 32, 16);
    FramePtr frame = WrapFrame(*decoded);
    // A copy of the pixels made before anything is released; it is the reference for what the
    // holder must keep alive.
    const std::vector<std::uint8_t> bytes = PlaneBytes(*frame);
    const boost::intrusive_ptr<Ostrind::IRefCountable> holder = frame->GetPlaneBuffer(1);
    // Read-only access keeps this view on the buffer that holder refers to. The writable form
    // would copy, since decoded still shares the buffers, and the view could then point at memory
    // that holder does not own.
    const Ostrind::Proc::Details::PlaneTemplate<1> chroma =
        static_cast<const Ostrind::Proc::IDataVideo&>(*frame).GetPlane(1);
    // From here on holder is the only reference the test keeps to the pixels; the plane view is
    // bare pointers and sizes and owns nothing.
    decoded.reset();
    frame.reset();
    // Skips the luma in the packed bytes, 32 * 16 = 512. What is left is the interleaved chroma,
    // 32 bytes by 8 rows = 256 bytes, so row 2 starts at byte 64.
    const std::vector<std::uint8_t> chromaBytes(bytes.begin() + 32 * 16, bytes.end());
    for (std::uint64_t row = 0; row < chroma.rows; ++row) {
        EXPECT_EQ(std::memcmp(chroma.data + static_cast<std::int64_t>(row) * chroma.stride,
                              chromaBytes.data() + row * chroma.rowBytes, chroma.rowBytes),
                  0)
            << "row " << row;
    }
}

// Writing through a wrapped frame never reaches buffers someone else (a decoder) still reads.
TEST(WrapFrame, WritablePlanesCopyBuffersOthersHold)
{
    AvTest::AvFramePtr decoded = MakeAvFrame(AV_PIX_FMT_YUV420P, 16, 8);
    const std::uint8_t first = decoded->data[0][0];
    FramePtr frame = WrapFrame(*decoded);
    // frame is not const, so this is the writable plane. Both decoded and frame hold the buffers
    // at this point, which is what forces the copy.
    const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(0);
    EXPECT_NE(plane.data, decoded->data[0]);
    plane.data[0] = static_cast<std::uint8_t>(first + 1);
    EXPECT_EQ(decoded->data[0][0], first);
    // The pattern makes the first byte 0, so 1 is written and read back. The sum here is an int
    // and does not wrap: with a first byte of 255 it would be 256 against a stored 0.
    EXPECT_EQ(static_cast<const Ostrind::Proc::IDataVideo&>(*frame).GetPlane(0).data[0], first + 1);
    // The other planes came along, unchanged.
    EXPECT_EQ(std::memcmp(static_cast<const Ostrind::Proc::IDataVideo&>(*frame).GetPlane(1).data, decoded->data[1], 8),
              0);

    // Alone with its buffers, the frame writes them in place.
    AvTest::AvFramePtr only = MakeAvFrame(AV_PIX_FMT_YUV420P, 16, 8);
    // Only the address is kept, for comparison; it holds no reference to the buffer.
    const std::uint8_t* original = only->data[0];
    FramePtr alone = WrapFrame(*only);
    // Must come before GetPlane: while only still held its references, the buffers would count as
    // shared and be copied.
    only.reset();
    EXPECT_EQ(alone->GetPlane(0).data, original);
}

TEST(WrapFrame, SampleAspectRatioBecomesPixelAspect)
{
    struct Case {
        AVRational sar;
        std::uint32_t num;
        std::uint32_t den;
    };
    // 0/1 is FFmpeg's value for an unknown ratio and gives square pixels, as do the negative ratio
    // and the zero denominator. Valid ratios are reduced: 32/30 divides by 2 to 16/15, while 64/45
    // is already in lowest terms.
    const Case cases[] = {
        {{0, 1}, 1, 1},  {{1, 1}, 1, 1}, {{16, 15}, 16, 15}, {{32, 30}, 16, 15}, {{64, 45}, 64, 45},
        {{-4, 3}, 1, 1}, {{4, 0}, 1, 1}, {{8, 9}, 8, 9},     {{1, 2}, 1, 2},
    };
    for (const Case& c : cases) {
        AvTest::AvFramePtr decoded = MakeAvFrame(AV_PIX_FMT_YUV420P, 720, 576);
        decoded->sample_aspect_ratio = c.sar;
        const FramePtr frame = WrapFrame(*decoded);
        EXPECT_EQ(frame->GetFrameInfo(), Ostrind::Conf::FrameInfo(720, 576, c.num, c.den))
            << c.sar.num << "/" << c.sar.den;
    }
}

TEST(WrapFrame, TagsAndRangeTravelWithTheFrame)
{
    struct Case {
        AVPixelFormat format;
        AVColorRange range;
        bool fullRange;
        bool rangeTagged;
    };
    // The YUVJ formats mean full range by themselves, so they count as tagged even when
    // color_range is unspecified. Plain YUV420P without a range is reported as not full, with
    // rangeTagged false to tell it apart from a real limited-range tag.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, false, true},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, true, true},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, false, false},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, true, true},
        {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, true, true},
        {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, false, true},
    };
    for (const Case& c : cases) {
        AvTest::AvFramePtr decoded = MakeAvFrame(c.format, 8, 8);
        decoded->color_range = c.range;
        decoded->color_primaries = AVCOL_PRI_BT2020;
        decoded->color_trc = AVCOL_TRC_SMPTE2084;
        decoded->colorspace = AVCOL_SPC_BT2020_NCL;
        const FramePtr frame = WrapFrame(*decoded);
        const std::string label = std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.range);
        EXPECT_EQ(frame->GetPixelFormat(), ToPixFmt(c.format)) << label;
        EXPECT_EQ(frame->GetColorSpace(),
                  (Conf::ColorSpace{Conf::Primaries::BT2020, Conf::Transfer::PQ, Conf::Matrix::BT2020NCL}))
            << label;
        const std::optional<Ostrind::Av::FrameFacts> facts = Ostrind::Av::GetFrameFacts(*frame);
        ASSERT_TRUE(facts) << label;
        EXPECT_EQ(facts->fullRange, c.fullRange) << label;
        EXPECT_EQ(facts->rangeTagged, c.rangeTagged) << label;
        // The PQ transfer tag alone must not produce HDR figures: no side data was attached, so
        // these stay empty.
        EXPECT_FALSE(facts->hdr.masteringMaxLuminance) << label;
        EXPECT_FALSE(facts->hdr.maxContentLight) << label;
        EXPECT_FALSE(facts->displayMatrix) << label;
    }
    // Unspecified tags stay unspecified: the caller decides what they mean.
    AvTest::AvFramePtr untagged = MakeAvFrame(AV_PIX_FMT_YUV420P, 8, 8);
    EXPECT_EQ(WrapFrame(*untagged)->GetColorSpace(),
              (Conf::ColorSpace{Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Unspecified}));
}

TEST(WrapFrame, HdrMetadataAndDisplayMatrixFromSideData)
{
    AvTest::AvFramePtr decoded = MakeAvFrame(AV_PIX_FMT_YUV420P10LE, 16, 16);
    AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_create_side_data(decoded.get());
    ASSERT_NE(mastering, nullptr);
    // The two luminance values count only with this flag set; the last part of the test leaves it
    // at 0.
    mastering->has_luminance = 1;
    mastering->max_luminance = AVRational{10000000, 10000}; // 1000 cd/m²
    mastering->min_luminance = AVRational{50, 10000};
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(decoded.get());
    ASSERT_NE(light, nullptr);
    light->MaxCLL = 1200;
    light->MaxFALL = 0; // not known
    AVFrameSideData* matrixData =
        av_frame_new_side_data(decoded.get(), AV_FRAME_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9);
    ASSERT_NE(matrixData, nullptr);
    std::array<std::int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), 90);
    // Side data is a plain byte buffer, so the nine 32-bit values, 36 bytes, are copied in rather
    // than assigned.
    std::memcpy(matrixData->data, matrix.data(), sizeof matrix);

    FramePtr frame = WrapFrame(*decoded);
    // Released before the facts are read, so they have to come from what the wrapped frame itself
    // keeps, not from the caller's AVFrame.
    decoded.reset();
    const std::optional<Ostrind::Av::FrameFacts> facts = Ostrind::Av::GetFrameFacts(*frame);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->hdr.masteringMaxLuminance, 1000.0);
    // 50 / 10000 rounds to the same double as the literal 0.005, so exact comparison works here.
    EXPECT_EQ(facts->hdr.masteringMinLuminance, 0.005);
    EXPECT_EQ(facts->hdr.maxContentLight, 1200.0);
    EXPECT_FALSE(facts->hdr.maxFrameAverageLight);
    EXPECT_EQ(facts->displayMatrix, matrix);

    // Mastering metadata without luminance says nothing about the peak.
    AvTest::AvFramePtr primariesOnly = MakeAvFrame(AV_PIX_FMT_YUV420P10LE, 16, 16);
    // The structure is present, but has_luminance stays 0, so its luminance fields must not be
    // taken for a peak of zero.
    av_mastering_display_metadata_create_side_data(primariesOnly.get())->has_primaries = 1;
    EXPECT_FALSE(Ostrind::Av::GetFrameFacts(*WrapFrame(*primariesOnly))->hdr.masteringMaxLuminance);
}

TEST(WrapFrame, OtherFramesHaveNoFacts)
{
    const FramePtr made = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        Ostrind::Conf::kSrgb, Ostrind::PIX_FMT_BGRA, Ostrind::Conf::FrameInfo(4, 4, 1, 1));
    EXPECT_FALSE(Ostrind::Av::GetFrameFacts(*made));
}

TEST(WrapFrame, RefusesFramesItCannotWrap)
{
    struct Case {
        const char* label;
        // An int rather than AVPixelFormat, so that the table can hold 9999, which is no format.
        // Such values have no name, and the message is expected to show the number instead.
        int format;
        int width;
        int height;
        const char* named;
    };
    const Case cases[] = {
        {"hardware", AV_PIX_FMT_VAAPI, 16, 16, "vaapi"},
        {"hardware", AV_PIX_FMT_CUDA, 16, 16, "cuda"},
        {"hardware", AV_PIX_FMT_VIDEOTOOLBOX, 16, 16, "videotoolbox"},
        {"unknown to FFmpeg", 9999, 16, 16, "9999"},
        {"no format", AV_PIX_FMT_NONE, 16, 16, "-1"},
        {"no width", AV_PIX_FMT_YUV420P, 0, 16, "yuv420p"},
        {"no height", AV_PIX_FMT_NV12, 16, 0, "nv12"},
    };
    // Real buffers, shared by every case, so that a refusal comes from the format or size and not
    // from missing pixels.
    AvTest::AvFramePtr pixels = MakeAvFrame(AV_PIX_FMT_YUV420P, 16, 16);
    for (const Case& c : cases) {
        // Any frame's buffers, under a format and size the test chooses.
        AvTest::AvFramePtr frame(av_frame_alloc());
        // av_frame_ref copies the format and size of pixels too, so the case's own values have to
        // be written after it.
        ASSERT_EQ(av_frame_ref(frame.get(), pixels.get()), 0);
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        try {
            // A plain try block rather than EXPECT_THROW, because the message is checked too: it
            // must name the refused format.
            WrapFrame(*frame);
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.named)) << c.label;
        }
    }
    // A frame without pixels.
    AvTest::AvFramePtr empty(av_frame_alloc());
    // Format and size are valid here; only the buffers are missing.
    empty->format = AV_PIX_FMT_YUV420P;
    empty->width = 16;
    empty->height = 16;
    EXPECT_THROW(WrapFrame(*empty), std::invalid_argument);
}

// Every format of the framework and every format of the installed libavutil, matched by name.
TEST(PixelFormatNames, EveryFrameworkFormatBothWays)
{
    int known = 0;
    // Tries raw numbers, as the framework's values may have gaps. A number without a name must
    // convert to no FFmpeg format; one with a name is checked both ways.
    for (std::int32_t value = -1; value < 1024; ++value) {
        const auto format = static_cast<Ostrind::PixFmt>(value);
        const char* name = Ostrind::GetPixFmtName(format);
        if (name == nullptr) {
            EXPECT_EQ(ToAvPixelFormat(format), AV_PIX_FMT_NONE) << value;
            continue;
        }
        ++known;
        const AVPixelFormat av = ToAvPixelFormat(format);
        // Fatal, since the checks after it need a real format to look up a name for.
        ASSERT_NE(av, AV_PIX_FMT_NONE) << name;
        EXPECT_STREQ(av_get_pix_fmt_name(av), name);
        EXPECT_EQ(ToPixFmt(av), format) << name;
    }
    // Guards against a loop that found next to nothing and so checked nothing.
    EXPECT_GE(known, 200);
}

TEST(PixelFormatNames, EveryFfmpegFormatBothWays)
{
    int matched = 0;
    for (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_next(nullptr); descriptor != nullptr;
         descriptor = av_pix_fmt_desc_next(descriptor)) {
        const AVPixelFormat av = av_pix_fmt_desc_get_id(descriptor);
        const Ostrind::PixFmt format = ToPixFmt(av);
        // A format without a counterpart is acceptable only if looking up its name finds nothing
        // either, so a missing conversion for a shared name fails.
        if (format == Ostrind::PIX_FMT_NONE) {
            // Only a format the framework has no name for.
            EXPECT_EQ(Ostrind::FindPixFmtByName(descriptor->name), Ostrind::PIX_FMT_NONE) << descriptor->name;
            continue;
        }
        ++matched;
        EXPECT_STREQ(Ostrind::GetPixFmtName(format), descriptor->name);
        EXPECT_EQ(ToAvPixelFormat(format), av) << descriptor->name;
    }
    EXPECT_GE(matched, 200);
    EXPECT_EQ(ToPixFmt(AV_PIX_FMT_NONE), Ostrind::PIX_FMT_NONE);
    EXPECT_EQ(ToAvPixelFormat(Ostrind::PIX_FMT_NONE), AV_PIX_FMT_NONE);
}

// Every format the framework can lay out in memory wraps with the framework's own plane shapes.
TEST(WrapFrame, PlaneShapesAreTheFrameworks)
{
    int wrapped = 0;
    for (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_next(nullptr); descriptor != nullptr;
         descriptor = av_pix_fmt_desc_next(descriptor)) {
        const AVPixelFormat av = av_pix_fmt_desc_get_id(descriptor);
        const Ostrind::PixFmt format = ToPixFmt(av);
        // Hardware formats are skipped because their frames refer to surfaces and have no planes
        // in ordinary memory to compare.
        if (format == Ostrind::PIX_FMT_NONE || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) {
            continue;
        }
        // Odd sizes: subsampled planes round up.
        const AvTest::AvFramePtr decoded = MakeAvFrame(av, 37, 11);
        const FramePtr frame = WrapFrame(*decoded);
        // The reference: a frame of the same format and size laid out by the framework itself. For
        // 4:2:0 at 37 x 11 the chroma planes are 19 x 6; rounding down would give 18 x 5.
        const FramePtr made = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
            Conf::ColorSpace{Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Unspecified},
            format, Ostrind::Conf::FrameInfo(37, 11, 1, 1));
        ASSERT_EQ(frame->GetPlaneCount(), made->GetPlaneCount()) << descriptor->name;
        for (std::size_t p = 0; p < made->GetPlaneCount(); ++p) {
            const auto ours = static_cast<const Ostrind::Proc::IDataVideo&>(*frame).GetPlane(p);
            const auto theirs = static_cast<const Ostrind::Proc::IDataVideo&>(*made).GetPlane(p);
            // Row bytes and row counts must agree, but strides are not compared: the two frames
            // come from different allocators, which may pad rows differently.
            EXPECT_EQ(ours.rowBytes, theirs.rowBytes) << descriptor->name << " plane " << p;
            EXPECT_EQ(ours.rows, theirs.rows) << descriptor->name << " plane " << p;
            EXPECT_EQ(ours.data, decoded->data[p]) << descriptor->name << " plane " << p;
        }
        ++wrapped;
    }
    EXPECT_GE(wrapped, 180);
}

} // namespace
