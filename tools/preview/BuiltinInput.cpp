// SPDX-License-Identifier: MIT
#include "BuiltinInput.h"

#include "ColorBars.h"

#include <algorithm>
#include <cstdint>

namespace MediaUtilPreview {
namespace {

using MediaUtilTools::BarYuv;

const BarYuv& BarAt(std::uint64_t x, std::uint64_t width)
{
    return MediaUtilTools::kBarsYuv709[MediaUtilTools::BarIndex(x, width)];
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
