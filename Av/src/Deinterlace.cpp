// SPDX-License-Identifier: MIT
#include "BwdifModule.h"
#include "FfmpegOwners.h"
#include "FrameDetail.h"

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Core/Bands.h>
#include <Ostrind/Core/CoreManager.h>
#include <Ostrind/PixFmtInfo.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace Ostrind::Av {
namespace {

// bwdif's slices of rows run on the framework's worker pool, with the caller's thread taking
// part, rather than on a pool libavfilter would start for every graph.
int RunJobsInBands(AVFilterContext* context, avfilter_action_func* function, void* argument, int* results, int jobs)
{
    if (jobs <= 0) {
        return 0;
    }
    // A job is a band of a frame's rows: worth a worker whenever one is idle.
    constexpr std::size_t kJobCost = std::size_t{1} << 20;
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t job = begin; job < end; ++job) {
            const int result = function(context, argument, static_cast<int>(job), jobs);
            if (results != nullptr) {
                results[job] = result;
            }
        }
    };
    // Called from libavfilter's C code, which no exception may cross. The jobs themselves never
    // throw; only the pool's own bookkeeping can (memory), and then the jobs all run here: a job
    // run twice writes its rows again from the same input.
    try {
        Core::RunInBands(static_cast<std::size_t>(jobs), 1, kJobCost, run);
    } catch (...) {
        run(0, static_cast<std::size_t>(jobs));
    }
    return 0;
}

using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

using AvFrame = Detail::AvFramePtr;

// The bwdif module, loaded on the first frame that needs it and never unloaded: graphs and the
// frames they hold may outlive any one deinterlacer, and threads still deinterlacing at exit must
// not find it gone. The outcome is kept, so a missing module costs one look.
struct Module {
    const OstrindAvBwdifApi* api = nullptr;
    std::string error;
};

Module Load()
{
    Module module;
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&Load), &self) == 0 || self.dli_fname == nullptr) {
        module.error = "cannot tell where libOstrindAv is";
        return module;
    }
    // Beside the library, wherever it was loaded from: the build tree and an install alike. The
    // folder carries the soname's version, so a module of another binary interface is never met.
    std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    path =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" OSTRIND_AV_MODULE_DIR "/bwdif.so";
    void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* const reason = dlerror();
        module.error = reason != nullptr ? reason : path + ": cannot be loaded";
        return module;
    }
    const auto entry = reinterpret_cast<OstrindAvBwdifEntry>(dlsym(handle, OSTRIND_AV_BWDIF_ENTRY));
    const OstrindAvBwdifApi* const api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->abi != OSTRIND_AV_BWDIF_ABI) {
        module.error = path + ": not the bwdif module of this libOstrindAv";
        return module;
    }
    module.api = api;
    return module;
}

const OstrindAvBwdifApi& Bwdif()
{
    // Made once and never destroyed: another thread may still deinterlace while the program exits.
    static const Module* const module = new Module(Load());
    if (module->api == nullptr) {
        throw DeinterlacerUnavailableError("cannot deinterlace with bwdif: " + module->error);
    }
    return *module->api;
}

struct GraphCloser {
    const OstrindAvBwdifApi* api = nullptr;
    void operator()(OstrindAvBwdifGraph* graph) const { api->close(graph); }
};
using Graph = std::unique_ptr<OstrindAvBwdifGraph, GraphCloser>;

// Out of memory is told apart first, because it is a negative code like the others. Codes of zero
// and above pass as success.
void ThrowIfFailed(int code, const char* step)
{
    if (code == AVERROR(ENOMEM)) {
        throw std::bad_alloc();
    }
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        throw std::invalid_argument(std::string("cannot deinterlace: ") + step + ": " + text);
    }
}

