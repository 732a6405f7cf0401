// SPDX-License-Identifier: MIT
// The converter against floating-point maths: subsampled chroma interpolated at its sited position
// (co-sited with the left luma sample, centred between rows for 4:2:0), and deep-colour sources
// rounded to the nearest level.

#include "ColourEdges.h"
#include "EffectTestSupport.h"

#include <Ostrind/Framework.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace Ostrind {
namespace Testing {
namespace {

const AVPixFmtDescriptor& DescriptorOf(PixFmt format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(GetPixFmtName(format)));
    if (desc == nullptr) {
        throw std::invalid_argument("no libavutil descriptor for " + FormatName(format));
    }
    return *desc;
}

int ChromaWidth(const AVPixFmtDescriptor& desc, int width)
{
    return -((-width) >> desc.log2_chroma_w);
}

int ChromaHeight(const AVPixFmtDescriptor& desc, int height)
{
    return -((-height) >> desc.log2_chroma_h);
}

bool IsYuv(const AVPixFmtDescriptor& desc)
{
    return (desc.flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc.nb_components >= 3;
}

bool IsGreySource(const AVPixFmtDescriptor& desc)
{
    return (desc.flags & AV_PIX_FMT_FLAG_RGB) == 0 && desc.nb_components <= 2;
}

// Component planes of a frame, each as a row-major array of codes at its own resolution, written
// into and read back through libavutil's descriptor of the format.
struct Components {
    int width;
    int height;
    std::array<std::vector<int>, 4> codes;

    int Width(const AVPixFmtDescriptor& desc, int c) const
    {
        return IsYuv(desc) && (c == 1 || c == 2) ? ChromaWidth(desc, width) : width;
    }
    int Height(const AVPixFmtDescriptor& desc, int c) const
    {
        return IsYuv(desc) && (c == 1 || c == 2) ? ChromaHeight(desc, height) : height;
    }
};

boost::intrusive_ptr<Proc::IDataVideo> MakeFrame(PixFmt format, const Components& components, int matrix)
{
    const AVPixFmtDescriptor& desc = DescriptorOf(format);
    auto frame = Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        Conf::ColorSpace{Conf::Primaries::BT709, Conf::Transfer::SRGB, matrix}, format,
        Conf::FrameInfo(static_cast<std::uint32_t>(components.width), static_cast<std::uint32_t>(components.height), 1,
                        1));
    std::array<std::uint8_t*, 4> data{};
    std::array<int, 4> linesize{};
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        data[p] = plane.data;
        linesize[p] = static_cast<int>(plane.stride);
        // Padding bits of P010 and the like start out zero, as a decoder leaves them.
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::fill_n(plane.data + static_cast<std::int64_t>(row) * plane.stride, plane.rowBytes, std::uint8_t{0});
        }
    }
    for (int c = 0; c < desc.nb_components; ++c) {
        const int w = components.Width(desc, c);
        for (int y = 0; y < components.Height(desc, c); ++y) {
            std::vector<std::uint16_t> row(static_cast<std::size_t>(w));
            for (int x = 0; x < w; ++x) {
                row[static_cast<std::size_t>(x)] =
                    static_cast<std::uint16_t>(components.codes[static_cast<std::size_t>(c)][y * w + x]);
            }
            av_write_image_line2(row.data(), data.data(), linesize.data(), &desc, 0, y, c, w, 2);
        }
    }
    return frame;
}

