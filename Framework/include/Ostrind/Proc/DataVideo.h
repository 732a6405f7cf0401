// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Conf.h>
#include <Ostrind/Export.h>
#include <Ostrind/PixFmt.h>
#include <Ostrind/Proc/Plane.h>
#include <Ostrind/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <cstddef>
#include <stdexcept>

namespace Ostrind {
namespace Proc {

// What the built-in frame factory throws for a size whose planes do not fit in memory: an
// std::invalid_argument, as for any other value it refuses, of its own type so that a caller can
// tell a size too large from a bad value without reading the message.
class OSTRIND_API FrameTooLargeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
    ~FrameTooLargeError() override;
};

// A video frame: geometry, pixel format, colour space and its planes. The planes' memory belongs
// to plane-memory holders (GetPlaneBuffer), which keep it alive while they have an owner, also
// after the frame itself is gone.
class IDataVideo : public IRefCountable {
public:
    virtual const Conf::FrameInfo& GetFrameInfo() const = 0;
    virtual PixFmt GetPixelFormat() const = 0;
    virtual const Conf::ColorSpace& GetColorSpace() const = 0;
    // Plane descriptors; an index at or past GetPlaneCount throws std::out_of_range.
    virtual Details::PlaneTemplate<0> GetPlane(std::size_t index) = 0;
    virtual Details::PlaneTemplate<1> GetPlane(std::size_t index) const = 0;
    // A new owner of the holder of that plane's memory; std::out_of_range as for GetPlane.
    virtual boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const = 0;
    virtual std::size_t GetPlaneCount() const = 0;
};

// Makes frames. Never returns a null handle.
class IFactoryDataVideo : public IRefCountable {
public:
    // A new frame of that colour space, format and geometry, its pixels uninitialised. The caller
    // owns the handle. Plane 0 has `rows` = height and, for packed formats, `rowBytes` = width ×
    // bytes per pixel, counted in whole pixel groups where pixels share chroma (yuyv422, uyvy422:
    // pairs, so width 101 gives 204) and in whole bytes for less than a byte a pixel (monob, rgb4).
    // The built-in factory throws std::invalid_argument naming the value for a zero width or
    // height, an unknown or hardware format, FrameTooLargeError (an std::invalid_argument) for a
    // size whose planes do not fit in memory, and std::bad_alloc when the memory for a size that
    // fits cannot be had.
    virtual boost::intrusive_ptr<IDataVideo> CreateDataVideo(const Conf::ColorSpace& colorSpace, PixFmt format,
                                                             const Conf::FrameInfo& info) const = 0;
};

} // namespace Proc
} // namespace Ostrind