// The framework frame's planes as an AVFrame without a copy: its buffer holds a reference to the
// frame, released when libavfilter lets go of the last reference to it.
AvFrame AsAvFrame(const FramePtr& frame, bool topFieldFirst, std::int64_t pts)
{
    const AVPixelFormat format = ToAvPixelFormat(frame->GetPixelFormat());
    // AVFrame's data and linesize arrays have AV_NUM_DATA_POINTERS entries, so the plane count is
    // checked before the loop fills them.
    if (format == AV_PIX_FMT_NONE || frame->GetPlaneCount() > AV_NUM_DATA_POINTERS) {
        throw std::invalid_argument("cannot deinterlace frames of format " +
                                    std::string(GetPixFmtName(frame->GetPixelFormat()) != nullptr
                                                    ? GetPixFmtName(frame->GetPixelFormat())
                                                    : "unknown"));
    }
    AvFrame out(av_frame_alloc());
    if (!out) {
        throw std::bad_alloc();
    }
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    out->format = format;
    out->width = static_cast<int>(info.width);
    out->height = static_cast<int>(info.height);
    out->sample_aspect_ratio = AVRational{static_cast<int>(info.aspectNum), static_cast<int>(info.aspectDen)};
    // With parity=auto, bwdif takes the field order only from frames flagged interlaced and
    // assumes top field first for others, so the flag must be set for top_field_first to count.
    out->interlaced_frame = 1;
    out->top_field_first = topFieldFirst ? 1 : 0;
    out->pts = pts;
    const Proc::IDataVideo& planes = *frame;
    for (std::size_t index = 0; index < planes.GetPlaneCount(); ++index) {
        const Proc::Details::PlaneTemplate<1> plane = planes.GetPlane(index);
        // libavfilter reads the planes of a read-only buffer and never writes them.
        out->data[index] = const_cast<std::uint8_t*>(plane.data);
        out->linesize[index] = static_cast<int>(plane.stride);
    }
    // The buffer owns one reference to the frame; until libavfilter takes it, this owner does.
    const Proc::Details::PlaneTemplate<1> first = planes.GetPlane(0);
    auto owner = std::make_unique<FramePtr>(frame);
    // The buffer's range spans plane 0 only, but the reference it holds keeps the whole framework
    // frame alive, so the other planes need no buffer of their own.
    out->buf[0] = av_buffer_create(
        out->data[0], static_cast<std::size_t>(first.stride) * first.rows,
        [](void* opaque, std::uint8_t*) { delete static_cast<FramePtr*>(opaque); }, owner.get(),
        AV_BUFFER_FLAG_READONLY);
    if (out->buf[0] == nullptr) {
        throw std::bad_alloc();
    }
    // Given up only once the buffer exists: from here its free callback deletes the reference,
    // while after a failed creation the unique_ptr still does.
    owner.release();
    return out;
}

// Whether one graph takes both: the same size and format.
bool SameShape(const Proc::IDataVideo& a, const Proc::IDataVideo& b)
{
    return a.GetFrameInfo() == b.GetFrameInfo() && a.GetPixelFormat() == b.GetPixelFormat();
}

} // namespace

struct Deinterlacer::State {
    Graph graph;
    // The last frame given to the graph, while the graph waits for what follows it.
    FramePtr fed;
    // Rises by one with each frame fed and is not reset by Close, so timestamps always increase
    // within a graph.
    std::int64_t pts = 0;

    // A graph for frames like frame: buffer -> bwdif (one picture per frame, the field order as
    // each frame says) -> buffersink.
    void Open(const FramePtr& frame)
    {
        Close();
        const OstrindAvBwdifApi& api = Bwdif();
        const AvFrame like = AsAvFrame(frame, true, 0);
        // As many slices as the pool has threads, the caller's included.
        const int threads = static_cast<int>(std::min(Core::CoreManager::Instance().GetWorkerThreads() + 1, 64u));
        OstrindAvBwdifGraph* opened = nullptr;
        ThrowIfFailed(api.open(like.get(), threads, RunJobsInBands, &opened), "bwdif");
        graph = Graph(opened, GraphCloser{&api});
    }

    void Close()
    {
        graph.reset();
        fed.reset();
    }

