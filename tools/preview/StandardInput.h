// SPDX-License-Identifier: MIT
#pragma once

// Streamed input: standard input ("-") or a pipe or device named by path (a named pipe,
// <(...), /dev/stdin), opened once and read once from one descriptor: its first bytes tell a
// picture from a video, then a picture takes all of it and a video reads on from those first
// bytes. One streamed input a run.

#include <Ostrind/Av/VideoReader.h>

#include <QByteArray>
#include <QString>

namespace MediaUtilPreview {

// Whether path is streamed input: "-", or a file that is neither a regular file nor a folder.
bool IsStreamedInput(const QString& path);

// The first bytes of the streamed input at path (up to 64 KiB, fewer when it ends sooner), read on
// the first call and kept. Throws InputError when it cannot be opened or read.
const QByteArray& StreamStart(const QString& path);

// All of the streamed input at path: its first bytes and the rest. Throws InputError when it
// cannot be read.
QByteArray ReadAllStream(const QString& path);

// The streamed input at path for the video reader: its first bytes, then the rest as it comes.
Ostrind::Av::ReadBytes StreamReads(const QString& path);

// The same for standard input.
inline const QByteArray& StandardInputStart()
{
    return StreamStart(QStringLiteral("-"));
}
inline QByteArray ReadAllStandardInput()
{
    return ReadAllStream(QStringLiteral("-"));
}

} // namespace MediaUtilPreview
