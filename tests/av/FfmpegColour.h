// SPDX-License-Identifier: MIT
#pragma once

// FFmpeg's own colour conversions, as references for ForDisplay: libswscale with explicit matrix
// and ranges, and libavfilter graphs (zscale, tonemap) run on one frame.

#include "AvTestSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace AvTest {

// A new frame of FFmpeg's own with its planes allocated; the pixels uninitialised.
inline AvFramePtr NewAvFrame(AVPixelFormat format, int width, int height)
{
    AvFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (!frame || av_frame_get_buffer(frame.get(), 0) < 0) {
        throw std::runtime_error(std::string("cannot allocate a frame in ") + av_get_pix_fmt_name(format));
    }
    return frame;
}

struct Rgb {
    int r;
    int g;
    int b;
};

// An RGB picture of vertical patches: the colours of the top half's patches across, then those of
// the bottom half's. Patch i of n covers the columns [i × width / n, (i + 1) × width / n).
template <std::size_t Top, std::size_t Bottom>
AvFramePtr MakeRgbPatches(int width, int height, const std::array<Rgb, Top>& top, const std::array<Rgb, Bottom>& bottom)
{
    AvFramePtr frame = NewAvFrame(AV_PIX_FMT_RGB24, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            const Rgb& colour = y < height / 2
                                    ? top[static_cast<std::size_t>(x) * Top / static_cast<std::size_t>(width)]
                                    : bottom[static_cast<std::size_t>(x) * Bottom / static_cast<std::size_t>(width)];
            line[3 * x] = static_cast<std::uint8_t>(colour.r);
            line[3 * x + 1] = static_cast<std::uint8_t>(colour.g);
            line[3 * x + 2] = static_cast<std::uint8_t>(colour.b);
        }
    }
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->colorspace = AVCOL_SPC_RGB;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_IEC61966_2_1;
    return frame;
}

struct SwsFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// frame converted by libswscale into `format`, YUV taken and made with H.273 matrix `matrix` in
// the given ranges (RGB is always full range), chroma interpolated accurately. The result carries
// frame's tags, with `matrix` and the target's range.
inline AvFramePtr Swscale(const AVFrame& frame, AVPixelFormat format, int matrix, bool sourceFull, bool targetFull)
{
    const auto source = static_cast<AVPixelFormat>(frame.format);
    const std::unique_ptr<SwsContext, SwsFreer> context(sws_getContext(
        frame.width, frame.height, source, frame.width, frame.height, format,
        SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
    if (!context) {
        throw std::runtime_error(std::string("libswscale refuses ") + av_get_pix_fmt_name(source) + " to " +
                                 av_get_pix_fmt_name(format));
    }
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(context.get(), coefficients, sourceFull ? 1 : 0, coefficients, targetFull ? 1 : 0, 0,
                             1 << 16, 1 << 16);
    AvFramePtr out = NewAvFrame(format, frame.width, frame.height);
    sws_scale(context.get(), frame.data, frame.linesize, 0, frame.height, out->data, out->linesize);
    av_frame_copy_props(out.get(), &frame);
    out->colorspace = static_cast<AVColorSpace>(matrix);
    out->color_range = targetFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return out;
}

struct GraphFreer {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// frame through the libavfilter graph `filters` (e.g. "zscale=...,format=rgb24"), the one frame
// it gives. The graph runs on `threads` threads (0: libavfilter's choice).
class FilterGraph {
public:
    // hwDevice: the device hwupload and the GPU filters run on (FFmpeg's -filter_hw_device), if any.
    FilterGraph(const AVFrame& frame, const std::string& filters, int threads = 1, AVBufferRef* hwDevice = nullptr)
    {
        m_graph.reset(avfilter_graph_alloc());
        m_graph->nb_threads = threads;
        const std::string source = "video_size=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                   ":pix_fmt=" + std::to_string(frame.format) + ":time_base=1/25:pixel_aspect=1/1";
        Check(avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", source.c_str(), nullptr,
                                           m_graph.get()),
              "buffer");
        Check(avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           m_graph.get()),
              "buffersink");
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = m_source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        const int parsed = avfilter_graph_parse_ptr(m_graph.get(), filters.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        Check(parsed, filters.c_str());
        for (unsigned i = 0; hwDevice != nullptr && i < m_graph->nb_filters; ++i) {
            m_graph->filters[i]->hw_device_ctx = av_buffer_ref(hwDevice);
        }
        Check(avfilter_graph_config(m_graph.get(), nullptr), "configuring the graph");
    }

    // The frame the graph makes of frame.
    AvFramePtr Run(const AVFrame& frame)
    {
        AvFramePtr copy(av_frame_clone(&frame));
        Check(av_buffersrc_add_frame_flags(m_source, copy.get(), AV_BUFFERSRC_FLAG_KEEP_REF), "feeding the graph");
        AvFramePtr out(av_frame_alloc());
        Check(av_buffersink_get_frame(m_sink, out.get()), "taking the graph's frame");
        return out;
    }

private:
    static void Check(int result, const char* what)
    {
        if (result < 0) {
            throw std::runtime_error(std::string("libavfilter: ") + what + " failed (" + std::to_string(result) + ")");
        }
    }

    std::unique_ptr<AVFilterGraph, GraphFreer> m_graph;
    AVFilterContext* m_source = nullptr;
    AVFilterContext* m_sink = nullptr;
};

inline AvFramePtr Filter(const AVFrame& frame, const std::string& filters)
{
    return FilterGraph(frame, filters).Run(frame);
}

} // namespace AvTest
