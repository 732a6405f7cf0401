// SPDX-License-Identifier: MIT
#pragma once

// Standard input, read once from its descriptor: its first bytes tell a picture from a video,
// then a picture takes all of it and a video reads on from those first bytes.

#include <Ostrind/Av/VideoReader.h>

#include <QByteArray>

namespace MediaUtilPreview {

// The first bytes of standard input (up to 64 KiB, fewer when it ends sooner), read on the first
// call and kept. Throws InputError when standard input cannot be read.
const QByteArray& StandardInputStart();

// All of standard input: its first bytes and the rest. Throws InputError when it cannot be read.
QByteArray ReadAllStandardInput();

// Standard input for the video reader: its first bytes, then the rest as it comes.
Ostrind::Av::ReadBytes StandardInputReads();

} // namespace MediaUtilPreview
