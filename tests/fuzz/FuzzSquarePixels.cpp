// SPDX-License-Identifier: MIT
#include "FrameworkDoubles.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "SquarePixelModel.h"

#include <MediaUtil/ImageUtils.h>

#include <QImage>

#include <string>
#include <vector>

namespace Ostrind {
namespace Fuzz {
namespace {

using Testing::FaultEffectFactory;
using Testing::FrameSpec;

constexpr PixFmt kTableFormats[] = {PIX_FMT_BGR0,  PIX_FMT_BGRA, PIX_FMT_RGBA,
                                    PIX_FMT_RGB24, PIX_FMT_RGB0, PIX_FMT_GRAY8};
constexpr QImage::Format kImageFormats[] = {QImage::Format_RGB32,  QImage::Format_ARGB32,   QImage::Format_RGBA8888,
                                            QImage::Format_RGB888, QImage::Format_RGBX8888, QImage::Format_Grayscale8};

// Any 32-bit value, with the small and the extreme ones often.
std::uint32_t PickTerm(FuzzInput& in)
{
    switch (in.Byte() % 8) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return in.Byte();
    case 3:
        return in.U16();
    case 4:
        return 0xFFFFFFFFu - in.Byte();
    case 5:
        return 0x80000000u + in.Byte() - 128;
    default:
        return in.U32();
    }
}

// Installs the doubles for one input; the built-in factory again afterwards.
class Installed {
public:
    explicit Installed(const boost::intrusive_ptr<FaultEffectFactory>& factory)
    {
        Core::CoreManager::Instance().SetEffectFactory(factory);
    }
    ~Installed() { Core::CoreManager::Instance().SetEffectFactory(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

} // namespace

void FuzzSquarePixels(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t num = PickTerm(in);
    const std::uint32_t den = PickTerm(in);
    const bool square = num == 1 && den == 1;
    // Without a resize the image is made from the converter's frame itself, so it must hold the
    // pixels it reports; with one, only its geometry is read and any 32-bit size will do.
    const std::uint32_t width = square ? 1 + in.Byte() % 32 : PickTerm(in);
    const std::uint32_t height = square ? 1 + in.Byte() % 32 : PickTerm(in);
    const std::uint8_t formatIndex = in.Byte() % 6;
    const PixFmt format = kTableFormats[formatIndex];
    const Conf::FrameInfo resized(1 + in.Byte() % 8, 1 + in.Byte() % 8, 1, 1);

    const auto effects = MakeRefCounted<FaultEffectFactory>();
    effects->resizerResult = resized;
    FrameSpec spec;
    spec.format = format;
    spec.bytesPerPixel = Testing::TableBytesPerPixel(format);
    spec.info = Conf::FrameInfo(width, height, num, den);
    if (!square) {
        spec.planeWidth = 1;
        spec.planeHeight = 1;
    }
    effects->converterProcess = [spec](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
        frame = Testing::MakeFrame(spec);
    };
    const Installed installed(effects);

    FrameSpec callerSpec;
    callerSpec.info = Conf::FrameInfo(2, 2, 1, 1);
    const boost::intrusive_ptr<Proc::IDataVideo> frame = Testing::MakeFrame(callerSpec);
    const Util::ImageUtils utils;
    const Testing::ErrorLog log;
    const QImage image = utils.FrameToImage(frame);
    const std::vector<Testing::ResizeRequest> requests = effects->Requests();
    const std::optional<SquareSize> expected = SquarePixelSize(width, height, num, den);
    if (!square && !Shown(expected, kImageFormats[formatIndex])) {
        // No size Qt can hold: one entry, a null image, and no resizer made for it.
        FUZZ_CHECK(image.isNull());
        FUZZ_CHECK(log.Messages() == std::vector<std::string>{"Image corrupted."});
        FUZZ_CHECK(effects->Created(Proc::SettingsResizer::CLASS_ID) == 0);
        return;
    }
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(log.Entries().empty());
    if (square) {
        FUZZ_CHECK(requests.empty());
        FUZZ_CHECK(image.width() == static_cast<int>(width) && image.height() == static_cast<int>(height));
        return;
    }
    FUZZ_CHECK(requests.size() == 1);
    const Testing::ResizeRequest& request = requests.front();
    FUZZ_CHECK(request.resizeOption == Proc::SettingsResizer::RESIZE_BILINEAR);
    FUZZ_CHECK(request.sizeMode == Proc::SettingsResizer::SizeModes::Custom);
    FUZZ_CHECK(request.customMode == Proc::SettingsResizer::CustomModes::Exact);
    FUZZ_CHECK(request.target.aspectNum == 1 && request.target.aspectDen == 1);
    FUZZ_CHECK(request.target.width == expected->width);
    FUZZ_CHECK(request.target.height == expected->height);
    // The image takes the size the resizer made, whatever was asked for.
    FUZZ_CHECK(image.width() == static_cast<int>(resized.width));
    FUZZ_CHECK(image.height() == static_cast<int>(resized.height));
}

} // namespace Fuzz
} // namespace Ostrind
