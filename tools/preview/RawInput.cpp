// SPDX-License-Identifier: MIT
#include "RawInput.h"

#include "PathBytes.h"
#include "PictureOutput.h"
#include "ToolError.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace MediaUtilPreview {
namespace {

// Reads raw video frames, packed back to back, from a regular file or from a stream such as
// standard input. The constructor settles the size of one frame, first from FFmpeg's tables and,
// for a regular file, then from a frame the factory makes, and refuses a file too short for one.
// ReadFrame fills a buffer kept between calls, copies one frame's bytes plane by plane into a new
// frame and moves what is left to the front, so each call starts from what the last one left.
std::uint64_t PackedFrameBytes(const Ostrind::Proc::IDataVideo& frame)
{
    std::uint64_t bytes = 0;
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(index);
        bytes += plane.rows * plane.rowBytes;
    }
    return bytes;
}

std::string Describe(const RawLayout& layout)
{
    const char* name = Ostrind::GetPixFmtName(layout.format);
    // A std::string cannot be built from a null pointer, hence the "?".
    return std::string(name != nullptr ? name : "?") + " " + std::to_string(layout.info.width) + "x" +
           std::to_string(layout.info.height);
}

// The bytes of one packed frame as FFmpeg lays out the format of that name, without making the
// frame: a size that needs more memory than there is may still be checked against a short file.
// 0 when FFmpeg does not know the format or cannot give the size.
std::uint64_t ExpectedFrameBytes(const RawLayout& layout)
{
    const char* name = Ostrind::GetPixFmtName(layout.format);
    const AVPixelFormat format = name != nullptr ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Hardware formats have no plain rows in memory, and bitstream ones do not keep to whole
    // bytes. The 0 returned for them lets the first length check pass and leaves the size to the
    // frame factory.
    if (descriptor == nullptr || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
        return 0;
    }
    std::uint64_t bytes = 0;
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        // Planes 1 and 2 of a YUV format are the subsampled ones.
        const bool chroma = (plane == 1 || plane == 2) && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const std::uint64_t rows =
            chroma ? AV_CEIL_RSHIFT(std::uint64_t{layout.info.height}, descriptor->log2_chroma_h) : layout.info.height;
        const int rowBytes = av_image_get_linesize(
            format, static_cast<int>(std::min<std::uint32_t>(layout.info.width, std::numeric_limits<int>::max() / 16)),
            plane);
        // The width was clamped above only to keep the cast to int in range. A wider frame, past
        // 134,217,727 pixels, must give 0 here, or the clamped width's size would pass for its
        // own.
        if (rowBytes <= 0 || layout.info.width > std::numeric_limits<int>::max() / 16) {
            return 0;
        }
        bytes += rows * static_cast<std::uint64_t>(rowBytes);
    }
    return bytes;
}

bool IsRegularFile(const QString& path)
{
    struct stat status {};
    // A path that stat fails on counts as regular, so the constructor goes on to open it and
    // reports the error from there.
    return ::stat(PathBytes(path).constData(), &status) != 0 || S_ISREG(status.st_mode);
}

} // namespace

RawFrameReader::RawFrameReader(const QString& path, const RawLayout& layout)
    : m_name(IsStandardStream(path) ? std::string("standard input") : path.toStdString()), m_layout(layout)
{
    m_frameBytes = ExpectedFrameBytes(layout);
    if (IsStandardStream(path) || !IsRegularFile(path)) {
        // A pipe's length is not known: frames are read as they come.
        m_sized = false;
        const bool opened =
            IsStandardStream(path) ? m_file.open(stdin, QIODevice::ReadOnly) : OpenForReading(m_file, path);
        if (!opened) {
            ThrowCannotOpen("cannot read " + m_name + ": " + std::strerror(errno));
        }
        // A size FFmpeg gave is kept for now without making a frame; ReadFrame corrects it if the
        // factory disagrees.
        if (m_frameBytes == 0) {
            m_frameBytes = MadeFrameBytes();
        }
        return;
    }
    if (!OpenForReading(m_file, path)) {
        ThrowCannotOpen("cannot read " + m_name + ": " + std::strerror(errno));
    }
    m_fileBytes = static_cast<std::uint64_t>(std::max<qint64>(m_file.size(), 0));
    CheckHoldsAFrame();
    // The frame factory has the last word on the size, and rejects what it cannot make.
    m_frameBytes = MadeFrameBytes();
    CheckHoldsAFrame();
}

