// SPDX-License-Identifier: MIT
// Video files read and decoded with libavformat and libavcodec, frame by frame.

namespace Ostrind {
namespace Av {
} // namespace Av
} // namespace Ostrind
