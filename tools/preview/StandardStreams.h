// SPDX-License-Identifier: MIT
#pragma once

// Standard input, output and error as the tool uses them.

#include <QByteArray>
#include <QString>

namespace MediaUtilPreview {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file the tool
// opens takes their place and gets what was meant for them. Call first thing.
void GuardStandardStreams();
// Whether standard output was open when GuardStandardStreams ran.
bool StandardOutputIsOpen();

// The path that names standard output (and, as an input, standard input).
inline bool IsStandardStream(const QString& path)
{
    return path == QLatin1String("-");
}

// Writes all of bytes to the open descriptor; false with errno set when the system refuses
// (a full disk, a closed pipe).
bool WriteAll(int descriptor, const QByteArray& bytes);

} // namespace MediaUtilPreview
