// SPDX-License-Identifier: MIT
#include "FrameDetail.h"

#include <Ostrind/Av/Rotation.h>

#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Av {

Orientation OrientationFromDisplayMatrix(const std::array<std::int32_t, 9>& /*matrix*/)
{
    return {};
}

boost::intrusive_ptr<Proc::IDataVideo> ApplyOrientation(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                        Orientation orientation)
{
    if (orientation == Orientation{}) {
        return frame;
    }
    throw std::invalid_argument("Turning frames is not built yet");
}

} // namespace Av
} // namespace Ostrind
