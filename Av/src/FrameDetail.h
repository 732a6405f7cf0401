// SPDX-License-Identifier: MIT
#pragma once

// Inside the video layer: how a frame carries its FrameFacts, and frames that derive from another
// one without touching its pixels.

#include <Ostrind/Av/Frame.h>
#include <Ostrind/Conf.h>
#include <Ostrind/RefCountable.h>

#include <memory>
#include <optional>

namespace Ostrind {
namespace Av {
namespace Detail {

struct DoviRpu;

// The metadata of a decoded frame that changes from scene to scene, beside its FrameFacts.
struct DynamicHdr {
    // Dolby Vision's RPU, as FFmpeg parsed it; null where the frame has none.
    std::shared_ptr<const DoviRpu> dovi;
    // HDR10+'s (SMPTE ST 2094-40) peak of the scene, in cd/m²: the largest of its maxscl, else
    // the highest percentile of its distribution of maxRGB.
    std::optional<double> scenePeak;
};

// Mixed into the layer's own frames; GetFrameFacts finds it with dynamic_cast.
class IFrameFactsCarrier {
public:
    virtual const FrameFacts& GetFacts() const = 0;
    virtual const DynamicHdr& GetDynamic() const = 0;

protected:
    ~IFrameFactsCarrier() = default;
};

// The dynamic metadata of a frame made by WrapFrame or derived from one; none for other frames.
DynamicHdr DynamicHdrOf(const Proc::IDataVideo& frame);

// A frame that shows `inner`'s planes (the same memory, no copy) under its own colour space and
// facts, and inner's dynamic metadata (or `dynamic`); it owns `inner` until its last owner lets go.
boost::intrusive_ptr<Proc::IDataVideo> WithFacts(const boost::intrusive_ptr<Proc::IDataVideo>& inner,
                                                 const Conf::ColorSpace& colorSpace, const FrameFacts& facts);
boost::intrusive_ptr<Proc::IDataVideo> WithFacts(const boost::intrusive_ptr<Proc::IDataVideo>& inner,
                                                 const Conf::ColorSpace& colorSpace, const FrameFacts& facts,
                                                 const DynamicHdr& dynamic);

// A new frame of the framework's factory holding a copy of frame's planes, tags and geometry: what
// a view writes into once another owner holds the frame it shows, so that its writes (and the
// image of a frame handed over to be shown) never reach that owner's frame.
boost::intrusive_ptr<Proc::IDataVideo> PrivateCopy(const Proc::IDataVideo& frame);

// The field of an interlaced frame shown first (the top one unless its facts say bottom first) as
// a progressive frame of half the lines over frame's own planes (every other line, no copy), its
// pixels twice as tall; its facts frame's, not interlaced. Null where the field cannot be cut so:
// a format FFmpeg does not name, or a height whose fields would split a line of subsampled chroma.
boost::intrusive_ptr<Proc::IDataVideo> FirstField(const boost::intrusive_ptr<Proc::IDataVideo>& frame);

} // namespace Detail
} // namespace Av
} // namespace Ostrind
