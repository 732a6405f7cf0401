// SPDX-License-Identifier: MIT
#pragma once

// HDR frames made from SDR ones by zimg, as HDR is graded from an SDR master: the SDR picture's
// white at 203 cd/m² (BT.2408's reference white), in BT.2020 primaries. And the SDR patches the
// tests make them from, so that what is shown can be held against the source.

#include "ColorBars.h"
#include "FfmpegColour.h"

#include <zimg.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace AvTest {

namespace Details {

constexpr std::array<Rgb, 8> BarsOf(const std::array<Ostrind::Testing::BarRgb, Ostrind::Testing::kBarCount>& bars)
{
    std::array<Rgb, 8> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i] = {bars[i].r, bars[i].g, bars[i].b};
    }
    return colours;
}

} // namespace Details

// ColorBars.h's 75 % bars, for the top half of the patches.
inline constexpr std::array<Rgb, 8> kSdrBars = Details::BarsOf(Ostrind::Testing::kBarsRgb);
// Full-scale colours, greys and a skin tone, for the bottom half.
inline constexpr std::array<Rgb, 8> kSdrBright = {{{255, 255, 255},
                                                   {128, 128, 128},
                                                   {255, 0, 0},
                                                   {0, 255, 0},
                                                   {0, 0, 255},
                                                   {255, 255, 0},
                                                   {48, 48, 48},
                                                   {224, 172, 140}}};

// An RGB24 picture (sRGB) of the bars above and the bright patches below.
inline AvFramePtr SdrPatches(int width, int height)
{
    return MakeRgbPatches(width, height, kSdrBars, kSdrBright);
}

// sdr (RGB24, sRGB) as HDR in BT.2020 limited range through zimg, its white at 203 cd/m²: PQ
// (transfer 16) or HLG (18, through BT.2100's inverse OOTF at 1000 cd/m²), in yuv420p10le,
// yuv444p12le or p010le, with BT.2020's non-constant luminance matrix or another that zimg codes
// (ICtCp); tagged so.
inline AvFramePtr MakeHdr(const AVFrame& sdr, int transfer, AVPixelFormat format,
                          int matrix = Ostrind::Conf::Matrix::BT2020NCL)
{
    const bool p010 = format == AV_PIX_FMT_P010LE;
    const AVPixelFormat planar = p010 ? AV_PIX_FMT_YUV420P10LE : format;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(planar);
    const AvFramePtr gbrp = Swscale(sdr, AV_PIX_FMT_GBRP, Ostrind::Conf::Matrix::BT709, true, true);
    AvFramePtr hdr = NewAvFrame(planar, sdr.width, sdr.height);

    zimg_image_format from;
    zimg_image_format_default(&from, ZIMG_API_VERSION);
    from.width = static_cast<unsigned>(sdr.width);
    from.height = static_cast<unsigned>(sdr.height);
    from.pixel_type = ZIMG_PIXEL_BYTE;
    from.color_family = ZIMG_COLOR_RGB;
    from.matrix_coefficients = ZIMG_MATRIX_RGB;
    from.transfer_characteristics = ZIMG_TRANSFER_IEC_61966_2_1;
    from.color_primaries = ZIMG_PRIMARIES_BT709;
    from.pixel_range = ZIMG_RANGE_FULL;
    zimg_image_format to = from;
    to.pixel_type = ZIMG_PIXEL_WORD;
    to.depth = static_cast<unsigned>(descriptor->comp[0].depth);
    to.subsample_w = descriptor->log2_chroma_w;
    to.subsample_h = descriptor->log2_chroma_h;
    to.color_family = ZIMG_COLOR_YUV;
    to.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(matrix);
    to.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(transfer);
    to.color_primaries = ZIMG_PRIMARIES_BT2020;
    to.pixel_range = ZIMG_RANGE_LIMITED;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.nominal_peak_luminance = 203;
    std::unique_ptr<zimg_filter_graph, void (*)(zimg_filter_graph*)> graph(zimg_filter_graph_build(&from, &to, &params),
                                                                           zimg_filter_graph_free);
    if (!graph) {
        throw std::runtime_error("zimg cannot make HDR");
    }
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    // gbrp holds G, B, R; zimg takes R, G, B.
    const int order[3] = {2, 0, 1};
    for (int p = 0; p < 3; ++p) {
        source.plane[p] = {gbrp->data[order[p]], gbrp->linesize[order[p]], ZIMG_BUFFER_MAX};
    }
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        target.plane[p] = {hdr->data[p], hdr->linesize[p], ZIMG_BUFFER_MAX};
    }
    std::size_t tmpSize = 0;
    zimg_filter_graph_get_tmp_size(graph.get(), &tmpSize);
    std::unique_ptr<void, void (*)(void*)> tmp(std::aligned_alloc(64, (tmpSize + 64) / 64 * 64), std::free);
    if (zimg_filter_graph_process(graph.get(), &source, &target, tmp.get(), nullptr, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("zimg failed to make HDR");
    }
    if (p010) {
        // The same samples at the top of 16 bits, chroma interleaved.
        AvFramePtr packed = NewAvFrame(AV_PIX_FMT_P010LE, sdr.width, sdr.height);
        for (int y = 0; y < sdr.height; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(hdr->data[0] + y * hdr->linesize[0]);
            auto* out = reinterpret_cast<std::uint16_t*>(packed->data[0] + y * packed->linesize[0]);
            for (int x = 0; x < sdr.width; ++x) {
                out[x] = static_cast<std::uint16_t>(in[x] << 6);
            }
        }
        for (int y = 0; y < sdr.height / 2; ++y) {
            const auto* u = reinterpret_cast<const std::uint16_t*>(hdr->data[1] + y * hdr->linesize[1]);
            const auto* v = reinterpret_cast<const std::uint16_t*>(hdr->data[2] + y * hdr->linesize[2]);
            auto* out = reinterpret_cast<std::uint16_t*>(packed->data[1] + y * packed->linesize[1]);
            for (int x = 0; x < sdr.width / 2; ++x) {
                out[2 * x] = static_cast<std::uint16_t>(u[x] << 6);
                out[2 * x + 1] = static_cast<std::uint16_t>(v[x] << 6);
            }
        }
        hdr = std::move(packed);
    }
    hdr->color_primaries = AVCOL_PRI_BT2020;
    hdr->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
    hdr->colorspace = static_cast<AVColorSpace>(matrix);
    hdr->color_range = AVCOL_RANGE_MPEG;
    return hdr;
}

} // namespace AvTest
