// SPDX-License-Identifier: MIT
#pragma once

// The framework's own factories, made once by the core manager.

#include <Ostrind/Effect.h>
#include <Ostrind/Proc/DataVideo.h>

#include <boost/intrusive_ptr.hpp>

namespace Ostrind {
namespace Proc {

// A new built-in effect factory, owned by the caller: makes the converter and the resizer by the
// CLASS_ID of their settings with ImplNames::DEFAULT.
boost::intrusive_ptr<IEffectFactory> CreateBuiltInEffectFactory();

// A new built-in frame factory, owned by the caller: frames whose planes live in one 64-byte
// aligned block from AllocateAligned.
boost::intrusive_ptr<const IFactoryDataVideo> CreateBuiltInFrameFactory();

} // namespace Proc
} // namespace Ostrind
