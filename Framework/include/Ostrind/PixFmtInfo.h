// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Export.h>
#include <Ostrind/PixFmt.h>

#include <string_view>

namespace Ostrind {

// The common name of a format, as libavutil and the usual raw-video tools spell it ("yuv420p",
// "bgr0"); nullptr for PIX_FMT_NONE and for values that name no format. Points into a static table.
OSTRIND_API const char* GetPixFmtName(PixFmt format) noexcept;

// The format with that common name, or PIX_FMT_NONE. Never allocates.
OSTRIND_API PixFmt FindPixFmtByName(std::string_view name) noexcept;

} // namespace Ostrind
