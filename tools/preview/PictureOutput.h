// SPDX-License-Identifier: MIT
#pragma once

// Picture files: every picture of a run written, or none.

#include "OutputPath.h"
#include "PathProbe.h"
#include "PictureEncoding.h"
#include "StagedFile.h"
#include "StandardStreams.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QSize>
#include <QString>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace MediaUtilPreview {

// The picture files of one run, all or none. Pictures are encoded on several threads, at most a
// few at a time so that memory stays bounded, each written to a hidden temporary file in its
// output's folder and closed; only Commit gives the files their names. Whatever was not
// committed is removed when the object goes, also while an exception passes. A picture for "-"
// is kept in memory and written to standard output by Commit.
class PendingOutputs {
public:
    // overwrite: an existing file may be replaced; without it, a name that is taken is refused.
    PendingOutputs(bool overwrite, const EncodeSettings& settings);
    ~PendingOutputs();
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;

    // The Qt image format for an output path: the one --output-format named, else the path's
    // suffix, or "png" for a path without one and for standard output. Throws InputError when Qt
    // has no writer for the suffix.
    QByteArray FormatFor(const QString& path) const;

    // Throws InputError when path names an existing file and replacing is not allowed, or a
    // folder, or the input (the file refused). Cheap; lets a run refuse before it does any work.
    void CheckFree(const QString& path) const;

    // The file that is read: no output may be that file.
    void SetInput(const QString& path);

    // Queues image for path and returns its size as written. The picture is encoded, checked to
    // read back, and written to a temporary file next to path on another thread; image is shared,
    // not copied, until then. Throws InputError for a path that is taken (see CheckFree); and
    // rethrows what encoding or writing an earlier picture threw: InputError for what the user
    // asked (a folder that does not take files, a picture too large for its format),
    // std::runtime_error naming the system's reason for a failure of the machine (no
    // descriptors, a full disk) or a picture that does not read back.
    // fit: whether EncodeSettings::fit applies to this picture.
    QSize Add(const QString& path, const QImage& image, bool fit = true);

    // Waits for every queued picture, writes the standard-output picture and those for outputs
    // that are devices or pipes (written into, never replaced), then gives every written file its
    // name, replacing a file already there only when allowed; a stopping signal waits for the
    // names (MediaUtilTools::Commit). When a name cannot be given, the files this call has already
    // created are removed again and InputError (a name taken meanwhile, a place the user may not
    // write) or SystemError (the machine's failure) is thrown.
    void Commit();
    // Whether Commit wrote a picture to the process's standard output ("-", or a node that is it).
    bool WroteStandardOutput() const { return m_wroteStandardOutput; }

    struct Pending {
        // Written and waiting for its name; none for standard output.
        MediaUtilTools::StagedFile file;
        QString path;
        QByteArray standardOutput;
    };

private:
    // Takes the oldest queued picture's result, rethrowing what making it threw.
    void TakeOldest();

    bool m_overwrite;
    EncodeSettings m_settings;
    mode_t m_newMode;
    std::size_t m_inFlight;
    std::deque<std::future<Pending>> m_queued;
    std::vector<Pending> m_pending;
    std::optional<MediaUtilTools::FileIdentity> m_input;
    bool m_wroteStandardOutput = false;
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
    Destination(const QString& output, bool write, bool overwrite, const EncodeSettings& settings);

    const QString& Output() const { return m_output; }
    bool Writes() const { return m_write; }

    // Throws InputError when the output name is taken or unusable, or is input; before any work
    // is done.
    void CheckOutput(const QString& input);
    // Throws InputError when total pictures (0: as many as there are frames) cannot all go to
    // the output: standard output takes one.
    void CheckCount(std::uint64_t total) const;
    // The picture's name: the output's for a single picture, numbered for one of several.
    QString PathFor(std::uint64_t index, bool single) const;

    // fit: whether --fit scales this picture (not a sheet, whose cells it sized).
    void Add(const QString& path, const QImage& image, bool shared, bool fit = true);
    void Note(const QString& note) { m_notes.push_back(note); }
    // Quiet: the report is not printed.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // Commits every picture and prints the report.
    void Finish();

private:
    QString m_output;
    bool m_write;
    PendingOutputs m_outputs;
    std::vector<Written> m_written;
    std::vector<QString> m_notes;
    bool m_quiet = false;
};

} // namespace MediaUtilPreview
