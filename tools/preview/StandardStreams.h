// SPDX-License-Identifier: MIT
#pragma once

// Standard input, output and error as the tool uses them.

#include "StandardDescriptors.h"

#include <QByteArray>
#include <QString>

namespace MediaUtilPreview {

using MediaUtilTools::GuardStandardStreams;
using MediaUtilTools::StandardOutputIsOpen;

// The path that names standard output (and, as an input, standard input).
inline bool IsStandardStream(const QString& path)
{
    return path == QLatin1String("-");
}

// Writes all of bytes to the open descriptor; false with errno set when the system refuses
// (a full disk, a closed pipe).
bool WriteAll(int descriptor, const QByteArray& bytes);

} // namespace MediaUtilPreview