// The chroma of pixel (x, y) from a plane of chroma-resolution values: linear between the samples
// around it, co-sited horizontally, centred vertically, clamped at the edges.
double SitedChroma(const std::vector<double>& plane, int chromaWidth, int chromaHeight, int log2w, int log2h, int x,
                   int y)
{
    auto axis = [](int index, int log2, int samples, bool centred, int& first, int& second) {
        const double scale = 1.0 / (1 << log2);
        const double position = log2 == 0 ? index : (centred ? (index + 0.5) * scale - 0.5 : index * scale);
        const double base = std::floor(position);
        first = std::clamp(static_cast<int>(base), 0, samples - 1);
        second = std::clamp(static_cast<int>(base) + 1, 0, samples - 1);
        return position - base;
    };
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    const double fx = axis(x, log2w, chromaWidth, false, x0, x1);
    const double fy = axis(y, log2h, chromaHeight, true, y0, y1);
    auto at = [&](int cx, int cy) { return plane[static_cast<std::size_t>(cy * chromaWidth + cx)]; };
    const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// A colour-space matrix code and the luma weights of red and blue it stands for.
struct Matrix {
    int code;
    double kr;
    double kb;
};

constexpr Matrix kBt709{Conf::Matrix::BT709, 0.2126, 0.0722};
constexpr Matrix kBt2020{Conf::Matrix::BT2020NCL, 0.2627, 0.0593};

// What a frame should become, unrounded: per pixel R, G, B (or grey) and alpha in levels 0..255.
struct Exact {
    std::vector<std::array<double, 4>> pixels;
};

Exact ExactDecode(PixFmt format, const Components& components, const Matrix& weights, bool greyTarget)
{
    const AVPixFmtDescriptor& desc = DescriptorOf(format);
    const int width = components.width;
    const int height = components.height;
    auto full = [&](int c, int code) { return code / static_cast<double>((1 << desc.comp[c].depth) - 1); };
    std::array<std::vector<double>, 3> chroma;
    if (IsYuv(desc)) {
        for (int c = 1; c <= 2; ++c) {
            const double steps = 1 << (desc.comp[c].depth - 8);
            for (const int code : components.codes[static_cast<std::size_t>(c)]) {
                chroma[static_cast<std::size_t>(c)].push_back((code / steps - 128) / 224);
            }
        }
    }
    const int alpha = (desc.flags & AV_PIX_FMT_FLAG_ALPHA) == 0 ? -1 : desc.nb_components - 1;
    Exact exact;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * width + x);
            double r = 0;
            double g = 0;
            double b = 0;
            double luma = 0;
            if (IsYuv(desc)) {
                luma = (components.codes[0][i] / static_cast<double>(1 << (desc.comp[0].depth - 8)) - 16) / 219;
                const int cw = ChromaWidth(desc, width);
                const int ch = ChromaHeight(desc, height);
                const double cb = SitedChroma(chroma[1], cw, ch, desc.log2_chroma_w, desc.log2_chroma_h, x, y);
                const double cr = SitedChroma(chroma[2], cw, ch, desc.log2_chroma_w, desc.log2_chroma_h, x, y);
                r = luma + 2 * (1 - weights.kr) * cr;
                b = luma + 2 * (1 - weights.kb) * cb;
                g = (luma - weights.kr * r - weights.kb * b) / (1 - weights.kr - weights.kb);
            } else if (IsGreySource(desc)) {
                luma = r = g = b = full(0, components.codes[0][i]);
            } else {
                r = full(0, components.codes[0][i]);
                g = full(1, components.codes[1][i]);
                b = full(2, components.codes[2][i]);
                luma = weights.kr * r + (1 - weights.kr - weights.kb) * g + weights.kb * b;
            }
            if (greyTarget) {
                r = g = b = luma;
            }
            auto level = [](double value) { return std::clamp(value, 0.0, 1.0) * 255; };
            // Alpha's high 8 bits, as libswscale narrows it.
            const double a = alpha < 0 ? 255
                                       : static_cast<double>(components.codes[static_cast<std::size_t>(alpha)][i] >>
                                                             (desc.comp[alpha].depth - 8));
            exact.pixels.push_back({level(r), level(g), level(b), a});
        }
    }
    return exact;
}

