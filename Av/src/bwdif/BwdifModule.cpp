// SPDX-License-Identifier: MIT
#include "BwdifModule.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
}

#include <new>
#include <string>

namespace {

struct Graph {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

void Close(OstrindAvBwdifGraph* handle)
{
    auto* graph = reinterpret_cast<Graph*>(handle);
    if (graph != nullptr) {
        avfilter_graph_free(&graph->graph);
        delete graph;
    }
}

int Build(Graph& graph, const AVFrame& like, int threads, avfilter_execute_func* execute)
{
    graph.graph = avfilter_graph_alloc();
    if (graph.graph == nullptr) {
        return AVERROR(ENOMEM);
    }
    graph.graph->nb_threads = threads;
    graph.graph->execute = execute;
    const std::string arguments = "video_size=" + std::to_string(like.width) + "x" + std::to_string(like.height) +
                                  ":pix_fmt=" + std::to_string(like.format) +
                                  ":time_base=1/90000:pixel_aspect=" + std::to_string(like.sample_aspect_ratio.num) +
                                  "/" + std::to_string(like.sample_aspect_ratio.den);
    int code = avfilter_graph_create_filter(&graph.source, avfilter_get_by_name("buffer"), "in", arguments.c_str(),
                                            nullptr, graph.graph);
    if (code < 0) {
        return code;
    }
    code = avfilter_graph_create_filter(&graph.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                        graph.graph);
    if (code < 0) {
        return code;
    }
    AVFilterContext* bwdif = nullptr;
    code = avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "bwdif",
                                        "mode=send_frame:parity=auto:deint=all", nullptr, graph.graph);
    if (code < 0) {
        return code;
    }
    if ((code = avfilter_link(graph.source, 0, bwdif, 0)) < 0 || (code = avfilter_link(bwdif, 0, graph.sink, 0)) < 0) {
        return code;
    }
    return avfilter_graph_config(graph.graph, nullptr);
}

int Open(const AVFrame* like, int threads, avfilter_execute_func* execute, OstrindAvBwdifGraph** handle)
{
    *handle = nullptr;
    auto* graph = new (std::nothrow) Graph;
    if (graph == nullptr) {
        return AVERROR(ENOMEM);
    }
    const int code = Build(*graph, *like, threads, execute);
    if (code < 0) {
        Close(reinterpret_cast<OstrindAvBwdifGraph*>(graph));
        return code;
    }
    *handle = reinterpret_cast<OstrindAvBwdifGraph*>(graph);
    return 0;
}

int Feed(OstrindAvBwdifGraph* handle, AVFrame* frame)
{
    return av_buffersrc_add_frame_flags(reinterpret_cast<Graph*>(handle)->source, frame, 0);
}

int Receive(OstrindAvBwdifGraph* handle, AVFrame* out)
{
    return av_buffersink_get_frame(reinterpret_cast<Graph*>(handle)->sink, out);
}

constexpr OstrindAvBwdifApi kApi = {OSTRIND_AV_BWDIF_ABI, Open, Feed, Receive, Close};

} // namespace

extern "C" __attribute__((visibility("default"))) const OstrindAvBwdifApi* ostrind_av_bwdif(void)
{
    return &kApi;
}
