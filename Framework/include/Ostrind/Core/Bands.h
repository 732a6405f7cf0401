// SPDX-License-Identifier: MIT
#pragma once

// Work on a frame's rows shared with the framework's worker threads, the same threads its
// converter and resizer use, so that a program has one pool whatever it converts with.

#include <Ostrind/Export.h>

#include <cstddef>
#include <functional>

namespace Ostrind {
namespace Core {

// Does rows [begin, end) of the work. Called on the caller's thread and on workers, for disjoint
// ranges at once: what it writes per row must not overlap another row's. Must not call RunInBands.
using BandFunction = std::function<void(std::size_t begin, std::size_t end)>;

// Runs band over rows [0, rows) and returns once every row is done. Idle workers of the
// framework's pool (CoreManager::SetWorkerThreads) take bands when they can be claimed at once,
// the machine has cores no other caller uses and the rows are worth splitting; the caller's thread
// takes bands beside them and waits for the rest. Each thread starts on a share of the rows of its
// own, the same workers on the same rows call after call while the pool is otherwise idle (what
// band wrote stays in that core's caches), and then helps with the others'.
// Otherwise the caller does every row in one call band(0, rows). Bands start at multiples of `granule` (for
// instance 2, for rows of 4:2:0 chroma; 0 counts as 1). `costPerRow` weighs a row: the bytes a row
// writes for light work such as a copy or a libyuv conversion, more for heavier work; rows worth
// less than a few hundred KiB of such work in all are not split. Each row is passed exactly once,
// so a band function whose rows are independent gives the same result however the rows are split.
//
// Safe from any number of threads at once; never creates a thread once the pool runs (the pool
// starts with the first call, or the first conversion). The first exception a band throws is
// rethrown here once every band has stopped; the other rows may be done or not.
OSTRIND_API void RunInBands(std::size_t rows, std::size_t granule, std::size_t costPerRow, const BandFunction& band);

} // namespace Core
} // namespace Ostrind