// Random codes over each component's legal range: limited range for YUV, full range otherwise.
Components RandomComponents(PixFmt format, int width, int height, std::uint32_t seed)
{
    const AVPixFmtDescriptor& desc = DescriptorOf(format);
    Components components{width, height, {}};
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int c = 0; c < desc.nb_components; ++c) {
        const int depth = desc.comp[c].depth;
        const bool alpha = (desc.flags & AV_PIX_FMT_FLAG_ALPHA) != 0 && c == desc.nb_components - 1;
        int low = 0;
        int high = (1 << depth) - 1;
        if (IsYuv(desc) && !alpha) {
            low = 16 << (depth - 8);
            high = (c == 0 ? 235 : 240) << (depth - 8);
        }
        const int count = components.Width(desc, c) * components.Height(desc, c);
        for (int i = 0; i < count; ++i) {
            components.codes[static_cast<std::size_t>(c)].push_back(
                low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1)));
        }
    }
    return components;
}

// Per channel (R, G, B, alpha) the mean signed error and the largest error, in levels.
struct ErrorStats {
    std::array<double, 4> mean{};
    std::array<double, 4> worst{};
};

ErrorStats Compare(const Proc::IDataVideo& frame, const Exact& exact)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    ErrorStats stats;
    for (std::uint32_t y = 0; y < info.height; ++y) {
        for (std::uint32_t x = 0; x < info.width; ++x) {
            const Rgba pixel = PixelAt(frame, x, y);
            const std::array<int, 4> actual{pixel.r, pixel.g, pixel.b, pixel.a};
            const std::array<double, 4>& expected = exact.pixels[static_cast<std::size_t>(y * info.width + x)];
            for (std::size_t c = 0; c < 4; ++c) {
                const double error = actual[c] - expected[c];
                stats.mean[c] += error;
                stats.worst[c] = std::max(stats.worst[c], std::abs(error));
            }
        }
    }
    for (double& mean : stats.mean) {
        mean /= static_cast<double>(info.width) * info.height;
    }
    return stats;
}

// Pixels where a four-byte frame differs from a three-byte one of the same size, or has a fourth
// byte other than 255.
int DifferingPixels(const Proc::IDataVideo& fourByte, const Proc::IDataVideo& threeByte, int width, int height)
{
    int differing = 0;
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); ++y) {
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); ++x) {
            const Rgba a = PixelAt(fourByte, x, y);
            const Rgba b = PixelAt(threeByte, x, y);
            differing += a.r != b.r || a.g != b.g || a.b != b.b || a.a != 255;
        }
    }
    return differing;
}

bool HasAlphaByte(PixFmt format)
{
    return format == PIX_FMT_BGRA || format == PIX_FMT_RGBA;
}

