#include "Effects.h"

#include <stdexcept>

namespace Ostrind {
namespace Proc {
namespace Effects {

boost::intrusive_ptr<IEffect> CreateResizer()
{
    throw std::logic_error("resizer not built yet");
}

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
