// SPDX-License-Identifier: MIT
#pragma once

// FFmpeg's colour fields read as the numbers they hold.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Ostrind {
namespace Av {
namespace Detail {

// The code an FFmpeg enum field holds. FFmpeg keeps a stream's H.273 codes as the stream gives
// them, up to 255, in enums whose named values end well before (a damaged MPEG-2 header gave a
// matrix of 143); loaded as the enum, such a value is undefined behaviour, so its bytes are read
// as the integer they are.
template <typename Enum>
std::int32_t CodeOf(const Enum& field) noexcept
{
    static_assert(std::is_enum_v<Enum>, "for FFmpeg's enum fields");
    std::underlying_type_t<Enum> value;
    std::memcpy(&value, &field, sizeof value);
    return static_cast<std::int32_t>(value);
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
