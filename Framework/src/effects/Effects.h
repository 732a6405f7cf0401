#pragma once

#include <Ostrind/Effect.h>

#include <boost/intrusive_ptr.hpp>

namespace Ostrind {
namespace Proc {
namespace Effects {

// The built-in effects, unconfigured: SetSettings must come before Process.
boost::intrusive_ptr<IEffect> CreatePixelFormatConverter();
boost::intrusive_ptr<IEffect> CreateResizer();

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
