#pragma once

// Raw video frames read from a file.

#include <Ostrind/Framework.h>

#include <QFile>
#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <vector>

namespace MediaUtilPreview {

// What a raw file holds: frames of one format and geometry, packed plane after plane with rows
// of rowBytes and no padding, as raw-video tools write them.
struct RawLayout {
    Ostrind::PixFmt format;
    Ostrind::Conf::FrameInfo info;
    Ostrind::Conf::ColorSpace colorSpace;
};

// Reads frames one after the other from a raw file. Owns the open file.
class RawFrameReader {
public:
    // Opens path and checks that it holds at least one whole frame. Throws InputError for a file
    // that cannot be opened or is shorter than one frame (naming the missing bytes), and what the
    // frame factory throws for a format or size it cannot make (std::invalid_argument).
    RawFrameReader(const QString& path, const RawLayout& layout);

    // Bytes of one frame in the file.
    std::uint64_t FrameBytes() const { return m_frameBytes; }
    // Whole frames in the file.
    std::uint64_t WholeFrames() const { return m_fileBytes / m_frameBytes; }
    // Bytes after the last whole frame.
    std::uint64_t TrailingBytes() const { return m_fileBytes % m_frameBytes; }

    // The next frame, new from the frame factory and owned by the caller. Throws InputError when
    // the file ends or cannot be read.
    boost::intrusive_ptr<Ostrind::Proc::IDataVideo> ReadFrame();

private:
    QString m_path;
    RawLayout m_layout;
    QFile m_file;
    std::uint64_t m_fileBytes = 0;
    std::uint64_t m_frameBytes = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace MediaUtilPreview
