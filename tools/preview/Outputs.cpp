#include "Outputs.h"

#include "ToolError.h"

#include <QFileInfo>
#include <QImageWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace MediaUtilPreview {
namespace {

// The mode a newly created file gets (0666 less the umask), since a temporary file starts as 0600.
QFileDevice::Permissions NewFilePermissions()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const struct {
        mode_t bit;
        QFileDevice::Permission permission;
    } kBits[] = {
        {S_IRUSR, QFileDevice::ReadOwner},  {S_IWUSR, QFileDevice::WriteOwner}, {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup}, {S_IROTH, QFileDevice::ReadOther},  {S_IWOTH, QFileDevice::WriteOther},
    };
    for (const auto& bit : kBits) {
        if ((mode & bit.bit) != 0) {
            permissions |= bit.permission;
        }
    }
    // Qt's owner and user bits mean the same for files the tool owns.
    if (permissions.testFlag(QFileDevice::ReadOwner)) {
        permissions |= QFileDevice::ReadUser;
    }
    if (permissions.testFlag(QFileDevice::WriteOwner)) {
        permissions |= QFileDevice::WriteUser;
    }
    return permissions;
}

std::string CannotWrite(const QString& path, const QString& reason)
{
    return "cannot write " + path.toStdString() + ": " + reason.toStdString();
}

} // namespace

QByteArray PendingOutputs::FormatFor(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        return QByteArray("png");
    }
    const QByteArray format = suffix.toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        throw InputError(CannotWrite(path, "no picture writer for ." + suffix + " files"));
    }
    return format;
}

void PendingOutputs::Add(const QString& path, const QImage& image)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        throw InputError(CannotWrite(path, "it is a folder"));
    }
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    if (!file->open()) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    QImageWriter writer(file.get(), FormatFor(path));
    if (!writer.write(image)) {
        throw InputError(CannotWrite(path, writer.errorString()));
    }
    file->close();
    if (file->error() != QFileDevice::NoError) {
        throw InputError(CannotWrite(path, file->errorString()));
    }
    // A file that is replaced keeps its mode; a new one gets the usual mode for new files.
    file->setPermissions(info.exists() ? QFile::permissions(path) : NewFilePermissions());
    m_pending.push_back(Pending{std::move(file), path});
}

void PendingOutputs::Commit()
{
    for (Pending& pending : m_pending) {
        // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
        if (std::rename(QFile::encodeName(pending.file->fileName()).constData(),
                        QFile::encodeName(pending.path).constData()) != 0) {
            throw InputError(CannotWrite(pending.path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        pending.file->setAutoRemove(false);
    }
    m_pending.clear();
}

} // namespace MediaUtilPreview
