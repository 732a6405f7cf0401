// SPDX-License-Identifier: MIT
#include "BuiltinInput.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace MediaUtilPreview {
namespace {

struct BarYuv {
    std::uint8_t y;
    std::uint8_t u;
    std::uint8_t v;
};

constexpr std::size_t kBarCount = 8;

// 75% bars in BT.709 limited range (Y 16..235, Cb/Cr 16..240), rounded to the nearest code.
constexpr std::array<BarYuv, kBarCount> kBars = {{
    {180, 128, 128}, // white
    {168, 44, 136},  // yellow
    {145, 147, 44},  // cyan
    {133, 63, 52},   // green
    {63, 193, 204},  // magenta
    {51, 109, 212},  // red
    {28, 212, 120},  // blue
    {16, 128, 128},  // black
}};

const BarYuv& BarAt(std::uint64_t x, std::uint64_t width)
{
    return kBars[static_cast<std::size_t>(x * kBarCount / width)];
}

// Fills every row of plane with the bar values of its columns; columnScale is how many luma
// columns one sample of the plane covers.
void FillBarPlane(const Ostrind::Proc::Details::PlaneTemplate<0>& plane, std::uint64_t width, std::uint64_t columnScale,
                  std::uint8_t BarYuv::*component)
{
    for (std::uint64_t row = 0; row < plane.rows; ++row) {
        std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
        for (std::uint64_t x = 0; x < plane.rowBytes; ++x) {
            line[x] = BarAt(std::min(x * columnScale, width - 1), width).*component;
        }
    }
}

} // namespace

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> MakeBuiltInFrame()
{
    constexpr std::uint32_t kWidth = 720;
    constexpr std::uint32_t kHeight = 576;
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(Ostrind::Conf::kSrgb, Ostrind::PIX_FMT_YUV420P,
                                          Ostrind::Conf::FrameInfo(kWidth, kHeight, 16, 15));
    FillBarPlane(frame->GetPlane(0), kWidth, 1, &BarYuv::y);
    FillBarPlane(frame->GetPlane(1), kWidth, 2, &BarYuv::u);
    FillBarPlane(frame->GetPlane(2), kWidth, 2, &BarYuv::v);
    return frame;
}

} // namespace MediaUtilPreview
