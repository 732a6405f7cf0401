// SPDX-License-Identifier: MIT
#include "DisplayDetail.h"
#include "DolbyVision.h"
#include "ToneMap.h"

#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <libyuv/planar_functions.h>

#include <zimg.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Ostrind {
namespace Av {
namespace Detail {

namespace {

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

// zimg wants every plane's rows on 32-byte boundaries (x86's AVX); the framework's frames and
// FFmpeg's decoders give 64.
constexpr std::uintptr_t kZimgAlignment = 32;
// Bands narrower than this are not worth handing to a worker.
constexpr unsigned kMinBandRows = 64;
// How many times a row's output bytes zimg's conversion of it weighs, as the framework's banding
// counts cost.
constexpr std::size_t kZimgCostFactor = 16;

[[noreturn]] void ThrowZimgError(const char* step)
{
    std::array<char, 256> reason{};
    zimg_get_last_error(reason.data(), reason.size());
    throw std::runtime_error(std::string("ForDisplay: zimg ") + step + ": " + reason.data());
}

// zimg refusing to build a graph: out of memory, or tags it cannot convert together.
[[noreturn]] void ThrowGraphError()
{
    std::array<char, 256> reason{};
    const zimg_error_code_e code = zimg_get_last_error(reason.data(), reason.size());
    if (code == ZIMG_ERROR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    throw ZimgRefusal(std::string("ForDisplay: zimg cannot convert this frame: ") + reason.data());
}

struct GraphDeleter {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphDeleter>;

struct AlignedDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using AlignedBuffer = std::unique_ptr<void, AlignedDeleter>;

std::size_t RoundUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

AlignedBuffer AllocateBuffer(std::size_t bytes)
{
    void* memory = std::aligned_alloc(64, RoundUp(std::max<std::size_t>(bytes, 1), 64));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return AlignedBuffer(memory);
}

// zimg builds its tables of the transfer curves with each graph, which costs more than a band's
// conversion: the graphs of the last few formats are kept and shared, by every band and every
// frame of a stream. A graph is only read once built, so bands run it at once, each with a
// buffer of its own.
struct GraphKey {
    std::array<unsigned, 18> fields{};

    GraphKey(const zimg_image_format& from, const zimg_image_format& to, const zimg_graph_builder_params& params)
        : fields{from.width,
                 from.height,
                 static_cast<unsigned>(from.pixel_type),
                 from.depth,
                 from.subsample_w,
                 from.subsample_h,
                 static_cast<unsigned>(from.color_family),
                 static_cast<unsigned>(from.matrix_coefficients),
                 static_cast<unsigned>(from.transfer_characteristics),
                 static_cast<unsigned>(from.color_primaries),
                 static_cast<unsigned>(from.pixel_range),
                 static_cast<unsigned>(from.alpha),
                 static_cast<unsigned>(to.transfer_characteristics),
                 static_cast<unsigned>(to.color_primaries),
                 static_cast<unsigned>(to.alpha),
                 static_cast<unsigned>(to.color_family),
                 static_cast<unsigned>(params.allow_approximate_gamma),
                 static_cast<unsigned>(params.nominal_peak_luminance)}
    {
    }

    bool operator==(const GraphKey& other) const { return fields == other.fields; }
};

std::shared_ptr<const zimg_filter_graph> SharedGraph(const zimg_image_format& from, const zimg_image_format& to,
                                                     const zimg_graph_builder_params& params)
{
    constexpr std::size_t kKept = 8;
    // Made once and never destroyed: a stream's thread may still look a graph up while the program
    // exits. std::mutex is constant-initialised and has nothing to destroy.
    static std::mutex mutex;
    static auto& kept = *new std::vector<std::pair<GraphKey, std::shared_ptr<const zimg_filter_graph>>>();
    const GraphKey key(from, to, params);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found =
            std::find_if(kept.begin(), kept.end(), [&key](const auto& entry) { return entry.first == key; });
        if (found != kept.end()) {
            return found->second;
        }
    }
    // Built outside the lock: the other streams' frames need not wait for it.
    std::shared_ptr<const zimg_filter_graph> graph(zimg_filter_graph_build(&from, &to, &params),
                                                   zimg_filter_graph_free);
    if (!graph) {
        ThrowGraphError();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() == kKept) {
        kept.erase(kept.begin());
    }
    kept.emplace_back(key, graph);
    return graph;
}

// A frame's layout as zimg reads it: each component in its own plane, little-endian, in the low
// bits (or in all 16, as 10 bits at the top of 16 read as 16 bits of the same meaning); or YUV
// with the two chroma components interleaved in one plane, which each band splits first.
struct ZimgLayout {
    zimg_pixel_type_e type = ZIMG_PIXEL_BYTE;
    unsigned depth = 8;
    unsigned subsampleW = 0;
    unsigned subsampleH = 0;
    zimg_color_family_e family = ZIMG_COLOR_YUV;
    bool alpha = false;
    // U and V interleaved in plane planeOf[1] (V first when vFirst).
    bool interleaved = false;
    bool vFirst = false;
    // The frame's plane for zimg's planes R, G, B, A (or Y, U, V, A); grey reads its one plane
    // three times, as RGB.
    std::array<std::size_t, 4> planeOf{};
};

std::optional<ZimgLayout> LayoutOf(const AVPixFmtDescriptor& descriptor)
{
    constexpr std::uint64_t kUnreadable = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                          AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER;
    if ((descriptor.flags & kUnreadable) != 0 || descriptor.nb_components == 0) {
        return std::nullopt;
    }
    ZimgLayout layout;
    const AVComponentDescriptor& first = descriptor.comp[0];
    const bool isFloat = (descriptor.flags & AV_PIX_FMT_FLAG_FLOAT) != 0;
    int bytes = 1;
    if (isFloat) {
        if (first.depth != 32) {
            return std::nullopt;
        }
        layout.type = ZIMG_PIXEL_FLOAT;
        bytes = 4;
    } else if (first.depth <= 8) {
        layout.type = ZIMG_PIXEL_BYTE;
    } else if (first.depth <= 16) {
        layout.type = ZIMG_PIXEL_WORD;
        bytes = 2;
    } else {
        return std::nullopt;
    }
    layout.depth = static_cast<unsigned>(first.depth + first.shift);
    const bool rgb = (descriptor.flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool grey = descriptor.nb_components <= 2 && !rgb;
    layout.alpha = (descriptor.flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const int colourComponents = grey ? 1 : 3;
    if (descriptor.nb_components != colourComponents + (layout.alpha ? 1 : 0)) {
        return std::nullopt;
    }
    const auto planeOf = [&](int c) { return static_cast<std::size_t>(descriptor.comp[c].plane); };
    layout.interleaved = !grey && !rgb && descriptor.comp[1].plane == descriptor.comp[2].plane;
    if (layout.interleaved) {
        layout.vFirst = descriptor.comp[2].offset == 0;
    }
    std::array<int, 4> planeUse{};
    for (int c = 0; c < descriptor.nb_components; ++c) {
        const AVComponentDescriptor& component = descriptor.comp[c];
        const bool chroma = layout.interleaved && (c == 1 || c == 2);
        const int offset = chroma && ((c == 1) == layout.vFirst) ? bytes : 0;
        // Samples in the low bits, or filling the 16 bits from the top.
        const bool placed = component.shift == 0 || (bytes == 2 && component.depth + component.shift == 16);
        if (component.step != (chroma ? 2 * bytes : bytes) || !placed || component.offset != offset ||
            component.depth != first.depth || component.shift != first.shift || component.plane < 0 ||
            component.plane > 3) {
            return std::nullopt;
        }
        ++planeUse[static_cast<std::size_t>(component.plane)];
    }
    for (int c = 0; c < descriptor.nb_components; ++c) {
        const bool chroma = layout.interleaved && (c == 1 || c == 2);
        if (planeUse[planeOf(c)] != (chroma ? 2 : 1)) {
            return std::nullopt;
        }
    }
    if (grey) {
        layout.family = ZIMG_COLOR_RGB;
        layout.planeOf = {planeOf(0), planeOf(0), planeOf(0), layout.alpha ? planeOf(1) : 0};
    } else {
        layout.family = rgb ? ZIMG_COLOR_RGB : ZIMG_COLOR_YUV;
        layout.planeOf = {planeOf(0), planeOf(1), planeOf(2), layout.alpha ? planeOf(3) : 0};
        layout.subsampleW = descriptor.log2_chroma_w;
        layout.subsampleH = descriptor.log2_chroma_h;
    }
    return layout;
}

// The planar format of the same kind, depth class and chroma sampling that zimg reads, into
// which the framework's converter lays out what zimg cannot read as it is.
PixFmt PlanarFormatFor(const AVPixFmtDescriptor& descriptor)
{
    const bool deep = descriptor.comp[0].depth > 8;
    const bool alpha = (descriptor.flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if ((descriptor.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0) {
        return deep ? (alpha ? PIX_FMT_GBRAP16LE : PIX_FMT_GBRP16LE) : (alpha ? PIX_FMT_GBRAP : PIX_FMT_GBRP);
    }
    if (descriptor.nb_components <= 2) {
        return deep ? PIX_FMT_GRAY16LE : PIX_FMT_GRAY8;
    }
    const unsigned w = descriptor.log2_chroma_w;
    const unsigned h = descriptor.log2_chroma_h;
    if (w == 1 && h == 1) {
        return deep ? (alpha ? PIX_FMT_YUVA420P16LE : PIX_FMT_YUV420P16LE)
                    : (alpha ? PIX_FMT_YUVA420P : PIX_FMT_YUV420P);
    }
    if (w == 1 && h == 0) {
        return deep ? (alpha ? PIX_FMT_YUVA422P16LE : PIX_FMT_YUV422P16LE)
                    : (alpha ? PIX_FMT_YUVA422P : PIX_FMT_YUV422P);
    }
    return deep ? (alpha ? PIX_FMT_YUVA444P16LE : PIX_FMT_YUV444P16LE) : (alpha ? PIX_FMT_YUVA444P : PIX_FMT_YUV444P);
}

// The frame converted by the framework's converter into `format`; a copy into the framework's own
// layout when format is the frame's.
FramePtr Converted(const FramePtr& frame, PixFmt format)
{
    return Proc::Convert(frame, {format}, Proc::Conversion::Copy);
}

// zimg takes subsampled frames only in whole chroma samples: a frame of odd width or height is
// copied into one a column or row larger, its last column and row repeated.
FramePtr PaddedToWholeChroma(const FramePtr& frame, const AVPixFmtDescriptor& descriptor)
{
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    const std::uint32_t xMask = (1u << descriptor.log2_chroma_w) - 1;
    const std::uint32_t yMask = (1u << descriptor.log2_chroma_h) - 1;
    const Conf::FrameInfo padded((info.width + xMask) & ~xMask, (info.height + yMask) & ~yMask, info.aspectNum,
                                 info.aspectDen);
    const FramePtr copy = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        frame->GetColorSpace(), frame->GetPixelFormat(), padded);
    const Proc::IDataVideo& source = *frame;
    for (std::size_t p = 0; p < copy->GetPlaneCount(); ++p) {
        // Bytes of one sample position of the plane (two interleaved chroma samples count as one).
        std::uint64_t step = 1;
        for (int c = 0; c < descriptor.nb_components; ++c) {
            if (static_cast<std::size_t>(descriptor.comp[c].plane) == p) {
                step = std::max<std::uint64_t>(step, static_cast<std::uint64_t>(descriptor.comp[c].step));
            }
        }
        const Proc::Details::PlaneTemplate<1> from = source.GetPlane(p);
        const Proc::Details::PlaneTemplate<0> to = copy->GetPlane(p);
        for (std::uint64_t row = 0; row < to.rows; ++row) {
            const std::uint8_t* in = from.data + static_cast<std::int64_t>(std::min(row, from.rows - 1)) * from.stride;
            std::uint8_t* out = to.data + static_cast<std::int64_t>(row) * to.stride;
            std::memcpy(out, in, from.rowBytes);
            for (std::uint64_t x = from.rowBytes; x + step <= to.rowBytes; x += step) {
                std::memcpy(out + x, in + from.rowBytes - step, step);
            }
        }
    }
    return copy;
}

bool IsAligned(const Proc::IDataVideo& frame)
{
    for (std::size_t i = 0; i < frame.GetPlaneCount(); ++i) {
        const Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(i);
        if (reinterpret_cast<std::uintptr_t>(plane.data) % kZimgAlignment != 0 ||
            static_cast<std::uint64_t>(std::abs(plane.stride)) % kZimgAlignment != 0) {
            return false;
        }
    }
    return true;
}

const char* FormatName(PixFmt format)
{
    const char* name = GetPixFmtName(format);
    return name != nullptr ? name : "unknown";
}

// One row of `width` pixels of planar float RGB in linear light: what zimg's small computations
// here read and write.
zimg_image_format LinearRgbRow(unsigned width, zimg_color_primaries_e primaries)
{
    zimg_image_format format;
    zimg_image_format_default(&format, ZIMG_API_VERSION);
    format.width = width;
    format.height = 1;
    format.pixel_type = ZIMG_PIXEL_FLOAT;
    format.color_family = ZIMG_COLOR_RGB;
    format.matrix_coefficients = ZIMG_MATRIX_RGB;
    format.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    format.color_primaries = primaries;
    format.pixel_range = ZIMG_RANGE_FULL;
    return format;
}

// Runs a graph of LinearRgbRow formats once over `in` (each plane's `width` values), in buffers
// aligned as zimg wants them; the output planes. `what` names the graph in errors.
std::array<std::vector<float>, 3> RunFloatRow(const Graph& graph, unsigned width,
                                              const std::array<std::vector<float>, 3>& in, const std::string& what)
{
    const std::size_t rowBytes = RoundUp(width * sizeof(float), 64);
    const AlignedBuffer rows = AllocateBuffer(6 * rowBytes);
    auto* base = static_cast<std::uint8_t*>(rows.get());
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    for (unsigned p = 0; p < 3; ++p) {
        std::memcpy(base + p * rowBytes, in[p].data(), width * sizeof(float));
        source.plane[p] = {base + p * rowBytes, static_cast<std::ptrdiff_t>(rowBytes), ZIMG_BUFFER_MAX};
        target.plane[p] = {base + (3 + p) * rowBytes, static_cast<std::ptrdiff_t>(rowBytes), ZIMG_BUFFER_MAX};
    }
    std::size_t tmpSize = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize) != ZIMG_ERROR_SUCCESS) {
        ThrowZimgError(("cannot size " + what).c_str());
    }
    const AlignedBuffer tmp = AllocateBuffer(tmpSize);
    if (zimg_filter_graph_process(graph.get(), &source, &target, tmp.get(), nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS) {
        ThrowZimgError(("cannot compute " + what).c_str());
    }
    std::array<std::vector<float>, 3> out;
    for (unsigned p = 0; p < 3; ++p) {
        const auto* values = static_cast<const float*>(target.plane[p].data);
        out[p].assign(values, values + width);
    }
    return out;
}

// sRGB's encoding of linear light in [0, 1], computed by zimg at kEncodeSteps + 1 points, to 8 bits.
constexpr std::size_t kEncodeSteps = 16384;
using EncodeTable = std::array<std::uint8_t, kEncodeSteps + 1>;

EncodeTable BuildEncodeTable()
{
    constexpr unsigned kWidth = kEncodeSteps + 1;
    const zimg_image_format linear = LinearRgbRow(kWidth, ZIMG_PRIMARIES_BT709);
    zimg_image_format encoded = linear;
    encoded.transfer_characteristics = ZIMG_TRANSFER_IEC_61966_2_1;
    const Graph graph(zimg_filter_graph_build(&linear, &encoded, nullptr));
    if (!graph) {
        ThrowZimgError("cannot build sRGB's curve");
    }
    std::vector<float> steps(kWidth);
    for (unsigned i = 0; i < kWidth; ++i) {
        steps[i] = static_cast<float>(i) / kEncodeSteps;
    }
    const std::array<std::vector<float>, 3> encodedSteps =
        RunFloatRow(graph, kWidth, {steps, steps, steps}, "sRGB's curve");
    EncodeTable table{};
    for (unsigned i = 0; i < kWidth; ++i) {
        table[i] = static_cast<std::uint8_t>(std::lround(std::clamp(encodedSteps[0][i], 0.0f, 1.0f) * 255.0f));
    }
    return table;
}

const EncodeTable& SrgbEncodeTable()
{
    static const EncodeTable table = BuildEncodeTable();
    return table;
}

// How zimg's float alpha (value / (2^depth − 1)) is narrowed to 8 bits: to its high 8 bits, as
// libswscale narrows it, so that 8-bit alpha written at a deeper depth (255 as 1020 of 1023, or as
// 1023) comes back exactly; rounding would give 254 for 1020.
struct AlphaNarrowing {
    float levels = 255.0f; // 2^depth − 1
    int shift = 0;         // depth − 8
};

// One row of float light (or code values) into 4-byte B, G, R, A pixels: through sRGB's curve, or
// only quantised; clipped to [0, 1] either way. No branches, so that it vectorises.
void EncodeRow(const EncodeTable* table, const float* __restrict red, const float* __restrict green,
               const float* __restrict blue, const float* __restrict alpha, AlphaNarrowing narrowing,
               std::uint8_t* __restrict out, unsigned count) noexcept
{
    const auto level = [table](float value) {
        const float clipped = std::min(std::max(0.0f, value), 1.0f);
        if (table == nullptr) {
            return static_cast<std::uint8_t>(clipped * 255.0f + 0.5f);
        }
        return (*table)[static_cast<std::size_t>(clipped * static_cast<float>(kEncodeSteps) + 0.5f)];
    };
    for (unsigned x = 0; x < count; ++x) {
        out[4 * x] = level(blue[x]);
        out[4 * x + 1] = level(green[x]);
        out[4 * x + 2] = level(red[x]);
        out[4 * x + 3] = 255;
    }
    if (alpha != nullptr) {
        for (unsigned x = 0; x < count; ++x) {
            const float clipped = std::min(std::max(0.0f, alpha[x]), 1.0f);
            const auto sample = static_cast<std::uint32_t>(clipped * narrowing.levels + 0.5f);
            out[4 * x + 3] = static_cast<std::uint8_t>(sample >> narrowing.shift);
        }
    }
}

// SMPTE ST 428-1's curve decoded (H.273's transfer 17): V = (48 · L / 52.37)^(1 / 2.6), L = 1 the
// cinema's white of 48 cd/m², which the screen's white shows; then linear light in the source's
// primaries into BT.709's.
void DecodeSt428Row(const std::array<float, 9>& toBt709, float* __restrict red, float* __restrict green,
                    float* __restrict blue, unsigned count) noexcept
{
    constexpr float kScale = 52.37f / 48.0f;
    const auto linear = [](float value) { return kScale * std::pow(std::max(value, 0.0f), 2.6f); };
    const std::array<float, 9>& m = toBt709;
    for (unsigned x = 0; x < count; ++x) {
        const float r = linear(red[x]);
        const float g = linear(green[x]);
        const float b = linear(blue[x]);
        red[x] = m[0] * r + m[1] * g + m[2] * b;
        green[x] = m[3] * r + m[4] * g + m[5] * b;
        blue[x] = m[6] * r + m[7] * g + m[8] * b;
    }
}

// What every band shares.
struct Job {
    const Proc::IDataVideo* source = nullptr;
    ZimgLayout layout;
    zimg_image_format from{};
    zimg_image_format to{};
    zimg_graph_builder_params params{};
    Light light = Light::AsCoded;
    const ToneCurve* curve = nullptr;
    const EncodeTable* encode = nullptr;
    AlphaNarrowing alpha;
    // zimg gave code values in the source's primaries (transfer 17): decoded after it.
    bool st428 = false;
    std::array<float, 9> toBt709{};
    // zimg gave the base layer's samples: Dolby Vision's RPU makes light of them, with zimg's PQ
    // curve (a graph of one row, of width pixels) decoding the LMS between.
    const DoviMapping* dovi = nullptr;
    std::shared_ptr<const zimg_filter_graph> pqGraph;
    zimg_image_format pqFrom{};
    zimg_image_format pqTo{};
    std::uint8_t* target = nullptr; // bgr0 / bgra, row 0
    std::ptrdiff_t targetStride = 0;
    unsigned width = 0; // zimg's size, in whole chroma samples
    unsigned height = 0;
    unsigned shownWidth = 0; // the result's size
    unsigned shownHeight = 0;
    // Rows each band's graph reads (from.height), and the context it wants around a band.
    unsigned windowRows = 0;
    unsigned margin = 0;
    std::shared_ptr<const zimg_filter_graph> graph;
};

// The rows one band writes, and zimg's float output rows of them.
struct Band {
    const Job* job = nullptr;
    unsigned windowTop = 0; // the first source row zimg reads, a little above `first`
    unsigned first = 0;
    unsigned end = 0;
    zimg_image_buffer rows{};
    // Dolby Vision: the decoded LMS of a row, and the PQ graph's scratch.
    AlignedBuffer lms;
    std::size_t lmsStride = 0;
    AlignedBuffer pqTmp;
};

// PQ-coded LMS of `count` pixels decoded by zimg into the band's LMS rows. The job's graph is of
// the whole width; a part of a row has a graph of its own.
void DecodePqLms(const Band& band, float* const (&in)[3], unsigned count)
{
    const Job& job = *band.job;
    std::shared_ptr<const zimg_filter_graph> graph = job.pqGraph;
    const AlignedBuffer* tmp = &band.pqTmp;
    AlignedBuffer ownTmp;
    if (count != job.width) {
        zimg_image_format from = job.pqFrom;
        zimg_image_format to = job.pqTo;
        from.width = to.width = count;
        graph = SharedGraph(from, to, job.params);
        std::size_t size = 0;
        if (zimg_filter_graph_get_tmp_size(graph.get(), &size) != ZIMG_ERROR_SUCCESS) {
            ThrowZimgError("cannot size its buffers");
        }
        ownTmp = AllocateBuffer(size);
        tmp = &ownTmp;
    }
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    auto* lms = static_cast<std::uint8_t*>(band.lms.get());
    for (unsigned p = 0; p < 3; ++p) {
        source.plane[p] = {in[p], static_cast<std::ptrdiff_t>(band.lmsStride), ZIMG_BUFFER_MAX};
        target.plane[p] = {lms + p * band.lmsStride, static_cast<std::ptrdiff_t>(band.lmsStride), ZIMG_BUFFER_MAX};
    }
    if (zimg_filter_graph_process(graph.get(), &source, &target, tmp->get(), nullptr, nullptr, nullptr, nullptr) !=
        ZIMG_ERROR_SUCCESS) {
        ThrowZimgError("failed on this frame");
    }
}

// zimg's output callback: the light of one float row into bgr0 / bgra.
int PackRow(void* user, unsigned i, unsigned left, unsigned right)
{
    const Band& band = *static_cast<const Band*>(user);
    const Job& job = *band.job;
    const unsigned row = band.windowTop + i;
    right = std::min(right, job.shownWidth);
    if (row < band.first || row >= band.end || row >= job.shownHeight || left >= right) {
        return 0;
    }
    auto line = [&](int p) {
        const zimg_image_buffer& rows = band.rows;
        return reinterpret_cast<float*>(static_cast<std::uint8_t*>(rows.plane[p].data) +
                                        static_cast<std::ptrdiff_t>(i & rows.plane[p].mask) * rows.plane[p].stride) +
               left;
    };
    float* red = line(0);
    float* green = line(1);
    float* blue = line(2);
    const float* alpha = job.layout.alpha ? line(3) : nullptr;
    const unsigned count = right - left;
    if (job.st428) {
        DecodeSt428Row(job.toBt709, red, green, blue, count);
    }
    if (job.dovi != nullptr) {
        job.dovi->ToPqLms(red, green, blue, count);
        float* const coded[3] = {red, green, blue};
        DecodePqLms(band, coded, count);
        const auto* lms = static_cast<const std::uint8_t*>(band.lms.get());
        job.dovi->FromLms(reinterpret_cast<const float*>(lms), reinterpret_cast<const float*>(lms + band.lmsStride),
                          reinterpret_cast<const float*>(lms + 2 * band.lmsStride), red, green, blue, count);
    }
    if (job.light == Light::ToneMapped) {
        job.curve->MapRow(red, green, blue, count);
    }
    std::uint8_t* out = job.target + static_cast<std::ptrdiff_t>(row) * job.targetStride + 4 * std::size_t{left};
    EncodeRow(job.light == Light::AsCoded ? nullptr : job.encode, red, green, blue, alpha, job.alpha, out, count);
    return 0;
}

void RunBand(const Job& job, unsigned first, unsigned end)
{
    // Every band reads the same number of rows, its own with context above and below where the
    // frame has them, so that chroma interpolated across its edges is what the whole frame gives.
    const unsigned windowTop = std::min(first > job.margin ? first - job.margin : 0, job.height - job.windowRows);
    const zimg_filter_graph* graph = job.graph.get();
    const zimg_image_format& from = job.from;
    const zimg_image_format& to = job.to;
    const unsigned unit = 1u << job.layout.subsampleH;

    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    for (unsigned p = 0; p < (job.layout.alpha ? 4u : 3u); ++p) {
        const Proc::Details::PlaneTemplate<1> plane = job.source->GetPlane(job.layout.planeOf[p]);
        const bool chroma = job.layout.family == ZIMG_COLOR_YUV && (p == 1 || p == 2);
        const unsigned top = chroma ? windowTop >> job.layout.subsampleH : windowTop;
        source.plane[p] = {plane.data + static_cast<std::ptrdiff_t>(top) * plane.stride,
                           static_cast<std::ptrdiff_t>(plane.stride), ZIMG_BUFFER_MAX};
    }
    // Interleaved chroma split into planes of the window's chroma rows.
    AlignedBuffer split;
    if (job.layout.interleaved) {
        const std::size_t sampleBytes = job.layout.type == ZIMG_PIXEL_WORD ? 2 : 1;
        const unsigned chromaWidth = (job.width + (1u << job.layout.subsampleW) - 1) >> job.layout.subsampleW;
        const unsigned chromaRows = (from.height + unit - 1) >> job.layout.subsampleH;
        const std::size_t stride = RoundUp(chromaWidth * sampleBytes, 64);
        split = AllocateBuffer(2 * stride * chromaRows);
        auto* u = static_cast<std::uint8_t*>(split.get());
        std::uint8_t* v = u + stride * chromaRows;
        const auto* interleaved = static_cast<const std::uint8_t*>(source.plane[1].data);
        const std::ptrdiff_t interleavedStride = source.plane[1].stride;
        std::uint8_t* first = job.layout.vFirst ? v : u;
        std::uint8_t* second = job.layout.vFirst ? u : v;
        const int rows = static_cast<int>(chromaRows);
        const int samples = static_cast<int>(chromaWidth);
        if (sampleBytes == 2) {
            // Strides in samples; depth 16 moves nothing.
            libyuv::SplitUVPlane_16(reinterpret_cast<const std::uint16_t*>(interleaved),
                                    static_cast<int>(interleavedStride / 2), reinterpret_cast<std::uint16_t*>(first),
                                    static_cast<int>(stride / 2), reinterpret_cast<std::uint16_t*>(second),
                                    static_cast<int>(stride / 2), samples, rows, 16);
        } else {
            libyuv::SplitUVPlane(interleaved, static_cast<int>(interleavedStride), first, static_cast<int>(stride),
                                 second, static_cast<int>(stride), samples, rows);
        }
        source.plane[1] = {u, static_cast<std::ptrdiff_t>(stride), ZIMG_BUFFER_MAX};
        source.plane[2] = {v, static_cast<std::ptrdiff_t>(stride), ZIMG_BUFFER_MAX};
    }

    unsigned buffering = 0;
    std::size_t tmpSize = 0;
    if (zimg_filter_graph_get_output_buffering(graph, &buffering) != ZIMG_ERROR_SUCCESS ||
        zimg_filter_graph_get_tmp_size(graph, &tmpSize) != ZIMG_ERROR_SUCCESS) {
        ThrowZimgError("cannot size its buffers");
    }
    const unsigned mask = zimg_select_buffer_mask(buffering);
    const std::size_t lines = mask == ZIMG_BUFFER_MAX ? to.height : mask + 1;
    const std::size_t rowBytes = RoundUp(static_cast<std::size_t>(job.width) * sizeof(float), 64);
    const unsigned planes = job.layout.alpha ? 4 : 3;
    const AlignedBuffer output = AllocateBuffer(planes * lines * rowBytes);
    const AlignedBuffer tmp = AllocateBuffer(tmpSize);

    Band band;
    band.job = &job;
    band.windowTop = windowTop;
    band.first = first;
    band.end = end;
    band.rows.version = ZIMG_API_VERSION;
    for (unsigned p = 0; p < planes; ++p) {
        band.rows.plane[p] = {static_cast<std::uint8_t*>(output.get()) + p * lines * rowBytes,
                              static_cast<std::ptrdiff_t>(rowBytes), mask};
    }
    if (job.dovi != nullptr) {
        band.lmsStride = rowBytes;
        band.lms = AllocateBuffer(3 * rowBytes);
        std::size_t pqTmpSize = 0;
        if (zimg_filter_graph_get_tmp_size(job.pqGraph.get(), &pqTmpSize) != ZIMG_ERROR_SUCCESS) {
            ThrowZimgError("cannot size its buffers");
        }
        band.pqTmp = AllocateBuffer(pqTmpSize);
    }
    if (zimg_filter_graph_process(graph, &source, &band.rows, tmp.get(), nullptr, nullptr, &PackRow, &band) !=
        ZIMG_ERROR_SUCCESS) {
        ThrowZimgError("failed on this frame");
    }
}

zimg_transfer_characteristics_e ZimgTransfer(std::int32_t code)
{
    return static_cast<zimg_transfer_characteristics_e>(code);
}

// The matrix that takes linear light in `primaries` into BT.709's, row by row, as zimg maps it:
// zimg's mapping of the three unit colours.
std::array<float, 9> LinearToBt709(std::int32_t primaries)
{
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (primaries == Conf::Primaries::BT709) {
        return matrix;
    }
    const zimg_image_format from = LinearRgbRow(3, static_cast<zimg_color_primaries_e>(primaries));
    zimg_image_format to = from;
    to.color_primaries = ZIMG_PRIMARIES_BT709;
    const Graph graph(zimg_filter_graph_build(&from, &to, nullptr));
    if (!graph) {
        ThrowGraphError();
    }
    // The three unit colours, one a pixel: pixel i of output plane p is row p, column i.
    const std::array<std::vector<float>, 3> mapped =
        RunFloatRow(graph, 3, {std::vector<float>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "a mapping of primaries");
    for (unsigned p = 0; p < 3; ++p) {
        for (unsigned i = 0; i < 3; ++i) {
            matrix[3 * p + i] = mapped[p][i];
        }
    }
    return matrix;
}

bool IsConstantLuminance(std::int32_t matrix)
{
    return matrix == Conf::Matrix::BT2020CL || matrix == Conf::Matrix::ChromaDerivedCL;
}

// Counts a call among those converting through zimg at this moment, for as long as it lives.
class CallerCount {
public:
    CallerCount() : m_count(s_callers.fetch_add(1, std::memory_order_relaxed) + 1) {}
    ~CallerCount() { s_callers.fetch_sub(1, std::memory_order_relaxed); }
    CallerCount(const CallerCount&) = delete;
    CallerCount& operator=(const CallerCount&) = delete;

    // The calls at work when this one started, itself included.
    unsigned Count() const noexcept { return m_count; }

private:
    static inline std::atomic<unsigned> s_callers{0};
    const unsigned m_count;
};

// The frame zimg reads and how: the source itself where zimg can read it, else converted to a
// planar format it reads, padded to whole chroma samples, or copied onto aligned rows.
struct ZimgSource {
    FramePtr frame;
    ZimgLayout layout;
};

ZimgSource ZimgSourceOf(const FramePtr& original)
{
    FramePtr frame = original;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(frame->GetPixelFormat()));
    if (descriptor == nullptr) {
        throw std::invalid_argument(std::string("ForDisplay: pixel format ") + FormatName(frame->GetPixelFormat()) +
                                    " is not supported");
    }
    std::optional<ZimgLayout> layout = LayoutOf(*descriptor);
    if (!layout) {
        frame = Converted(frame, PlanarFormatFor(*descriptor));
        descriptor = av_pix_fmt_desc_get(ToAvPixelFormat(frame->GetPixelFormat()));
        layout = LayoutOf(*descriptor);
        if (!layout) {
            throw std::logic_error(std::string("ForDisplay: no planar layout for ") +
                                   FormatName(original->GetPixelFormat()));
        }
    }
    const Conf::FrameInfo& shown = original->GetFrameInfo();
    if (((shown.width >> layout->subsampleW) << layout->subsampleW) != shown.width ||
        ((shown.height >> layout->subsampleH) << layout->subsampleH) != shown.height) {
        frame = PaddedToWholeChroma(frame, *descriptor);
    } else if (!IsAligned(*frame)) {
        frame = Converted(frame, frame->GetPixelFormat());
    }
    return {std::move(frame), *layout};
}

// zimg's view of the source: its layout, and the matrix and range it was coded with.
void DescribeSource(Job& job, const ZimgRequest& request)
{
    const ZimgLayout& layout = job.layout;
    zimg_image_format& from = job.from;
    zimg_image_format_default(&from, ZIMG_API_VERSION);
    from.width = job.width;
    from.height = job.height;
    from.pixel_type = layout.type;
    from.depth = layout.depth;
    from.subsample_w = layout.subsampleW;
    from.subsample_h = layout.subsampleH;
    from.color_family = layout.family;
    from.matrix_coefficients =
        layout.family == ZIMG_COLOR_YUV ? static_cast<zimg_matrix_coefficients_e>(request.matrix) : ZIMG_MATRIX_RGB;
    from.pixel_range = request.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    from.chroma_location = ZIMG_CHROMA_LEFT;
    from.alpha = layout.alpha ? ZIMG_ALPHA_STRAIGHT : ZIMG_ALPHA_NONE;
}

// Full-range float RGB, with the source's alpha.
void DescribeTarget(Job& job)
{
    zimg_image_format& to = job.to;
    zimg_image_format_default(&to, ZIMG_API_VERSION);
    to.width = job.width;
    to.height = job.height;
    to.pixel_type = ZIMG_PIXEL_FLOAT;
    to.color_family = ZIMG_COLOR_RGB;
    to.matrix_coefficients = ZIMG_MATRIX_RGB;
    to.pixel_range = ZIMG_RANGE_FULL;
    to.alpha = job.from.alpha;
}

// The curves and primaries on both sides, as the light asked for wants them.
void ChooseCurves(Job& job, const ZimgRequest& request)
{
    zimg_image_format& from = job.from;
    zimg_image_format& to = job.to;
    if (request.dovi && job.layout.family == ZIMG_COLOR_YUV) {
        // The samples alone, at full resolution and in float: the RPU says what they mean.
        from.pixel_range = ZIMG_RANGE_FULL;
        from.matrix_coefficients = to.matrix_coefficients = ZIMG_MATRIX_BT709;
        from.transfer_characteristics = to.transfer_characteristics = ZIMG_TRANSFER_BT709;
        from.color_primaries = to.color_primaries = ZIMG_PRIMARIES_BT709;
        to.color_family = ZIMG_COLOR_YUV;
        job.dovi = request.dovi.get();
        job.pqFrom = LinearRgbRow(job.width, ZIMG_PRIMARIES_BT2020);
        job.pqFrom.transfer_characteristics = ZIMG_TRANSFER_ST2084;
        job.pqTo = LinearRgbRow(job.width, ZIMG_PRIMARIES_BT2020);
    } else if (request.transfer == Conf::Transfer::SMPTE428) {
        // zimg does not know the curve: it decodes the matrix and range, the rest follows.
        from.transfer_characteristics = to.transfer_characteristics = ZIMG_TRANSFER_BT709;
        from.color_primaries = to.color_primaries = static_cast<zimg_color_primaries_e>(request.primaries);
        job.st428 = true;
        job.toBt709 = LinearToBt709(request.primaries);
    } else if (request.light == Light::AsCoded) {
        // Only the matrix and range: the same curve and primaries on both sides (constant-
        // luminance matrices need them to decode, chromaticity-derived ones the primaries).
        from.transfer_characteristics = to.transfer_characteristics = ZIMG_TRANSFER_BT709;
        from.color_primaries = to.color_primaries = static_cast<zimg_color_primaries_e>(request.matrixPrimaries);
    } else {
        // zimg decodes constant luminance with BT.709's curve only; ForDisplay leaves it only an
        // SDR curve, shown as sRGB's elsewhere.
        from.transfer_characteristics = IsConstantLuminance(request.matrix) && job.layout.family == ZIMG_COLOR_YUV
                                            ? ZIMG_TRANSFER_BT709
                                            : ZimgTransfer(request.transfer);
        from.color_primaries = static_cast<zimg_color_primaries_e>(request.primaries);
        to.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
        to.color_primaries = ZIMG_PRIMARIES_BT709;
    }
}

void SetGraphParams(zimg_graph_builder_params& params, const ZimgRequest& request)
{
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    params.dither_type = ZIMG_DITHER_NONE;
    // Linear 1 is reference white, which SDR white shows (HLG: 75 % signal, through the OOTF).
    params.nominal_peak_luminance = kReferenceWhite;
    // zimg's tables for the curves, well within a level at 8 bits; except HLG's, whose OOTF comes out
    // visibly off through them (saturated blues several levels too bright).
    params.allow_approximate_gamma = request.transfer == Conf::Transfer::HLG ? 0 : 1;
}

// Bands of whole chroma rows, as many as the framework's workers (at least the caller's
// thread) shared among the calls at work at once. Each band converts a window of the same
// height through one shared graph; the framework's pool runs them, with the caller taking part.
void ConvertInBands(Job& job)
{
    const CallerCount callers;
    const unsigned unit = 1u << job.layout.subsampleH;
    const unsigned workers = std::max(1u, Core::CoreManager::Instance().GetWorkerThreads() / callers.Count());
    const unsigned bandCount = std::max(1u, std::min(workers, job.height / kMinBandRows));
    const unsigned bandRows = static_cast<unsigned>(RoundUp((job.height + bandCount - 1) / bandCount, unit));
    // Bilinear chroma needs a chroma row on each side; two, in whole chroma rows, to be safe.
    job.margin = job.layout.subsampleH != 0 ? 2 * unit : 0;
    job.windowRows = std::min(job.height, bandRows + 2 * job.margin);
    job.from.height = job.to.height = job.windowRows;
    job.graph = SharedGraph(job.from, job.to, job.params);
    if (job.dovi != nullptr) {
        job.pqGraph = SharedGraph(job.pqFrom, job.pqTo, job.params);
    }
    // zimg's work per output row: reading, converting in float and tone mapping weigh many times
    // the bytes written, so every band is worth handing to a worker.
    const std::size_t bandCost = std::size_t{bandRows} * job.width * 4 * kZimgCostFactor;
    Core::RunInBands(bandCount, 1, bandCost, [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            const auto first = static_cast<unsigned>(index) * bandRows;
            if (first < job.height) {
                RunBand(job, first, std::min(job.height, first + bandRows));
            }
        }
    });
}

} // namespace

const std::array<float, 9>& Bt2020ToBt709()
{
    // A trivially destructible array, computed once by zimg as the PQ road maps primaries.
    static const std::array<float, 9> matrix = LinearToBt709(Conf::Primaries::BT2020);
    return matrix;
}

FramePtr DisplayThroughZimg(const FramePtr& original, const ZimgRequest& request)
{
    const ZimgSource source = ZimgSourceOf(original);
    const Conf::FrameInfo& info = source.frame->GetFrameInfo();
    const Conf::FrameInfo& shown = original->GetFrameInfo();
    Job job;
    job.source = source.frame.get();
    job.layout = source.layout;
    job.light = request.light;
    job.width = info.width;
    job.height = info.height;
    job.shownWidth = shown.width;
    job.shownHeight = shown.height;
    DescribeSource(job, request);
    DescribeTarget(job);
    ChooseCurves(job, request);
    if (job.layout.type != ZIMG_PIXEL_FLOAT) {
        job.alpha.levels = static_cast<float>((1u << job.layout.depth) - 1);
        job.alpha.shift = static_cast<int>(job.layout.depth) - 8;
    }
    SetGraphParams(job.params, request);

    const ToneCurve curve(request.light == Light::ToneMapped ? request.peak : kReferenceWhite);
    job.curve = &curve;
    job.encode = &SrgbEncodeTable();

    const FramePtr display = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        Conf::kSrgb, job.layout.alpha ? PIX_FMT_BGRA : PIX_FMT_BGR0, shown);
    const Proc::Details::PlaneTemplate<0> target = display->GetPlane(0);
    job.target = target.data;
    job.targetStride = static_cast<std::ptrdiff_t>(target.stride);
    ConvertInBands(job);
    return display;
}

} // namespace Detail
} // namespace Av
} // namespace Ostrind
