// SPDX-License-Identifier: MIT
#include "DisplayDetail.h"
#include "FrameDetail.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>
#include <Ostrind/Framework.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace Ostrind::Av {
namespace {

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId)
{
    return Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(classId, Proc::ImplNames::DEFAULT, nullptr);
}

bool HasAlpha(PixFmt format)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(format));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// The frame turned upright. Formats libyuv cannot turn (4:2:2 sideways, 4:4:4 at 10 bits, packed
// YUV) are turned as the 32-bit RGB that showing them makes anyway: bgr0, so that an opaque
// picture stays opaque, or bgra where the frame has alpha.
FramePtr Upright(const FramePtr& frame, const Orientation& orientation)
{
    if (orientation == Orientation{}) {
        return frame;
    }
    if (orientation.clockwise != 0 && orientation.clockwise != 90 && orientation.clockwise != 180 &&
        orientation.clockwise != 270) {
        // ApplyOrientation names it.
        return ApplyOrientation(frame, orientation);
    }
    try {
        return ApplyOrientation(frame, orientation);
    } catch (const std::invalid_argument&) {
        // Made once and never destroyed: another thread may still make a picture while the
        // program exits.
        static const auto& opaque = *new Proc::SettingsPixelFormatConverter({PIX_FMT_BGR0}, true);
        static const auto& withAlpha = *new Proc::SettingsPixelFormatConverter({PIX_FMT_BGRA}, true);
        const boost::intrusive_ptr<IEffect> converter = CreateEffect(Proc::SettingsPixelFormatConverter::CLASS_ID);
        converter->SetSettings(HasAlpha(frame->GetPixelFormat()) ? withAlpha : opaque);
        FramePtr rgb = frame;
        converter->Process(rgb);
        return ApplyOrientation(rgb, orientation);
    }
}

// The size with square pixels whose longest side is at most `longest`: the frame's shown shape
// (pixel aspect ratio applied across), shrunk where it is larger, never grown.
Conf::FrameInfo FittedSize(const Conf::FrameInfo& info, std::uint32_t longest)
{
    const double aspect =
        info.aspectNum == 0 || info.aspectDen == 0 ? 1.0 : static_cast<double>(info.aspectNum) / info.aspectDen;
    const double width = info.width * aspect;
    const double height = info.height;
    const double scale = std::min(1.0, longest / std::max(width, height));
    const auto side = [](double value) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(value), 1L, static_cast<long>(UINT32_MAX)));
    };
    return Conf::FrameInfo(side(width * scale), side(height * scale), 1, 1);
}

FramePtr Resized(const FramePtr& frame, const Conf::FrameInfo& target)
{
    Proc::SettingsResizer settings;
    // The mean over each destination pixel's footprint on a shrinking side.
    settings.resizeOption = Proc::SettingsResizer::RESIZE_BOX;
    settings.SetSizeMode(Proc::SettingsResizer::SizeModes::Custom);
    settings.SetCustomMode(Proc::SettingsResizer::CustomModes::Exact, target);
    const boost::intrusive_ptr<IEffect> resizer = CreateEffect(Proc::SettingsResizer::CLASS_ID);
    resizer->SetSettings(settings);
    FramePtr resized = frame;
    resizer->Process(resized);
    return resized;
}

// The target of a fit, empty where the frame already fits with square pixels.
std::optional<Conf::FrameInfo> FitTarget(const Conf::FrameInfo& info, std::uint32_t longest)
{
    if (longest == 0) {
        return std::nullopt;
    }
    const Conf::FrameInfo target = FittedSize(info, longest);
    if (target.width == info.width && target.height == info.height && info.aspectNum == info.aspectDen) {
        return std::nullopt;
    }
    return target;
}

Orientation OrientationOf(const Proc::IDataVideo& frame, const PictureOptions& options)
{
    if (options.orientation) {
        return *options.orientation;
    }
    const std::optional<FrameFacts> facts = GetFrameFacts(frame);
    if (facts && facts->displayMatrix) {
        return OrientationFromDisplayMatrix(*facts->displayMatrix);
    }
    return Orientation{};
}

FramePtr Picture(const FramePtr& frame, const Orientation& orientation, const PictureOptions& options)
{
    const std::optional<Conf::FrameInfo> target = FitTarget(frame->GetFrameInfo(), options.fitLongestSide);
    const std::optional<std::int32_t> matrix = Detail::SettledYuvMatrix(*frame, options.display.matrix);
    if (target && matrix &&
        std::uint64_t{target->width} * target->height <
            std::uint64_t{frame->GetFrameInfo().width} * frame->GetFrameInfo().height) {
        // A YUV frame that shrinks is shrunk first, as it is coded: its colour is then mapped on
        // the few pixels left, not on every pixel of the frame (a 4K HDR frame's tone mapping
        // costs more than its decoding). The matrix stays the one its coded size settles, the
        // facts (range, HDR peak) its own.
        DisplayOptions display = options.display;
        display.matrix = *matrix;
        FramePtr small = Resized(frame, *target);
        if (const std::optional<FrameFacts> facts = GetFrameFacts(*frame)) {
            small = Detail::WithFacts(small, small->GetColorSpace(), *facts);
        }
        return Upright(ForDisplay(small, display), orientation);
    }
    // Colour first, from the frame as coded: its size settles an untagged matrix.
    FramePtr picture = Upright(ForDisplay(frame, options.display), orientation);
    if (const std::optional<Conf::FrameInfo> fit = FitTarget(picture->GetFrameInfo(), options.fitLongestSide)) {
        picture = Resized(picture, *fit);
    }
    return picture;
}

} // namespace

