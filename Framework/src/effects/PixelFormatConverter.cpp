#include "Effects.h"

#include <stdexcept>

namespace Ostrind {
namespace Proc {
namespace Effects {

boost::intrusive_ptr<IEffect> CreatePixelFormatConverter()
{
    throw std::logic_error("pixel-format converter not built yet");
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