// Every deep-colour route into every table format, odd sizes included: on average within half a
// level of exact maths per channel, signed (truncation shows as about -0.5), never more than 1.5
// off. Random codes make every sample differ from its neighbours, so chroma read from the wrong
// place or with the wrong weights shows too.
TEST(DeepColourTest, EveryRouteIsWithinHalfALevelOfExactMaths)
{
    const std::vector<PixFmt> sources = {
        PIX_FMT_YUV420P10LE,  PIX_FMT_YUV420P10BE,  PIX_FMT_YUV422P10LE, PIX_FMT_YUV444P10LE, PIX_FMT_YUV420P12LE,
        PIX_FMT_YUV422P12BE,  PIX_FMT_YUV444P12LE,  PIX_FMT_YUV420P16LE, PIX_FMT_YUV444P16BE, PIX_FMT_YUV440P10LE,
        PIX_FMT_YUVA420P10LE, PIX_FMT_YUVA444P16LE, PIX_FMT_P010LE,      PIX_FMT_P010BE,      PIX_FMT_P016LE,
        PIX_FMT_P210LE,       PIX_FMT_P410LE,       PIX_FMT_Y210LE,      PIX_FMT_AYUV64LE,    PIX_FMT_GRAY10LE,
        PIX_FMT_GRAY12BE,     PIX_FMT_GRAY16LE,     PIX_FMT_YA16LE,      PIX_FMT_RGB48LE,     PIX_FMT_RGB48BE,
        PIX_FMT_BGR48LE,      PIX_FMT_RGBA64LE,     PIX_FMT_BGRA64BE,    PIX_FMT_GBRP10LE,    PIX_FMT_GBRP16BE,
        PIX_FMT_GBRAP12LE,    PIX_FMT_X2RGB10LE,
    };
    for (const PixFmt source : sources) {
        for (const Matrix& matrix : {kBt709, kBt2020}) {
            for (const auto& [width, height] : {std::pair{64, 8}, std::pair{61, 7}}) {
                const Components components = RandomComponents(source, width, height, 7u + source);
                const auto frame = MakeFrame(source, components, matrix.code);
                for (const PixFmt target : kTableFormats) {
                    SCOPED_TRACE(FormatName(source) + " to " + FormatName(target) + ", matrix " +
                                 std::to_string(matrix.code) + ", " + std::to_string(width) + " x " +
                                 std::to_string(height));
                    const Converter converter({target}, false);
                    auto converted = frame;
                    ASSERT_TRUE(converter.effect->Process(converted));
                    const ErrorStats stats =
                        Compare(*converted, ExactDecode(source, components, matrix, target == PIX_FMT_GRAY8));
                    const bool alphaKept =
                        (DescriptorOf(source).flags & AV_PIX_FMT_FLAG_ALPHA) != 0 && HasAlphaByte(target);
                    const char* const names[] = {"red", "green", "blue", "alpha"};
                    for (std::size_t c = 0; c < (alphaKept ? 4u : 3u); ++c) {
                        EXPECT_LE(std::abs(stats.mean[c]), 0.5) << names[c];
                        EXPECT_LE(stats.worst[c], 1.5) << names[c];
                    }
                }
            }
        }
    }
}

// 8-bit alpha written at a deeper depth, as encoders widen it (shifted: 255 as 1020 of 1023;
// its bits repeated: 1023; scaled and rounded), comes back as it was from every deep format with
// alpha: nominally opaque stays 255, not 254.
TEST(DeepColourTest, EightBitAlphaWrittenDeeperComesBackExactly)
{
    const std::vector<PixFmt> sources = {
        PIX_FMT_YUVA420P9LE,  PIX_FMT_YUVA420P10LE, PIX_FMT_YUVA420P10BE, PIX_FMT_YUVA420P16LE, PIX_FMT_YUVA422P10LE,
        PIX_FMT_YUVA422P12LE, PIX_FMT_YUVA422P16BE, PIX_FMT_YUVA444P9LE,  PIX_FMT_YUVA444P10LE, PIX_FMT_YUVA444P12LE,
        PIX_FMT_YUVA444P16LE, PIX_FMT_GBRAP10LE,    PIX_FMT_GBRAP12BE,    PIX_FMT_GBRAP16LE,    PIX_FMT_YA16LE,
        PIX_FMT_RGBA64LE,     PIX_FMT_BGRA64BE,     PIX_FMT_AYUV64LE,
    };
    for (const PixFmt source : sources) {
        const AVPixFmtDescriptor& desc = DescriptorOf(source);
        const int alpha = desc.nb_components - 1;
        const int depth = desc.comp[alpha].depth;
        const int top = (1 << depth) - 1;
        const std::pair<const char*, int (*)(int, int)> widenings[] = {
            {"shifted", [](int a, int d) { return a << (d - 8); }},
            {"bits repeated", [](int a, int d) { return (a << (d - 8)) | (a >> (16 - d)); }},
            {"scaled", [](int a, int d) { return static_cast<int>(std::lround(a * ((1 << d) - 1) / 255.0)); }},
        };
        for (const auto& [name, widen] : widenings) {
            SCOPED_TRACE(FormatName(source) + ", alpha " + name);
            Components components{256, 2, {}};
            for (int c = 0; c < desc.nb_components; ++c) {
                const int w = components.Width(desc, c);
                const int h = components.Height(desc, c);
                // Mid grey, every alpha level once a row.
                const int grey = IsYuv(desc) && c != 0 ? 128 << (desc.comp[c].depth - 8) : top / 2;
                components.codes[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(w * h), grey);
            }
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 256; ++x) {
                    components.codes[static_cast<std::size_t>(alpha)][static_cast<std::size_t>(y * 256 + x)] =
                        std::min(widen(x, depth), top);
                }
            }
            auto frame = MakeFrame(source, components, kBt709.code);
            const Converter converter({PIX_FMT_BGRA}, false);
            ASSERT_TRUE(converter.effect->Process(frame));
            for (std::uint32_t x = 0; x < 256; ++x) {
                ASSERT_EQ(PixelAt(*frame, x, 1).a, x) << "alpha " << x;
            }
        }
    }
}

