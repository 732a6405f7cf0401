#include "FormatLabel.h"

#include <Ostrind/PixFmtInfo.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Ostrind {
namespace {

struct PixFmtName {
    PixFmt format;
    const char* name;
};

constexpr PixFmtName kPixFmtNames[] = {
#include "PixFmtNames.inc"
};

const char* FindNameExact(std::string_view name) noexcept
{
    for (const PixFmtName& entry : kPixFmtNames) {
        if (name == entry.name) {
            return entry.name;
        }
    }
    return nullptr;
}

PixFmt FindFormatExact(std::string_view name) noexcept
{
    for (const PixFmtName& entry : kPixFmtNames) {
        if (name == entry.name) {
            return entry.format;
        }
    }
    return PIX_FMT_NONE;
}

} // namespace

const char* GetPixFmtName(PixFmt format) noexcept
{
    // The table lists the formats in enumeration order, so the value is usually its own index.
    const auto index = static_cast<std::size_t>(format);
    if (format >= 0 && index < std::size(kPixFmtNames) && kPixFmtNames[index].format == format) {
        return kPixFmtNames[index].name;
    }
    for (const PixFmtName& entry : kPixFmtNames) {
        if (entry.format == format) {
            return entry.name;
        }
    }
    return nullptr;
}

PixFmt FindPixFmtByName(std::string_view name) noexcept
{
    const PixFmt exact = FindFormatExact(name);
    if (exact != PIX_FMT_NONE) {
        return exact;
    }
    // libavutil also knows aliases ("gray8", "y800") and native-endian names ("rgb32",
    // "gray16"); it wants a terminated string, so the name goes through a stack buffer.
    char buffer[64];
    if (name.empty() || name.size() >= sizeof(buffer) || name.find('\0') != std::string_view::npos) {
        return PIX_FMT_NONE;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    const char* canonical = av_get_pix_fmt_name(av_get_pix_fmt(buffer));
    if (canonical == nullptr || FindNameExact(canonical) == nullptr) {
        return PIX_FMT_NONE;
    }
    return FindFormatExact(canonical);
}

std::string FormatLabel(PixFmt format)
{
    const char* const name = GetPixFmtName(format);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(format));
}

} // namespace Ostrind