void RawFrameReader::CheckHoldsAFrame() const
{
    // Exactly one frame is enough. With a 12-byte frame, a 10-byte file is refused with 2 bytes
    // missing; the test also keeps that subtraction from wrapping.
    if (m_fileBytes < m_frameBytes) {
        throw InputError(m_name + " is shorter than one " + Describe(m_layout) + " frame of " +
                         std::to_string(m_frameBytes) + " bytes: " + std::to_string(m_frameBytes - m_fileBytes) +
                         " bytes missing (check --size and --format)");
    }
}

std::uint64_t RawFrameReader::MadeFrameBytes() const
{
    const auto probe = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        m_layout.colorSpace, m_layout.format, m_layout.info);
    return PackedFrameBytes(*probe);
}

bool RawFrameReader::AtEnd() const
{
    // Without a known length, buffered bytes still count as input to read, even when the stream
    // itself has ended.
    return m_sized ? m_framesRead >= WholeFrames() : m_have == 0 && m_file.atEnd();
}

// Reads until the buffer holds bytes in total, counting those left from before, not that many
// more. At the end of input it returns short without an error, so callers must compare m_have
// afterwards.
void RawFrameReader::Fill(std::uint64_t bytes)
{
    // Grown as bytes come, so that a short input never costs a whole frame of memory.
    constexpr std::uint64_t kChunk = std::uint64_t{16} << 20;
    while (m_have < bytes) {
        const std::uint64_t want = std::min(bytes - m_have, kChunk);
        if (m_buffer.size() < m_have + want) {
            m_buffer.resize(m_have + want);
        }
        const qint64 read = m_file.read(reinterpret_cast<char*>(m_buffer.data() + m_have), static_cast<qint64>(want));
        if (read < 0) {
            throw InputError("cannot read " + m_name + ": " + m_file.errorString().toStdString());
        }
        if (read == 0) {
            return;
        }
        m_have += static_cast<std::uint64_t>(read);
    }
}

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> RawFrameReader::ReadFrame(bool mayEnd)
{
    Fill(m_frameBytes);
    // An end is accepted only between frames: one leftover byte makes it an error, whatever mayEnd
    // says.
    if (m_have == 0 && mayEnd) {
        return nullptr;
    }
    // Reads the members when called, not when defined, so the second throw below reports the
    // corrected frame size.
    const auto missing = [this] {
        return InputError(m_name + " ends inside frame " + std::to_string(m_framesRead + 1) + ": " +
                          std::to_string(m_frameBytes - m_have) + " bytes missing (check --size and --format)");
    };
    if (m_have < m_frameBytes) {
        throw missing();
    }
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(m_layout.colorSpace, m_layout.format, m_layout.info);
    const std::uint64_t made = PackedFrameBytes(*frame);
    // The buffer was filled for the earlier size. If that was 100 bytes and the factory's is 96,
    // the 4 extra stay buffered for the next frame; if it is 104, Fill fetches 4 more.
    if (made != m_frameBytes) {
        m_frameBytes = made;
        Fill(m_frameBytes);
        if (m_have < m_frameBytes) {
            throw missing();
        }
    }
    std::uint64_t offset = 0;
    for (std::size_t index = 0; index < frame->GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(index);
        const std::uint64_t bytes = plane.rows * plane.rowBytes;
        // Input rows follow each other without padding, so the source stride equals rowBytes,
        // while the destination plane brings its own layout.
        const Ostrind::Proc::Details::PlaneTemplate<1> packed(m_buffer.data() + offset,
                                                              static_cast<std::int64_t>(plane.rowBytes), plane.rowBytes,
                                                              plane.rows, bytes, false);
        Ostrind::Proc::CopyPlane(packed, plane);
        offset += bytes;
    }
    // What was read past this frame starts the next.
    std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_frameBytes),
              m_buffer.begin() + static_cast<std::ptrdiff_t>(m_have), m_buffer.begin());
    // The buffer keeps its size for reuse; m_have alone tells how much of it is valid.
    m_have -= m_frameBytes;
    ++m_framesRead;
    return frame;
}

} // namespace MediaUtilPreview
