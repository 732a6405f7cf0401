// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Framework.h>

#include <QImage>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace MediaUtilPreview {

// Tells which way FrameToImage built an image. While a probe lives, every effect the framework's
// effect factory makes is wrapped so that the probe sees the frame each Process leaves in the
// handle; an image whose first byte is plane 0 of the last such frame wraps that frame's memory
// (shared), any other image holds a copy (copied). The last frame is still alive when the
// library copies it, so a copy can never sit at its address.
class PathProbe {
public:
    // Installs the observing effect factory over the current one. Make the ImageUtils objects
    // whose converter should be observed after this.
    PathProbe();
    // Restores the effect factory it replaced.
    ~PathProbe();
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    // Forget the frames seen so far; call before each conversion.
    void Reset() { m_lastPlane = 0; }
    // True when image wraps plane 0 of the last frame an effect produced since Reset.
    bool IsShared(const QImage& image) const;

    // Called by the observing effects.
    void Saw(const Ostrind::Proc::IDataVideo& frame);

private:
    const boost::intrusive_ptr<Ostrind::Proc::IEffectFactory> m_replaced;
    // Kept as a number: the frame may be gone when it is compared.
    std::uintptr_t m_lastPlane = 0;
};

} // namespace MediaUtilPreview