// Four-byte targets of 10-bit 4:2:x take a one-pass row (AVX2 where the processor has it); the
// three-byte targets the general row loops. Both must give the same levels, pixel for pixel, at
// widths that end inside a vector step and past it.
TEST(DeepColourTest, OnePassRowsGiveTheGeneralLoopsLevels)
{
    for (const PixFmt source : {PIX_FMT_YUV420P10LE, PIX_FMT_P010LE, PIX_FMT_YUV422P10LE, PIX_FMT_YUV420P12LE}) {
        for (const auto& [width, height] : {std::pair{2, 2}, std::pair{47, 5}, std::pair{258, 9}}) {
            SCOPED_TRACE(FormatName(source) + ", " + std::to_string(width) + " x " + std::to_string(height));
            const auto frame = MakeFrame(source, RandomComponents(source, width, height, 11u + source), kBt709.code);
            auto onePass = frame;
            auto general = frame;
            ASSERT_TRUE(Converter({PIX_FMT_BGR0}, false).effect->Process(onePass));
            ASSERT_TRUE(Converter({PIX_FMT_RGB24}, false).effect->Process(general));
            EXPECT_EQ(DifferingPixels(*onePass, *general, width, height), 0);
        }
    }
}

// Four-byte targets of 8-bit 4:2:0 and 4:2:2, planar, interleaved or packed, take a one-pass row
// where the processor has AVX2; three-byte targets the two steps (chroma rows, then libyuv). The
// bytes must be the same, over odd sizes, padded strides, widths that end inside a vector block,
// every matrix and both ranges.
TEST(ChromaEdgeTest, OnePassRowsGiveTheTwoStepBytes)
{
    struct Target {
        PixFmt onePass;
        PixFmt twoStep;
    };
    const Matrix kBt601{Conf::Matrix::SMPTE170M, 0.299, 0.114};
    for (const PixFmt source : {PIX_FMT_YUV420P, PIX_FMT_YUVJ420P, PIX_FMT_YUV422P, PIX_FMT_YUVJ422P, PIX_FMT_NV12,
                                PIX_FMT_NV21, PIX_FMT_YUYV422, PIX_FMT_UYVY422}) {
        for (const Matrix& matrix : {kBt601, kBt709, kBt2020}) {
            for (const auto& [width, height] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{63, 5}, std::pair{65, 2},
                                                std::pair{131, 7}, std::pair{1921, 3}}) {
                const auto frame =
                    MakeFrame(source, RandomComponents(source, width, height, 5u + source + width), matrix.code);
                for (const Target& target :
                     {Target{PIX_FMT_BGR0, PIX_FMT_BGR24}, Target{PIX_FMT_RGB0, PIX_FMT_RGB24},
                      Target{PIX_FMT_BGRA, PIX_FMT_BGR24}, Target{PIX_FMT_RGBA, PIX_FMT_RGB24}}) {
                    SCOPED_TRACE(FormatName(source) + " to " + FormatName(target.onePass) + ", matrix " +
                                 std::to_string(matrix.code) + ", " + std::to_string(width) + " x " +
                                 std::to_string(height));
                    auto onePass = frame;
                    auto twoStep = frame;
                    ASSERT_TRUE(Converter({target.onePass}, false).effect->Process(onePass));
                    ASSERT_TRUE(Converter({target.twoStep}, false).effect->Process(twoStep));
                    EXPECT_EQ(DifferingPixels(*onePass, *twoStep, width, height), 0);
                }
            }
        }
    }
}

