// SPDX-License-Identifier: MIT
#include <Ostrind/Av/Display.h>

#include <stdexcept>

namespace Ostrind {
namespace Av {

boost::intrusive_ptr<Proc::IDataVideo> ForDisplay(const boost::intrusive_ptr<Proc::IDataVideo>& frame,
                                                  const DisplayOptions& /*options*/)
{
    // Placeholder until the colour conversions land: frames already tagged sRGB pass.
    const Conf::ColorSpace srgb{1, 13, 1};
    if (frame && frame->GetColorSpace() == srgb) {
        return frame;
    }
    throw std::invalid_argument("ForDisplay: only frames tagged sRGB so far");
}

} // namespace Av
} // namespace Ostrind
