#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryFile>

#include <memory>
#include <vector>

namespace MediaUtilPreview {

// The picture files of one run, all or none: each picture is written to a temporary file in its
// output's folder, and only Commit gives the files their names. Whatever was not committed is
// removed when the object goes, also while an exception passes.
class PendingOutputs {
public:
    // The Qt image format for an output path: its suffix, or "png" for a path without one. Throws
    // InputError when Qt has no writer for the suffix.
    static QByteArray FormatFor(const QString& path);

    // Writes image to a temporary file next to path. Throws InputError when the folder does not
    // take the file or the writer fails.
    void Add(const QString& path, const QImage& image);

    // Moves every written file to its name, replacing a file already there. Throws InputError
    // naming the first file that could not be moved.
    void Commit();

private:
    struct Pending {
        std::unique_ptr<QTemporaryFile> file;
        QString path;
    };
    std::vector<Pending> m_pending;
};

} // namespace MediaUtilPreview
