// SPDX-License-Identifier: MIT
// A program that links the video layer and nothing of libavfilter, to see what the layer loads:
//   av_load_probe progressive|fitted|bwdif|missing
// makes a picture of a progressive frame, of an interlaced one fitted to a thumbnail, of an
// interlaced one at full size (bwdif), or of one whose bwdif module cannot be found, and checks
// through /proc/self/maps whether libavfilter came into the process. Status 0 when all is as it
// should be, 1 with a line on stderr otherwise.

#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Av/Picture.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Ostrind::Av::PictureOptions;
using Ostrind::Av::PictureStream;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

bool AvfilterMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libavfilter.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A 4:2:0 frame whose two fields differ, as a moving edge's would.
FramePtr NewFrame(bool interlaced)
{
    struct Freer {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    const std::unique_ptr<AVFrame, Freer> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    frame->interlaced_frame = interlaced ? 1 : 0;
    frame->top_field_first = 1;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : frame->height / 2;
        for (int row = 0; row < rows; ++row) {
            std::memset(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                        plane == 0 ? (row % 2 == 0 ? 60 : 180) : 128, static_cast<std::size_t>(frame->linesize[plane]));
        }
    }
    return Ostrind::Av::WrapFrame(*frame);
}

int Fail(const char* what)
{
    std::fprintf(stderr, "av_load_probe: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    PictureOptions options;
    if (mode == "fitted") {
        options.fitLongestSide = 16;
    }
    PictureStream stream(options);
    const FramePtr frame = NewFrame(mode != "progressive");
    if (!frame) {
        return Fail("cannot make a frame");
    }
    if (mode == "missing") {
        try {
            stream.Push(frame);
            stream.Flush();
            return Fail("deinterlaced without the module");
        } catch (const Ostrind::Av::DeinterlacerUnavailableError&) {
        }
        // The fields kept need no module.
        options.keepFields = true;
        if (PictureStream(options).Push(frame).size() != 1) {
            return Fail("no picture with the fields kept");
        }
        return AvfilterMapped() ? Fail("libavfilter is loaded") : 0;
    }
    std::size_t pictures = stream.Push(frame).size();
    pictures += stream.Flush().size();
    if (pictures != 1) {
        return Fail("not one picture");
    }
    if (mode == "bwdif") {
        return AvfilterMapped() ? 0 : Fail("bwdif without libavfilter");
    }
    return AvfilterMapped() ? Fail("libavfilter is loaded") : 0;
}