double Psnr(const Proc::IDataVideo& frame, const Exact& exact)
{
    const Conf::FrameInfo& info = frame.GetFrameInfo();
    double squares = 0;
    for (std::uint32_t y = 0; y < info.height; ++y) {
        for (std::uint32_t x = 0; x < info.width; ++x) {
            const Rgba pixel = PixelAt(frame, x, y);
            const std::array<double, 4>& expected = exact.pixels[static_cast<std::size_t>(y * info.width + x)];
            const std::array<int, 3> actual{pixel.r, pixel.g, pixel.b};
            for (std::size_t c = 0; c < 3; ++c) {
                squares += (actual[c] - expected[c]) * (actual[c] - expected[c]);
            }
        }
    }
    const double mse = squares / (3.0 * info.width * info.height);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// Against chroma interpolated at its sited position and decoded in floating point, interpolating
// gains at least 5 dB over repeating each chroma sample, into four-byte and three-byte pixels.
TEST(ChromaEdgeTest, InterpolatedChromaScoresFiveDbAboveRepeated)
{
    const Yuv420Codes codes = ColourEdgeCodes(1920, 1080);
    const Components components{codes.width, codes.height, {codes.y, codes.u, codes.v, {}}};
    const Exact exact = ExactDecode(PIX_FMT_YUV420P, components, kBt709, false);
    const auto planar = MakeYuv420pFrame(codes, kSrgb);
    for (const PixFmt target : {PIX_FMT_BGR0, PIX_FMT_RGB24}) {
        SCOPED_TRACE(FormatName(target));
        std::array<double, 2> psnr{};
        for (const bool repeated : {false, true}) {
            const Converter converter({target}, false, repeated);
            auto frame = planar;
            ASSERT_TRUE(converter.effect->Process(frame));
            psnr[repeated ? 1 : 0] = Psnr(*frame, exact);
        }
        RecordProperty("psnr_interpolated_" + FormatName(target), std::to_string(psnr[0]));
        RecordProperty("psnr_repeated_" + FormatName(target), std::to_string(psnr[1]));
        EXPECT_GE(psnr[0], psnr[1] + 5.0) << "interpolated " << psnr[0] << " dB, repeated " << psnr[1] << " dB";
    }
}

// 8-bit 4:2:0 and 4:2:2 against sited floating-point chroma, and the same chroma in every layout
// gives the same bytes: U and V are read from the right bytes of interleaved and packed rows, and
// alpha rides along.
TEST(ChromaEdgeTest, EveryLayoutInterpolatesTheSameWay)
{
    struct Family {
        PixFmt planar;
        std::vector<PixFmt> others;
    };
    const std::vector<Family> families = {
        {PIX_FMT_YUV420P, {PIX_FMT_NV12, PIX_FMT_NV21, PIX_FMT_YUVA420P}},
        {PIX_FMT_YUV422P, {PIX_FMT_YUYV422, PIX_FMT_UYVY422, PIX_FMT_YUVA422P}},
    };
    for (const Family& family : families) {
        // 100 columns: a wide SIMD step, a narrow one and the plain loop for the last samples.
        for (const auto& [width, height] : {std::pair{100, 6}, std::pair{66, 10}, std::pair{61, 7}}) {
            const Components components = RandomComponents(family.planar, width, height, 99);
            for (const PixFmt target : {PIX_FMT_BGR0, PIX_FMT_RGB24, PIX_FMT_RGBA}) {
                const Converter converter({target}, false);
                auto expected = MakeFrame(family.planar, components, 1);
                ASSERT_TRUE(converter.effect->Process(expected));
                // Random chroma, every sample unlike its neighbours: a pixel reading the wrong
                // samples or weights is far off, where libyuv's fixed point stays within 3 levels.
                const ErrorStats stats = Compare(*expected, ExactDecode(family.planar, components, kBt709, false));
                for (std::size_t c = 0; c < 3; ++c) {
                    EXPECT_LE(stats.worst[c], 3.0)
                        << FormatName(family.planar) << " to " << FormatName(target) << ", channel " << c;
                }
                for (const PixFmt other : family.others) {
                    SCOPED_TRACE(FormatName(other) + " to " + FormatName(target) + ", " + std::to_string(width) +
                                 " x " + std::to_string(height));
                    if ((other == PIX_FMT_YUYV422 || other == PIX_FMT_UYVY422) && width % 2 != 0) {
                        continue; // a packed pair holds two pixels
                    }
                    Components same = components;
                    if (DescriptorOf(other).flags & AV_PIX_FMT_FLAG_ALPHA) {
                        same.codes[3].assign(static_cast<std::size_t>(width * height), 255);
                    }
                    auto frame = MakeFrame(other, same, 1);
                    ASSERT_TRUE(converter.effect->Process(frame));
                    EXPECT_TRUE(PlaneBytes(*frame) == PlaneBytes(*expected));
                }
            }
        }
    }
}

// Flat colours come out exactly as with repeated chroma, and the option does repeat: with one
// luma level, the pixels a chroma sample covers are all alike.
TEST(ChromaEdgeTest, FlatColoursAreUnchangedAndTheOptionRepeats)
{
    for (const PixFmt source : {PIX_FMT_YUV420P, PIX_FMT_YUV422P, PIX_FMT_NV12, PIX_FMT_YUYV422}) {
        const AVPixFmtDescriptor& desc = DescriptorOf(source);
        const int width = 64;
        const int height = 8;
        Components flat{width, height, {}};
        flat.codes[0].assign(width * height, 145);
        flat.codes[1].assign(static_cast<std::size_t>(ChromaWidth(desc, width) * ChromaHeight(desc, height)), 147);
        flat.codes[2].assign(flat.codes[1].size(), 44);
        Components noisy = RandomComponents(source, width, height, 5);
        noisy.codes[0].assign(width * height, 126);
        for (const PixFmt target : {PIX_FMT_BGR0, PIX_FMT_RGB24}) {
            SCOPED_TRACE(FormatName(source) + " to " + FormatName(target));
            const Converter interpolating({target}, false);
            const Converter repeating({target}, false, true);
            auto a = MakeFrame(source, flat, 1);
            auto b = a;
            ASSERT_TRUE(interpolating.effect->Process(a));
            ASSERT_TRUE(repeating.effect->Process(b));
            EXPECT_TRUE(PlaneBytes(*a) == PlaneBytes(*b));

            auto repeated = MakeFrame(source, noisy, 1);
            ASSERT_TRUE(repeating.effect->Process(repeated));
            int unlike = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int bx = x >> desc.log2_chroma_w << desc.log2_chroma_w;
                    const int by = y >> desc.log2_chroma_h << desc.log2_chroma_h;
                    const Rgba pixel = PixelAt(*repeated, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                    const Rgba first =
                        PixelAt(*repeated, static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(by));
                    unlike += Near(pixel, first.r, first.g, first.b, 0) ? 0 : 1;
                }
            }
            EXPECT_EQ(unlike, 0);
        }
    }
}

} // namespace
} // namespace Testing
} // namespace Ostrind
