// SPDX-License-Identifier: MIT
#pragma once

// The built-in test frame, shown when no input is given.

#include <Ostrind/Framework.h>

#include <boost/intrusive_ptr.hpp>

namespace MediaUtilPreview {

// A new 720 x 576 YUV420P frame of eight vertical 75% colour bars (white, yellow, cyan, green,
// magenta, red, blue, black) in BT.709 limited range, with pixel aspect ratio 16:15 and the colour
// space 1, 13, 1. Made by the framework's frame factory; the caller owns the handle.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo> MakeBuiltInFrame();

} // namespace MediaUtilPreview