    void Feed(const FramePtr& frame)
    {
        const std::optional<FrameFacts> facts = GetFrameFacts(*frame);
        AvFrame av = AsAvFrame(frame, !facts || facts->topFieldFirst, pts++);
        ThrowIfFailed(graph.get_deleter().api->feed(graph.get(), av.get()), "feeding bwdif");
        fed = frame;
    }
};

Deinterlacer::Deinterlacer() : m_state(std::make_unique<State>()) {}
Deinterlacer::~Deinterlacer() = default;
Deinterlacer::Deinterlacer(Deinterlacer&&) noexcept = default;
Deinterlacer& Deinterlacer::operator=(Deinterlacer&&) noexcept = default;

bool Deinterlacer::Follows(const FramePtr& frame) const
{
    // Compares identity, not content: an equal picture in another frame object does not follow.
    return m_state->graph && m_state->fed == frame;
}

void Deinterlacer::Reset()
{
    m_state->Close();
}

FramePtr Deinterlacer::Process(const FramePtr& frame, const FramePtr& next)
{
    const std::optional<FrameFacts> facts = GetFrameFacts(*frame);
    if (!facts || !facts->interlaced) {
        return frame;
    }
    State& state = *m_state;
    try {
        const bool alike = state.fed && SameShape(*state.fed, *frame);
        if (!state.graph || state.fed != frame || !alike) {
            state.Open(frame);
            state.Feed(frame);
        }
        if (next && IsInterlaced(*next) && SameShape(*next, *frame)) {
            state.Feed(next);
        } else {
            // The end of the sequence: bwdif gives the frame it holds from the past alone.
            ThrowIfFailed(state.graph.get_deleter().api->feed(state.graph.get(), nullptr), "ending bwdif");
            state.fed.reset();
        }
        AvFrame out(av_frame_alloc());
        if (!out) {
            throw std::bad_alloc();
        }
        ThrowIfFailed(state.graph.get_deleter().api->receive(state.graph.get(), out.get()), "bwdif");
        if (!state.fed) {
            state.Close();
        }
        FrameFacts progressive = *facts;
        progressive.interlaced = false;
        return Detail::WithFacts(WrapFrame(*out), frame->GetColorSpace(), progressive);
    } catch (...) {
        state.Close();
        throw;
    }
}

FramePtr Detail::FirstField(const FramePtr& frame)
{
    const AVPixelFormat format = ToAvPixelFormat(frame->GetPixelFormat());
    const AVPixFmtDescriptor* const descriptor = av_pix_fmt_desc_get(format);
    const Conf::FrameInfo& info = frame->GetFrameInfo();
    // Each field's chroma lines are every other one of the frame's, as 4:2:0 interlaced video is
    // subsampled field by field: both planes halve alike only where the heights divide evenly.
    if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || info.height == 0 ||
        info.height % (2u << descriptor->log2_chroma_h) != 0) {
        return nullptr;
    }
    const std::optional<FrameFacts> facts = GetFrameFacts(*frame);
    const bool bottomFirst = facts && !facts->topFieldFirst;
    AvFrame field = AsAvFrame(frame, !bottomFirst, 0);
    for (std::size_t index = 0; index < frame->GetPlaneCount(); ++index) {
        if (bottomFirst) {
            field->data[index] += field->linesize[index];
        }
        field->linesize[index] *= 2;
    }
    field->height /= 2;
    field->interlaced_frame = 0;
    // Half the lines in the same shape: each pixel twice as tall as the frame's.
    AVRational aspect = field->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) {
        aspect = AVRational{1, 1};
    }
    av_reduce(&field->sample_aspect_ratio.num, &field->sample_aspect_ratio.den, aspect.num,
              static_cast<std::int64_t>(aspect.den) * 2, INT32_MAX);
    FrameFacts progressive = facts.value_or(FrameFacts{});
    progressive.interlaced = false;
    return Detail::WithFacts(WrapFrame(*field), frame->GetColorSpace(), progressive);
}

bool IsInterlaced(const Proc::IDataVideo& frame)
{
    // A frame without facts counts as progressive.
    const std::optional<FrameFacts> facts = GetFrameFacts(frame);
    return facts && facts->interlaced;
}

} // namespace Ostrind::Av
