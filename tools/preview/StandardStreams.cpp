// SPDX-License-Identifier: MIT
#include "StandardStreams.h"

#include "StagedFile.h"

namespace MediaUtilPreview {

// Hands the array's pointer and length to the shared WriteAll and returns its result.
bool WriteAll(int descriptor, const QByteArray& bytes)
{
    return MediaUtilTools::WriteAll(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace MediaUtilPreview
