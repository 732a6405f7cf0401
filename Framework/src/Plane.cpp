// SPDX-License-Identifier: MIT
#include "WorkerPool.h"

#include <Ostrind/Proc/Plane.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Ostrind {
namespace Proc {
namespace {

std::uint64_t Magnitude(std::int64_t value)
{
    // Through unsigned arithmetic so that INT64_MIN has a magnitude too.
    const auto bits = static_cast<std::uint64_t>(value);
    // Two's complement negation: a stride of -64 gives 64, and INT64_MIN gives 2^63, which signed
    // negation could not represent.
    return value < 0 ? ~bits + 1 : bits;
}

// Checks one plane on its own and returns nothing; `role` is "Source" or "Destination".
template <int ReadOnly>
void CheckPlane(const Details::PlaneTemplate<ReadOnly>& plane, const char* role, bool writesPadding)
{
    // An empty plane passes with null data and any stride. Leaving here also keeps rows - 1 below
    // from wrapping around.
    if (plane.rows == 0) {
        return;
    }
    if (plane.data == nullptr) {
        throw std::invalid_argument(std::string(role) + " plane has " + std::to_string(plane.rows) +
                                    " rows but no data");
    }
    const std::uint64_t step = Magnitude(plane.stride);
    // A single row never steps, so its stride may be anything, even 0. With more rows, a step
    // shorter than rowBytes would make neighbours overlap.
    if (plane.rows > 1 && plane.rowBytes > step) {
        throw std::invalid_argument(std::string(role) + " plane rowBytes " + std::to_string(plane.rowBytes) +
                                    " exceed |stride| " + std::to_string(step));
    }
    // Bytes from the lowest row's first byte to the end of the highest row (its padding
    // included when it is cleared).
    const std::uint64_t lastRow = writesPadding && step > plane.rowBytes ? step : plane.rowBytes;
    std::uint64_t span = 0;
    // Three rows of 50 bytes at stride -64 span 64 * 2 + 50 = 178 bytes, or 192 when padding is
    // cleared. The PTRDIFF_MAX limit keeps the signed row offsets in CopyPlane representable.
    if (__builtin_mul_overflow(step, plane.rows - 1, &span) || __builtin_add_overflow(span, lastRow, &span) ||
        span > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        throw std::invalid_argument(std::string(role) + " plane of " + std::to_string(plane.rows) + " rows of stride " +
                                    std::to_string(plane.stride) + " spans more bytes than memory has");
    }
    // A capacity of 0 turns this check off.
    if (plane.capacity != 0 && span > plane.capacity) {
        throw std::invalid_argument(std::string(role) + " plane reaches " + std::to_string(span) +
                                    " bytes, past its capacity of " + std::to_string(plane.capacity));
    }
}

template <int ReadOnly>
bool IsContiguous(const Details::PlaneTemplate<ReadOnly>& plane)
{
    // A negative stride is refused even when its magnitude equals rowBytes, because such rows run
    // backwards in memory.
    return plane.rows == 1 || (plane.stride > 0 && static_cast<std::uint64_t>(plane.stride) == plane.rowBytes);
}

// Rows [begin, end): a contiguous run with one memcpy, otherwise row by row with the padding
// cleared where asked.
void CopyRows(const Details::PlaneTemplate<1>& source, const Details::PlaneTemplate<0>& destination,
              std::size_t rowBytes, std::size_t padding, bool contiguous, std::size_t begin, std::size_t end)
{
    if (contiguous) {
        if (rowBytes != 0) {
            // Each band's address from the first row's, never stepping a pointer past the plane.
            std::memcpy(destination.data + static_cast<std::ptrdiff_t>(begin) * destination.stride,
                        source.data + static_cast<std::ptrdiff_t>(begin) * source.stride, rowBytes * (end - begin));
        }
        return;
    }
    for (std::size_t row = begin; row < end; ++row) {
        const std::uint8_t* from = source.data + static_cast<std::ptrdiff_t>(row) * source.stride;
        std::uint8_t* to = destination.data + static_cast<std::ptrdiff_t>(row) * destination.stride;
        if (rowBytes != 0) {
            std::memcpy(to, from, rowBytes);
        }
        if (padding != 0) {
            std::memset(to + rowBytes, 0, padding);
        }
    }
}

} // namespace

void CopyPlane(const Details::PlaneTemplate<1>& source, const Details::PlaneTemplate<0>& destination)
{
    if (source.rowBytes != destination.rowBytes) {
        throw std::invalid_argument("Planes disagree in rowBytes: source " + std::to_string(source.rowBytes) +
                                    ", destination " + std::to_string(destination.rowBytes));
    }
    if (source.rows != destination.rows) {
        throw std::invalid_argument("Planes disagree in rows: source " + std::to_string(source.rows) +
                                    ", destination " + std::to_string(destination.rows));
    }
    CheckPlane(source, "Source", false);
    CheckPlane(destination, "Destination", destination.clearPadding);
    if (source.rows == 0) {
        return;
    }

    const std::uint64_t destinationStep = Magnitude(destination.stride);
    const bool clearPadding = destination.clearPadding && destinationStep > destination.rowBytes;
    const bool contiguous = !clearPadding && IsContiguous(source) && IsContiguous(destination);
    const auto rowBytes = static_cast<std::size_t>(source.rowBytes);
    const auto padding = static_cast<std::size_t>(clearPadding ? destinationStep - destination.rowBytes : 0);
    // A large plane's rows go to the framework's workers in bands: one core does not reach the
    // memory's bandwidth. A copy is a quarter as much work per byte as a libyuv conversion, but
    // workers kept awake between frames make bands of half the usual cost pay.
    const Core::Details::ConversionScope scope;
    Core::Details::RunInBands(static_cast<std::size_t>(source.rows), 1, (rowBytes + padding) / 2,
                              [&](std::size_t begin, std::size_t end) {
                                  CopyRows(source, destination, rowBytes, padding, contiguous, begin, end);
                              });
}

} // namespace Proc
} // namespace Ostrind
