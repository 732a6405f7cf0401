// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Export.h>

#include <cstdint>
#include <type_traits>

namespace Ostrind {
namespace Proc {
namespace Details {

// One image plane: rows of rowBytes bytes, the first at data, each next one stride bytes further
// (stride may be negative: rows then run upwards in memory). The descriptor owns nothing.
//
// capacity: how many bytes from the lowest row's first byte the plane may reach; 0 means not
//     given. Where given, CopyPlane checks that every row lies inside it before touching memory.
// clearPadding: for a destination plane, true asks CopyPlane to zero the bytes between rowBytes
//     and |stride| of every row it writes; false leaves them as they are. Ignored on a source.
template <int ReadOnly>
struct PlaneTemplate {
    using Pointer = std::conditional_t<ReadOnly != 0, const std::uint8_t*, std::uint8_t*>;

    // The parameters are not named as the members, which a program's -Wshadow would report.
    PlaneTemplate(Pointer planeData, std::int64_t planeStride, std::uint64_t planeRowBytes, std::uint64_t planeRows,
                  std::uint64_t planeCapacity, bool clearsPadding)
        : data(planeData), stride(planeStride), rowBytes(planeRowBytes), rows(planeRows), capacity(planeCapacity),
          clearPadding(clearsPadding)
    {
    }

    // A writable plane reads as a read-only one.
    template <int Other, typename = std::enable_if_t<(ReadOnly != 0 && Other == 0)>>
    PlaneTemplate(const PlaneTemplate<Other>& other) // NOLINT(google-explicit-constructor)
        : PlaneTemplate(other.data, other.stride, other.rowBytes, other.rows, other.capacity, other.clearPadding)
    {
    }

    Pointer data;
    std::int64_t stride;
    std::uint64_t rowBytes;
    std::uint64_t rows;
    std::uint64_t capacity;
    bool clearPadding;
};

} // namespace Details

// Copies `rows` rows of `rowBytes` bytes from source to destination, each plane stepping by its
// own stride; one memcpy when both planes are contiguous. A large plane is copied in bands on the
// framework's worker threads (see CoreManager::SetWorkerThreads); the call returns when every row
// is copied. Throws std::invalid_argument, and
// writes nothing, when the planes disagree in rowBytes or rows, when a plane's rowBytes exceeds
// |stride| (rows would overlap; a single row may have any stride), when a plane with rows has no
// data, or when a plane's rows reach past its given capacity.
OSTRIND_API void CopyPlane(const Details::PlaneTemplate<1>& source, const Details::PlaneTemplate<0>& destination);

} // namespace Proc
} // namespace Ostrind