FramePtr ToPicture(const FramePtr& frame, const PictureOptions& options)
{
    if (!frame) {
        throw std::invalid_argument("ToPicture: no frame");
    }
    return Picture(frame, OrientationOf(*frame, options), options);
}

struct PictureStream::State {
    PictureOptions options;
    std::optional<Deinterlacer> deinterlacer;
    // An interlaced frame waiting for the one after it; its orientation already settled.
    std::optional<DecodedFrame> held;
    // The frame before the next one pushed, for its motion (Follow).
    FramePtr past;

    DecodedFrame Made(DecodedFrame frame, const FramePtr& progressive) const
    {
        frame.frame = Picture(progressive, frame.orientation, options);
        frame.orientation = Orientation{};
        return frame;
    }

    // A picture fitted to no more lines than a field has shows nothing that the other field would
    // add, and one field has no combing to remove: it is made from the first field alone, at once,
    // without bwdif's pass over the frame and the frame after. Null where that does not hold.
    FramePtr FieldFor(const FramePtr& interlaced) const
    {
        if (options.fitLongestSide == 0) {
            return nullptr;
        }
        const Conf::FrameInfo& info = interlaced->GetFrameInfo();
        if (FittedSize(info, options.fitLongestSide).height > info.height / 2) {
            return nullptr;
        }
        return Detail::FirstField(interlaced);
    }

    DecodedFrame MadeFromField(DecodedFrame frame, const FramePtr& field) const
    {
        // An untagged matrix is the one the whole frame's size settles, not the field's.
        PictureOptions fieldOptions = options;
        if (const std::optional<std::int32_t> matrix = Detail::SettledYuvMatrix(*frame.frame, options.display.matrix)) {
            fieldOptions.display.matrix = *matrix;
        }
        frame.frame = Picture(field, frame.orientation, fieldOptions);
        frame.orientation = Orientation{};
        return frame;
    }

    std::vector<DecodedFrame> Push(DecodedFrame frame)
    {
        if (!frame.frame) {
            throw std::invalid_argument("PictureStream: no frame");
        }
        if (options.orientation) {
            frame.orientation = *options.orientation;
        }
        std::vector<DecodedFrame> ready;
        const FramePtr pixels = frame.frame;
        if (!deinterlacer) {
            ready.push_back(Made(std::move(frame), pixels));
            return ready;
        }
        if (held) {
            const FramePtr progressive = deinterlacer->Process(held->frame, frame.frame);
            ready.push_back(Made(*held, progressive));
            held.reset();
        }
        if (IsInterlaced(*pixels)) {
            if (const FramePtr field = FieldFor(pixels)) {
                past.reset();
                ready.push_back(MadeFromField(std::move(frame), field));
                return ready;
            }
            if (past && !deinterlacer->Follows(pixels)) {
                // Its past, told: its own picture follows from the frame after it.
                deinterlacer->Process(past, pixels);
            }
            past.reset();
            held = std::move(frame);
        } else {
            past.reset();
            ready.push_back(Made(std::move(frame), pixels));
        }
        return ready;
    }
};

PictureStream::PictureStream(const PictureOptions& options) : m_state(std::make_unique<State>())
{
    m_state->options = options;
    if (!options.keepFields) {
        m_state->deinterlacer.emplace();
    }
}

PictureStream::~PictureStream() = default;
PictureStream::PictureStream(PictureStream&&) noexcept = default;
PictureStream& PictureStream::operator=(PictureStream&&) noexcept = default;

std::vector<DecodedFrame> PictureStream::Push(const DecodedFrame& frame)
{
    return m_state->Push(frame);
}

std::vector<FramePtr> PictureStream::Push(const FramePtr& frame)
{
    if (!frame) {
        throw std::invalid_argument("PictureStream: no frame");
    }
    DecodedFrame decoded;
    decoded.frame = frame;
    decoded.orientation = OrientationOf(*frame, m_state->options);
    std::vector<FramePtr> pictures;
    for (DecodedFrame& picture : m_state->Push(std::move(decoded))) {
        pictures.push_back(std::move(picture.frame));
    }
    return pictures;
}

std::vector<DecodedFrame> PictureStream::Flush()
{
    State& s = *m_state;
    std::vector<DecodedFrame> ready;
    if (s.held) {
        const FramePtr progressive = s.deinterlacer->Process(s.held->frame, nullptr);
        ready.push_back(s.Made(*s.held, progressive));
        s.held.reset();
    }
    if (s.deinterlacer) {
        s.deinterlacer->Reset();
    }
    return ready;
}

void PictureStream::Follow(const DecodedFrame& before)
{
    if (!before.frame) {
        throw std::invalid_argument("PictureStream: no frame");
    }
    if (m_state->deinterlacer) {
        m_state->past = before.frame;
    }
}

void PictureStream::Reset()
{
    m_state->held.reset();
    m_state->past.reset();
    if (m_state->deinterlacer) {
        m_state->deinterlacer->Reset();
    }
}

} // namespace Ostrind::Av
