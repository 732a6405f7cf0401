#pragma once

// Picture files: every picture of a run written, or none.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryFile>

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

} // namespace MediaUtilPreview
