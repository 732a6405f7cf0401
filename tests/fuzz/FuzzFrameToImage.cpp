// SPDX-License-Identifier: MIT
#include "FrameworkDoubles.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "SquarePixelModel.h"

#include <MediaUtil/ImageUtils.h>

#include <QColorSpace>
#include <QImage>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ostrind {
namespace Fuzz {
namespace {

using Testing::CountedHolder;

// A resize larger than this many pixels is refused before the built-in resizer allocates it: the
// fuzzer would spend its time on memory, and the library's side of such a call is the same.
constexpr std::uint64_t kMaxResizePixels = std::uint64_t{1} << 22;

class ResizeTooLarge : public std::runtime_error {
public:
    ResizeTooLarge() : std::runtime_error("resize target too large to fuzz") {}
};

// The built-in resizer behind a size limit.
class GuardedResizer : public RefCounted<IEffect> {
public:
    explicit GuardedResizer(boost::intrusive_ptr<IEffect> resizer) : m_resizer(std::move(resizer)) {}

    bool SetSettings(const Proc::ISettings& settings) override
    {
        m_settings = &dynamic_cast<const Proc::SettingsResizer&>(settings);
        return m_resizer->SetSettings(settings);
    }
    bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) override
    {
        const Conf::FrameInfo& target = m_settings->GetTarget();
        if (std::uint64_t{target.width} * target.height > kMaxResizePixels) {
            throw ResizeTooLarge();
        }
        return m_resizer->Process(frame);
    }

private:
    const boost::intrusive_ptr<IEffect> m_resizer;
    const Proc::SettingsResizer* m_settings = nullptr;
};

// The built-in effect factory, with its resizers behind the size limit.
class GuardedEffectFactory : public RefCounted<Proc::IEffectFactory> {
public:
    explicit GuardedEffectFactory(boost::intrusive_ptr<Proc::IEffectFactory> builtIn) : m_builtIn(std::move(builtIn)) {}

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        boost::intrusive_ptr<IEffect> effect = m_builtIn->CreateEffect(classId, implName, context);
        if (classId == Proc::SettingsResizer::CLASS_ID) {
            return MakeRefCounted<GuardedResizer>(std::move(effect));
        }
        return effect;
    }

private:
    const boost::intrusive_ptr<Proc::IEffectFactory> m_builtIn;
};

// Installs the guarded factory for one input; the built-in one again afterwards.
class GuardedFramework {
public:
    GuardedFramework()
    {
        Core::CoreManager& core = Core::CoreManager::Instance();
        core.SetEffectFactory(nullptr);
        core.SetEffectFactory(MakeRefCounted<GuardedEffectFactory>(core.GetEffectFactory()));
    }
    ~GuardedFramework() { Core::CoreManager::Instance().SetEffectFactory(nullptr); }
    GuardedFramework(const GuardedFramework&) = delete;
    GuardedFramework& operator=(const GuardedFramework&) = delete;
};

