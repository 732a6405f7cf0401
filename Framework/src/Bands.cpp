// SPDX-License-Identifier: MIT
#include "WorkerPool.h"

#include <Ostrind/Core/Bands.h>

namespace Ostrind {
namespace Core {

void RunInBands(std::size_t rows, std::size_t granule, std::size_t costPerRow, const BandFunction& band)
{
    // Counted as a conversion, so that the pool is started, knows how many callers share the
    // cores, and gives kept memory back once such work stops.
    const Details::ConversionScope scope;
    Details::RunInBands(rows, granule, costPerRow, band);
}

} // namespace Core
} // namespace Ostrind
