// SPDX-License-Identifier: MIT
#pragma once

// File names as the system has them: bytes. A name that is not UTF-8 (Latin-1 from an old camera
// or archive) must reach the system call as it came on the command line, whatever the locale; Qt's
// own conversion replaces such bytes. Here a name's UTF-8 is read as text and every byte that is
// not UTF-8 is kept as the lone surrogate U+DC80 + byte, which no real text holds, and turned back
// into that byte on the way out, so that bytes -> QString -> bytes gives the same bytes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace MediaUtilPreview {

// A name's bytes as a QString (see above).
QString PathFromBytes(const QByteArray& bytes);

// The bytes of a name made by PathFromBytes (or any QString: as UTF-8).
QByteArray PathBytes(const QString& path);

// The program's arguments, each by PathFromBytes.
QStringList ArgumentsFromBytes(int argc, const char* const* argv);

// Opens the file at path for reading into file, by the path's bytes. False with errno set when the
// system refuses.
bool OpenForReading(QFile& file, const QString& path);

// Whether path names a file that exists (following links) and is a folder or not.
bool PathExists(const QString& path);
bool PathIsFolder(const QString& path);
bool PathIsFile(const QString& path);

} // namespace MediaUtilPreview
