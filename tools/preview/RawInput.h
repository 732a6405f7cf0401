// SPDX-License-Identifier: MIT
#pragma once

// Raw video frames read from a file, a pipe or standard input.

#include <Ostrind/Framework.h>

#include <QFile>
#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace MediaUtilPreview {

// What a raw file holds: frames of one format and geometry, packed plane after plane with rows
// of rowBytes and no padding, as raw-video tools write them.
struct RawLayout {
    Ostrind::PixFmt format;
    Ostrind::Conf::FrameInfo info;
    Ostrind::Conf::ColorSpace colorSpace;
};

// Reads frames one after the other from a raw file or standard input. Owns the open file.
class RawFrameReader {
public:
    // Opens path ("-": standard input; a named pipe is read as it comes) and checks that a file
    // holds at least one whole frame, before making any.
    // Throws InputError for a file that cannot be opened or is shorter than one frame (naming the
    // missing bytes), and what the frame factory throws for a format or size it cannot make
    // (std::invalid_argument, std::bad_alloc).
    RawFrameReader(const QString& path, const RawLayout& layout);

    // Whether the length is known (a file, not standard input); the counts below need it.
    bool Sized() const { return m_sized; }
    // Bytes of one frame.
    std::uint64_t FrameBytes() const { return m_frameBytes; }
    // Whole frames in the file.
    std::uint64_t WholeFrames() const { return m_fileBytes / m_frameBytes; }
    // Bytes after the last whole frame.
    std::uint64_t TrailingBytes() const { return m_fileBytes % m_frameBytes; }
    // Whether every whole frame has been read.
    bool AtEnd() const;

    // The next frame, new from the frame factory and owned by the caller. With mayEnd, a null
    // handle when the input ends where a frame would begin. Throws InputError when the input
    // ends inside a frame (or, without mayEnd, before it) or cannot be read.
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> ReadFrame(bool mayEnd = false);

private:
    // Reads until the buffer holds bytes; fewer only at the end of the input.
    void Fill(std::uint64_t bytes);
    // Throws InputError when the file is shorter than a frame.
    void CheckHoldsAFrame() const;
    // Bytes of one frame as the frame factory makes it; makes one.
    std::uint64_t MadeFrameBytes() const;

    std::string m_name;
    RawLayout m_layout;
    QFile m_file;
    bool m_sized = true;
    std::uint64_t m_fileBytes = 0;
    std::uint64_t m_frameBytes = 0;
    std::uint64_t m_framesRead = 0;
    std::vector<std::uint8_t> m_buffer;
    // Bytes read into the buffer and not yet made into a frame.
    std::uint64_t m_have = 0;
};

} // namespace MediaUtilPreview