// Another frame's planes copied into rows of another layout: padded, running upwards, or both.
// Everything else is the original's.
class RelaidFrame : public RefCounted<Proc::IDataVideo> {
public:
    RelaidFrame(const boost::intrusive_ptr<Proc::IDataVideo>& original, std::uint64_t padding, bool upwards)
        : m_original(original)
    {
        const Proc::IDataVideo& source = *original;
        for (std::size_t p = 0; p < source.GetPlaneCount(); ++p) {
            const Proc::Details::PlaneTemplate<1> plane = source.GetPlane(p);
            const std::uint64_t pitch = plane.rowBytes + padding;
            auto holder = MakeRefCounted<CountedHolder>(static_cast<std::size_t>(pitch * plane.rows));
            std::uint8_t* first = holder->Data() + (upwards && plane.rows > 0 ? (plane.rows - 1) * pitch : 0);
            const std::int64_t stride = upwards ? -static_cast<std::int64_t>(pitch) : static_cast<std::int64_t>(pitch);
            m_planes.push_back({first, stride, plane.rowBytes, plane.rows});
            m_holders.push_back(holder);
            Proc::CopyPlane(plane, {first, stride, plane.rowBytes, plane.rows, 0, false});
        }
    }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_original->GetFrameInfo(); }
    PixFmt GetPixelFormat() const override { return m_original->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_original->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        const Plane& plane = m_planes.at(index);
        return {plane.first, plane.stride, plane.rowBytes, plane.rows, 0, false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        const Plane& plane = m_planes.at(index);
        return {plane.first, plane.stride, plane.rowBytes, plane.rows, 0, false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override { return m_holders.at(index); }
    std::size_t GetPlaneCount() const override { return m_planes.size(); }

private:
    struct Plane {
        std::uint8_t* first;
        std::int64_t stride;
        std::uint64_t rowBytes;
        std::uint64_t rows;
    };

    const boost::intrusive_ptr<Proc::IDataVideo> m_original;
    std::vector<Plane> m_planes;
    std::vector<boost::intrusive_ptr<CountedHolder>> m_holders;
};

std::uint32_t PickRatioTerm(FuzzInput& in)
{
    static constexpr std::uint32_t kTerms[] = {
        0, 1, 1, 1, 2, 3, 4, 8, 9, 10, 11, 15, 16, 45, 64, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const std::uint8_t pick = in.Byte();
    if (pick < 200) {
        return kTerms[pick % (sizeof(kTerms) / sizeof(kTerms[0]))];
    }
    return pick < 240 ? in.Byte() : in.U32();
}

Conf::ColorSpace PickColorSpace(FuzzInput& in)
{
    const std::uint8_t pick = in.Byte();
    if (pick < 160) {
        return Conf::kSrgb;
    }
    if (pick < 220) {
        return Conf::kSrgbLinear;
    }
    return {in.Byte() % 4, in.Byte() % 16, in.Byte() % 4};
}

bool InTable(const Conf::ColorSpace& colorSpace)
{
    return colorSpace == Conf::kSrgb || colorSpace == Conf::kSrgbLinear;
}

struct Outcome {
    QImage image;
    bool skipped = false; // the effects refused the frame or the resize was too large to fuzz
    bool colorSpaceError = false;
    bool resizerAsked = false; // the resize was too large to fuzz, or the resizer refused it
    bool corrupted = false;    // a null image and the one entry "Image corrupted."
};

// FrameToImage with every exception sorted: the library's own argument error, the effects'
// refusals, and anything else, which is a fault.
Outcome Convert(const Util::ImageUtils& utils, const boost::intrusive_ptr<Proc::IDataVideo>& frame)
{
    Outcome outcome;
    const Testing::ErrorLog log;
    try {
        outcome.image = utils.FrameToImage(frame);
    } catch (const ResizeTooLarge&) {
        outcome.skipped = true;
        outcome.resizerAsked = true;
    } catch (const std::out_of_range& e) {
        Fail(__FILE__, __LINE__, e.what()); // the converter left a format outside the table
    } catch (const std::invalid_argument& e) {
        const auto* located = dynamic_cast<const boost::exception*>(&e);
        const char* const* function = located ? boost::get_error_info<boost::throw_function>(*located) : nullptr;
        if (function != nullptr) {
            FUZZ_CHECK(std::strcmp(*function, "FindQTColorSpace") == 0);
            FUZZ_CHECK(std::string(e.what()).rfind("Color space not supported\n", 0) == 0);
            outcome.colorSpaceError = true;
        } else {
            // The effects refuse formats that neither libyuv nor libswscale handles.
            const std::string what = e.what();
            if (what.rfind("Resizer: ", 0) == 0) {
                outcome.resizerAsked = true;
            } else if (what.rfind("PixelFormatConverter: ", 0) != 0) {
                Fail(__FILE__, __LINE__, e.what());
            }
            outcome.skipped = true;
        }
    }
    const std::vector<std::string> messages = log.Messages();
    outcome.corrupted = !messages.empty();
    if (outcome.corrupted) {
        FUZZ_CHECK(messages == std::vector<std::string>{"Image corrupted."});
        FUZZ_CHECK(outcome.image.isNull());
    }
    return outcome;
}

} // namespace

void FuzzFrameToImage(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const auto format = static_cast<PixFmt>(in.Byte() % (PIX_FMT_P416LE + 1));
    const std::uint32_t width = 1 + in.Byte() % 40;
    const std::uint32_t height = 1 + in.Byte() % 40;
    const std::uint32_t aspectNum = PickRatioTerm(in);
    const std::uint32_t aspectDen = PickRatioTerm(in);
    const Conf::ColorSpace colorSpace = PickColorSpace(in);
    const std::uint8_t layout = in.Byte();
    const std::uint64_t padding = layout & 1 ? 1 + in.Byte() % 64 : 0;
    const bool upwards = (layout & 2) != 0;
    if (GetPixFmtName(format) == nullptr) {
        return;
    }
    const GuardedFramework framework;
    boost::intrusive_ptr<Proc::IDataVideo> frame;
    try {
        frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
            colorSpace, format, Conf::FrameInfo(width, height, aspectNum, aspectDen));
    } catch (const std::invalid_argument&) {
        return; // hardware formats have no planes to fill
    }
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            in.Fill(plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes);
        }
    }
    const boost::intrusive_ptr<Proc::IDataVideo> relaid =
        padding != 0 || upwards ? MakeRefCounted<RelaidFrame>(frame, padding, upwards) : frame;
    const int holders = Testing::Live().holders;

    const Util::ImageUtils utils;
    const Outcome outcome = Convert(utils, relaid);
    // Our two handles, or the relaid frame's and ours: the library kept none.
    FUZZ_CHECK(frame->GetRefCount() == 2);
    FUZZ_CHECK(relaid == frame || relaid->GetRefCount() == 1);
    const std::optional<SquareSize> square = SquarePixelSize(width, height, aspectNum, aspectDen);
    // The converter's format decides how wide an image Qt holds: 8 bits a pixel at most, 32 at
    // least. A size no format holds never reaches the resizer; one that every format holds is shown.
    if (!Shown(square, QImage::Format_Grayscale8)) {
        FUZZ_CHECK(!outcome.resizerAsked);
        FUZZ_CHECK(outcome.corrupted || outcome.skipped);
    }
    if (Shown(square, QImage::Format_RGB32)) {
        FUZZ_CHECK(!outcome.corrupted);
    }
    if (outcome.corrupted) {
        FUZZ_CHECK(Testing::Live().holders == holders);
        return;
    }
    if (outcome.skipped) {
        return;
    }
    FUZZ_CHECK(outcome.colorSpaceError == !InTable(colorSpace));
    if (outcome.colorSpaceError) {
        FUZZ_CHECK(Testing::Live().holders == holders);
        return;
    }

    const QImage& image = outcome.image;
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(Util::FindPixelFormat(image.format()) != PIX_FMT_NONE);
    FUZZ_CHECK(image.colorSpace() == Util::FindQTColorSpace(colorSpace));
    if (square) {
        FUZZ_CHECK(static_cast<std::uint32_t>(image.width()) == square->width);
        FUZZ_CHECK(static_cast<std::uint32_t>(image.height()) == square->height);
    }
    // libswscale's Bayer demosaic reads the byte after each row, so its last column depends on the
    // row padding, which no frame defines.
    const bool bayer = format >= PIX_FMT_BAYER_BGGR8 && format <= PIX_FMT_BAYER_GRBG16BE;
    if (relaid != frame && !bayer) {
        // The row layout of the source must not change a pixel.
        const Outcome packed = Convert(utils, frame);
        FUZZ_CHECK(!packed.skipped && !packed.colorSpaceError);
        FUZZ_CHECK(packed.image == image);
    }
    // A table format with square pixels is copied as it is.
    if (Util::FindPixelFormat(image.format()) == format && aspectNum == 1 && aspectDen == 1) {
        const Proc::IDataVideo& source = *relaid;
        const Proc::Details::PlaneTemplate<1> plane = source.GetPlane(0);
        for (int row = 0; row < image.height(); ++row) {
            FUZZ_CHECK(std::memcmp(image.constScanLine(row), plane.data + row * plane.stride, plane.rowBytes) == 0);
        }
    }
}

} // namespace Fuzz
} // namespace Ostrind
