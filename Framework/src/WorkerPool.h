// SPDX-License-Identifier: MIT
#pragma once

// The framework's own worker threads, which the built-in effects lend a frame's row bands to.
// Internal to the framework library; nothing here is exported.

#include <Ostrind/Core/Threads.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace Ostrind {
namespace Core {
namespace Details {

// Processes rows [begin, end) of a frame. A RunInBands called from within a band runs all of its
// rows on that thread.
using BandBody = std::function<void(std::size_t begin, std::size_t end)>;

// Runs body over rows [0, rows) and returns when every row is done. The rows are split into bands
// that start at multiples of `granule` (2 for 4:2:0 chroma) when idle workers can be claimed and
// the frame is worth splitting; otherwise the caller's thread does every row at once. `costPerRow`
// weighs a row: the bytes it writes for work as light as libyuv's conversions, more for heavier
// work (the resizer counts 4 times its bytes). Whatever the split, body sees each row exactly once, so a body whose
// rows are independent gives the same bytes with any number of workers. The first exception a
// band throws is rethrown here once every band has stopped.
void RunInBands(std::size_t rows, std::size_t granule, std::size_t costPerRow, const BandBody& body);

// For the span of a conversion: counts the callers at work (bands are not handed out to more
// threads than the machine has cores beside them), starts the pool on first use, and tells the
// pool when conversions happen so that it gives kept memory back once they stop.
class ConversionScope {
public:
    ConversionScope() noexcept;
    ~ConversionScope();
    ConversionScope(const ConversionScope&) = delete;
    ConversionScope& operator=(const ConversionScope&) = delete;
};

// What CoreManager::SetWorkerThreads, GetWorkerThreads, SetExecutor and GetExecutor, and
// ThreadBudget and Post, do.
void SetWorkerThreads(unsigned count);
unsigned GetWorkerThreads();
void SetExecutor(std::shared_ptr<IExecutor> executor);
std::shared_ptr<IExecutor> GetExecutor();
unsigned ThreadBudget() noexcept;
void Post(std::function<void()> task);

} // namespace Details
} // namespace Core
} // namespace Ostrind
