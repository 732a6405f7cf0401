// SPDX-License-Identifier: MIT
#include "Demux.h"

#include <Ostrind/Av/VideoReader.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace Ostrind::Av {
namespace {

using IoPtr = std::unique_ptr<AVIOContext, void (*)(AVIOContext*)>;

void CloseFile(AVIOContext* io)
{
    avio_closep(&io);
}

// A context of avio_alloc_context: its buffer (FFmpeg may have replaced it) and itself.
void FreeCustom(AVIOContext* io)
{
    av_freep(&io->buffer);
    avio_context_free(&io);
}

int ReadFromCaller(void* opaque, std::uint8_t* buffer, int size)
{
    try {
        const long got = (*static_cast<ReadBytes*>(opaque))(buffer, static_cast<std::size_t>(size));
        if (got == 0) {
            return AVERROR_EOF;
        }
        return got < 0 ? AVERROR(static_cast<int>(-got)) : static_cast<int>(std::min<long>(got, size));
    } catch (...) {
        // Nothing may pass through FFmpeg's C frames.
        return AVERROR(EIO);
    }
}

constexpr int kStreamBuffer = 64 * 1024;

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// Errors of the system rather than of the input: no memory, no descriptors left.
void ThrowIfMachine(int code, const std::string& what)
{
    ThrowIfOutOfMemory(code);
    if (code == AVERROR(EMFILE) || code == AVERROR(ENFILE)) {
        throw std::system_error(AVUNERROR(code), std::generic_category(), what);
    }
}

// Only files and standard input: a name is never taken as a URL, and no demuxer (a playlist, a
// concatenation) reaches out to the network or to other protocols on the file's say-so.
constexpr const char* kProtocols = "file,pipe";

} // namespace

void InputCloser::operator()(AVFormatContext* context) const
{
    // The demuxer is closed first; the input it read from is the reader's own.
    AVIOContext* io = context->pb;
    avformat_close_input(&context);
    if (io != nullptr) {
        closeIo(io);
    }
}

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void ThrowIfOutOfMemory(int code)
{
    if (code == AVERROR(ENOMEM)) {
        throw std::bad_alloc();
    }
}

namespace {

// The input sniffed once (a pipe is read only once) and opened by its demuxer, its streams found.
InputPtr OpenFrom(IoPtr io, const std::string& url, const std::string& name)
{
    const AVInputFormat* format = nullptr;
    int result = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
    if (result < 0) {
        ThrowIfMachine(result, "cannot read " + name);
        if (result == AVERROR_INVALIDDATA || result == AVERROR_EOF) {
            throw UnknownFormatError(name + " is no video or picture FFmpeg knows");
        }
        throw VideoInputError("cannot read " + name + ": " + AvErrorText(result));
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* demuxerOptions = nullptr;
    av_dict_set(&demuxerOptions, "protocol_whitelist", kProtocols, 0);
    // On failure avformat_open_input frees the context; the input stays the reader's.
    result = avformat_open_input(&context, url.c_str(), format, &demuxerOptions);
    av_dict_free(&demuxerOptions);
    if (result < 0) {
        ThrowIfMachine(result, "cannot read " + name);
        if (std::strstr(format->name, "mp4") != nullptr) {
            throw NoFrameError(name + " is an incomplete MP4 file: its index (the moov box) is missing or "
                                      "damaged, as a download cut short leaves it");
        }
        throw VideoInputError(name + ": the " + format->name + " demuxer cannot read it: " + AvErrorText(result));
    }
    InputPtr input(context, InputCloser{io.get_deleter()});
    io.release();
    result = avformat_find_stream_info(input.get(), nullptr);
    if (result < 0) {
        ThrowIfMachine(result, "cannot read " + name);
        throw VideoInputError(name + ": cannot read its streams: " + AvErrorText(result));
    }
    return input;
}

} // namespace

InputPtr OpenInput(const std::string& path, const std::string& name)
{
    const std::string url = path == "-" ? "pipe:0" : "file:" + path;
    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "protocol_whitelist", kProtocols, 0);
    std::unique_ptr<AVDictionary, DictionaryFreer> ioOptions(rawOptions);
    AVIOContext* rawIo = nullptr;
    int result = avio_open2(&rawIo, url.c_str(), AVIO_FLAG_READ, nullptr, &rawOptions);
    ioOptions.release();
    ioOptions.reset(rawOptions);
    if (result < 0) {
        ThrowIfMachine(result, "cannot read " + name);
        throw VideoInputError("cannot read " + name + ": " + AvErrorText(result));
    }
    return OpenFrom(IoPtr(rawIo, CloseFile), url, name);
}

InputPtr OpenStream(ReadBytes& read, const std::string& name)
{
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kStreamBuffer));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    AVIOContext* io = avio_alloc_context(buffer, kStreamBuffer, 0, &read, ReadFromCaller, nullptr, nullptr);
    if (io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io->seekable = 0;
    return OpenFrom(IoPtr(io, FreeCustom), "", name);
}

} // namespace Ostrind::Av
