// SPDX-License-Identifier: MIT
#pragma once

// Picture files: every picture of a run written, or none.

#include "PathProbe.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QString>
#include <QTemporaryFile>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace MediaUtilPreview {

// The path that names standard output (and, as an input, standard input).
inline bool IsStandardStream(const QString& path)
{
    return path == QLatin1String("-");
}

// The picture files of one run, all or none: each picture is written to a temporary file in its
// output's folder, and only Commit gives the files their names. Whatever was not committed is
// removed when the object goes, also while an exception passes. A picture for "-" is kept in
// memory and written to standard output by Commit.
class PendingOutputs {
public:
    // overwrite: an existing file may be replaced; without it, a name that is taken is refused.
    explicit PendingOutputs(bool overwrite) : m_overwrite(overwrite) {}

    // The Qt image format for an output path: its suffix, or "png" for a path without one and
    // for standard output. Throws InputError when Qt has no writer for the suffix.
    static QByteArray FormatFor(const QString& path);

    // Throws InputError when path names an existing file and replacing is not allowed, or a
    // folder. Cheap; lets a run refuse before it does any work.
    void CheckFree(const QString& path) const;

    // Encodes image, checks that the encoded picture reads back, and writes it to a temporary
    // file next to path. Throws InputError for a path that is taken (see CheckFree) or whose
    // folder does not take the file, std::runtime_error naming the system's reason when writing
    // fails (a full disk) or when the picture does not read back.
    void Add(const QString& path, const QImage& image);

    // Gives every written file its name, replacing a file already there only when allowed, then
    // writes the standard-output picture. When a name cannot be given, the files this call has
    // already created are removed again and InputError (a name taken meanwhile) or
    // std::runtime_error (the system's reason) is thrown.
    void Commit();

private:
    struct Pending {
        std::unique_ptr<QTemporaryFile> file;
        QString path;
        bool replaces;
    };
    bool m_overwrite;
    std::vector<Pending> m_pending;
    QByteArray m_standardOutput;
    bool m_hasStandardOutput = false;
};

// out.png becomes out-0001.png for the first of several frames.
QString NumberedPath(const QString& path, std::uint64_t number);

// One picture of a run, as reported: its name, its size, and whether the library's image wrapped
// the converted frame's memory.
struct Written {
    QString path;
    QSize size;
    bool shared;
};

// Whether the square-pixel size of a frame of that geometry is one a picture can have: MediaUtil
// refuses (logs "Image corrupted.") a side past what Qt holds, 67,108,863 pixels across in the
// 32-bit formats and INT_MAX rows; the tool says which option asked for it instead.
bool SquarePixelSizeFits(const Ostrind::Conf::FrameInfo& info);

// What every input's frames go through: the library's FrameToImage, watched by the probe.
class Pictures {
public:
    Pictures(const Ostrind::Util::ImageUtils& utils, PathProbe& probe) : m_utils(utils), m_probe(probe) {}

    // The picture of frame; shared, when given, tells whether it wraps the converted frame's
    // memory. Throws InputError when the library gives no picture or cannot square the frame's
    // pixels (SquarePixelSizeFits).
    QImage Make(const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame, bool* shared = nullptr) const;

private:
    const Ostrind::Util::ImageUtils& m_utils;
    PathProbe& m_probe;
};

// Where a run's pictures go and what it prints: the outputs (none when only a window is asked
// for), then, once all are written, the notes and one line per picture on standard output
// (nothing when the picture itself goes there).
class Destination {
public:
    Destination(const QString& output, bool write, bool overwrite);

    const QString& Output() const { return m_output; }
    bool Writes() const { return m_write; }

    // Throws InputError when the output name is taken or unusable; before any work is done.
    void CheckOutput() const;
    // Throws InputError when total pictures (0: as many as there are frames) cannot all go to
    // the output: standard output takes one.
    void CheckCount(std::uint64_t total) const;
    // The picture's name: the output's for a single picture, numbered for one of several.
    QString PathFor(std::uint64_t index, bool single) const;

    void Add(const QString& path, const QImage& image, bool shared);
    void Note(const QString& note) { m_notes.push_back(note); }
    // Commits every picture and prints the report.
    void Finish();

private:
    QString m_output;
    bool m_write;
    PendingOutputs m_outputs;
    std::vector<Written> m_written;
    std::vector<QString> m_notes;
};

} // namespace MediaUtilPreview
