#pragma once

// The YUV-to-RGB matrices the converter decodes with, and libyuv constants that decode them
// exactly.

namespace libyuv {
struct YuvConstants;
} // namespace libyuv

namespace Ostrind {
namespace Proc {
namespace Effects {

enum class Matrix { Bt601, Bt709, Bt2020 };

// Luma weights of red and blue (green has the rest).
struct LumaWeights {
    double kr;
    double kb;
};
LumaWeights WeightsOf(Matrix matrix) noexcept;

// libyuv constants decoding 8-bit YUV of `matrix` in limited or full range within 2 levels of
// the exact result on every channel, or nullptr when this libyuv cannot (the caller then takes
// another route). swapUv: the "Yvu" set, which decodes with U and V exchanged and writes red and
// blue exchanged. The constants are static: never freed, safe to share between threads.
// Checked on first use of each set, a few microseconds.
const libyuv::YuvConstants* ExactYuvConstants(Matrix matrix, bool fullRange, bool swapUv) noexcept;

} // namespace Effects
} // namespace Proc
} // namespace Ostrind
