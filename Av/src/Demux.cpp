// SPDX-License-Identifier: MIT
#include "Demux.h"

#include <Ostrind/Av/VideoReader.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Ostrind::Av {
namespace {

constexpr int kStreamBuffer = 64 * 1024;
// How long a read waits for a pipe before it asks whether to stop: well inside the 100 ms in
// which a cancel or a time limit ends a call.
constexpr int kPollMilliseconds = 20;

// Errors of the system rather than of the input: no memory, no descriptors left.
void ThrowIfMachine(int code, const std::string& name)
{
    ThrowIfOutOfMemory(code, name);
    if (code == AVERROR(EMFILE) || code == AVERROR(ENFILE)) {
        throw std::system_error(AVUNERROR(code), std::generic_category(), "cannot read " + name);
    }
}

// Only files and pipes: no demuxer (a playlist, a concatenation) reaches out to the network or to other
// protocols on the file's say-so.
constexpr const char* kProtocols = "file,pipe";

// A descriptor the source owns, or standard input, which it only reads.
struct Descriptor {
    int fd = -1;
    bool owned = false;
    Descriptor(int descriptor, bool own) : fd(descriptor), owned(own) {}
    ~Descriptor()
    {
        if (owned) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Reads from fd once poll says there is something, asking the interrupt every kPollMilliseconds
// (a named pipe nobody writes to would block read for ever).
long ReadDescriptor(int fd, std::uint8_t* buffer, std::size_t size, const Interrupt& interrupt)
{
    for (;;) {
        if (interrupt.Due()) {
            return -EINTR;
        }
        pollfd wanted{fd, POLLIN, 0};
        const int ready = poll(&wanted, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            return -errno;
        }
    }
}

} // namespace

Interrupt::Interrupt(Canceller canceller, std::chrono::milliseconds limit)
    : m_canceller(std::move(canceller)), m_limit(limit)
{
    StartCall();
}

void Interrupt::StartCall()
{
    m_deadline =
        m_limit.count() > 0 ? std::chrono::steady_clock::now() + m_limit : std::chrono::steady_clock::time_point::max();
}

bool Interrupt::Due() const noexcept
{
    return m_canceller.Cancelled() || (m_deadline != std::chrono::steady_clock::time_point::max() &&
                                       std::chrono::steady_clock::now() >= m_deadline);
}

void Interrupt::ThrowIfDue(const std::string& name) const
{
    if (m_canceller.Cancelled()) {
        throw CancelledError(name + ": cancelled");
    }
    if (Due()) {
        throw TimeLimitError(name + ": stopped after the time limit of " + std::to_string(m_limit.count()) + " ms");
    }
}

AVIOInterruptCB Interrupt::Callback() const
{
    return AVIOInterruptCB{[](void* opaque) { return static_cast<const Interrupt*>(opaque)->Due() ? 1 : 0; },
                           const_cast<Interrupt*>(this)};
}

void InputCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

ByteSource::ByteSource(InputCallbacks callbacks, const Interrupt& interrupt)
    : m_callbacks(std::move(callbacks)), m_interrupt(interrupt)
{
    if (!Restart()) {
        throw std::bad_alloc();
    }
}

ByteSource::~ByteSource()
{
    if (m_io != nullptr) {
        // FFmpeg may have replaced the buffer it was given.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

bool ByteSource::Restart()
{
    if (m_io != nullptr) {
        if (!m_callbacks.seek || m_callbacks.seek(0) != 0) {
            return false;
        }
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_position = 0;
    m_head.clear();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kStreamBuffer));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    m_io = avio_alloc_context(buffer, kStreamBuffer, 0, this, Read, nullptr, m_callbacks.seek ? Seek : nullptr);
    if (m_io == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    m_io->seekable = m_callbacks.seek ? AVIO_SEEKABLE_NORMAL : 0;
    return true;
}

int ByteSource::Read(void* opaque, std::uint8_t* buffer, int size)
{
    auto& source = *static_cast<ByteSource*>(opaque);
    if (source.m_interrupt.Due()) {
        return AVERROR_EXIT;
    }
    long got = 0;
    try {
        got = source.m_callbacks.read(buffer, static_cast<std::size_t>(size));
    } catch (...) {
        // Nothing may pass through FFmpeg's C frames.
        return AVERROR(EIO);
    }
    if (got <= 0 && source.m_interrupt.Due()) {
        // Bytes read are kept even so: dropped, they would put the input out of step.
        return AVERROR_EXIT;
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    if (got < 0) {
        return AVERROR(static_cast<int>(-got));
    }
    got = std::min<long>(got, size);
    constexpr std::size_t kHead = 256 * 1024;
    if (source.m_position == static_cast<std::int64_t>(source.m_head.size()) && source.m_head.size() < kHead) {
        const std::size_t keep = std::min(static_cast<std::size_t>(got), kHead - source.m_head.size());
        source.m_head.insert(source.m_head.end(), buffer, buffer + keep);
    }
    source.m_position += got;
    return static_cast<int>(got);
}

std::int64_t ByteSource::Seek(void* opaque, std::int64_t offset, int whence)
{
    auto& source = *static_cast<ByteSource*>(opaque);
    try {
        const std::int64_t size = source.m_callbacks.size ? source.m_callbacks.size() : -1;
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) {
            return size >= 0 ? size : AVERROR(ENOSYS);
        }
        std::int64_t target = offset;
        if (whence == SEEK_CUR) {
            target = source.m_position + offset;
        } else if (whence == SEEK_END) {
            if (size < 0) {
                return AVERROR(ENOSYS);
            }
            target = size + offset;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (target < 0) {
            return AVERROR(EINVAL);
        }
        const std::int64_t at = source.m_callbacks.seek(target);
        if (at < 0) {
            return AVERROR(static_cast<int>(-at));
        }
        source.m_position = at;
        return at;
    } catch (...) {
        return AVERROR(EIO);
    }
}

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, const std::string& name, const Interrupt& interrupt)
{
    int fd = STDIN_FILENO;
    if (path != "-") {
        // Not blocking: opening a named pipe would wait for a writer, past any interrupt.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOMEM || error == EMFILE || error == ENFILE) {
                // The kernel's own shortage, not a size read from the file.
                throw std::system_error(error, std::generic_category(), "cannot read " + name);
            }
            throw VideoInputError("cannot read " + name + ": " + AvErrorText(AVERROR(error)));
        }
    }
    auto descriptor = std::make_shared<Descriptor>(fd, path != "-");
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        throw VideoInputError("cannot read " + name + ": " + AvErrorText(AVERROR(errno)));
    }
    if (S_ISDIR(status.st_mode)) {
        throw VideoInputError("cannot read " + name + ": " + AvErrorText(AVERROR(EISDIR)));
    }
    if (descriptor->owned) {
        // The descriptor is the reader's own: reads block, and poll says when they would not.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    InputCallbacks callbacks;
    callbacks.read = [descriptor, &interrupt](std::uint8_t* buffer, std::size_t size) {
        return ReadDescriptor(descriptor->fd, buffer, size, interrupt);
    };
    // Standard input reads forward only, as a pipe, whatever it is: a file handed in may have been
    // read part way already.
    if (descriptor->owned && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        callbacks.seek = [descriptor](std::int64_t offset) -> std::int64_t {
            const off_t at = lseek(descriptor->fd, offset, SEEK_SET);
            return at < 0 ? -errno : at;
        };
        callbacks.size = [descriptor]() -> std::int64_t {
            struct stat now {};
            return fstat(descriptor->fd, &now) == 0 && S_ISREG(now.st_mode) ? now.st_size : -1;
        };
    }
    return std::make_unique<ByteSource>(std::move(callbacks), interrupt);
}

namespace {

// An ISO base media box: its type and its content (after its header), within [at, end).
struct Box {
    std::uint32_t type = 0;
    std::size_t content = 0;
    std::size_t end = 0;
};

std::uint64_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

constexpr std::uint32_t FourCc(const char (&name)[5])
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[3]));
}

// The box of that type among those in [at, end), whole within the bytes; nullopt for none.
std::optional<Box> FindBox(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end, std::uint32_t type)
{
    while (at + 8 <= end) {
        std::uint64_t size = BigEndian(bytes, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > end) {
                return std::nullopt;
            }
            size = BigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) {
            return std::nullopt;
        }
        if (BigEndian(bytes, at + 4, 4) == type) {
            return Box{type, at + header, at + static_cast<std::size_t>(size)};
        }
        at += static_cast<std::size_t>(size);
    }
    return std::nullopt;
}

} // namespace

std::optional<double> FragmentedMp4Length(const std::vector<std::uint8_t>& head)
{
    const std::optional<Box> movie = FindBox(head, 0, head.size(), FourCc("moov"));
    if (!movie) {
        return std::nullopt;
    }
    const std::optional<Box> extends = FindBox(head, movie->content, movie->end, FourCc("mvex"));
    if (!extends) {
        return std::nullopt;
    }
    const std::optional<Box> header = FindBox(head, movie->content, movie->end, FourCc("mvhd"));
    const std::optional<Box> length = FindBox(head, extends->content, extends->end, FourCc("mehd"));
    if (!header || !length || header->end - header->content < 24 || length->end - length->content < 8) {
        return 0.0;
    }
    const bool wide = head[header->content] == 1;
    if (wide && header->end - header->content < 32) {
        return 0.0;
    }
    const std::uint64_t timescale = BigEndian(head, header->content + (wide ? 20 : 12), 4);
    const bool wideLength = head[length->content] == 1;
    if (wideLength && length->end - length->content < 12) {
        return 0.0;
    }
    const std::uint64_t duration = BigEndian(head, length->content + 4, wideLength ? 8 : 4);
    if (timescale == 0) {
        return 0.0;
    }
    return static_cast<double>(duration) / static_cast<double>(timescale);
}

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void ThrowIfOutOfMemory(int code, const std::string& name)
{
    if (code != AVERROR(ENOMEM)) {
        return;
    }
    // FFmpeg says ENOMEM for an allocation refused, and the sizes damaged data claims (a box of
    // gigabytes in a small file) are refused at once, beyond its allocation limit. A machine that
    // is short of memory refuses a modest allocation too.
    if (ShortOfMemory()) {
        throw std::bad_alloc();
    }
    throw VideoInputError(name + " is damaged: it gives a size that no memory can hold");
}

void ThrowIfNoMemory(int code)
{
    if (code == AVERROR(ENOMEM)) {
        throw std::bad_alloc();
    }
}

bool ShortOfMemory()
{
    const std::unique_ptr<char[]> probe(new (std::nothrow) char[64 * 1024 * 1024]);
    return !probe;
}

InputPtr OpenInput(ByteSource& source, const std::string& name, const Interrupt& interrupt, std::uint64_t maxPixels)
{
    // By content alone: FFmpeg would take the name's extension as a hint, and call a web page
    // named .mp4 an MP4 without its index.
    const AVInputFormat* format = nullptr;
    int result = av_probe_input_buffer2(source.Context(), &format, "", nullptr, 0, 0);
    if (result < 0) {
        interrupt.ThrowIfDue(name);
        ThrowIfMachine(result, name);
        if (result == AVERROR_INVALIDDATA || result == AVERROR_EOF) {
            throw UnknownFormatError(name + " is no video or picture FFmpeg knows");
        }
        throw VideoInputError("cannot read " + name + ": " + AvErrorText(result));
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    context->pb = source.Context();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->interrupt_callback = interrupt.Callback();
    AVDictionary* demuxerOptions = nullptr;
    av_dict_set(&demuxerOptions, "protocol_whitelist", kProtocols, 0);
    // On failure avformat_open_input frees the context; the bytes stay the source's.
    result = avformat_open_input(&context, "", format, &demuxerOptions);
    av_dict_free(&demuxerOptions);
    if (result < 0) {
        interrupt.ThrowIfDue(name);
        ThrowIfMachine(result, name);
        if (std::strstr(format->name, "mp4") != nullptr) {
            throw NoFrameError(name + " is an incomplete MP4 file: its index (the moov box) is missing or "
                                      "damaged, as a download cut short leaves it");
        }
        throw VideoInputError(name + ": the " + format->name + " demuxer cannot read it: " + AvErrorText(result));
    }
    InputPtr input(context);
    // The decoders that find the streams' facts allocate no frame beyond the budget either: a
    // header claiming a giant size is then told by its parser alone.
    std::vector<AVDictionary*> decoderOptions(input->nb_streams, nullptr);
    std::vector<std::pair<int, int>> declared;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        declared.emplace_back(input->streams[i]->codecpar->width, input->streams[i]->codecpar->height);
    }
    // The budget counts a frame's bytes too (maxPixels pixels of 4 bytes), and the format is not
    // known yet: half the pixels, so that the deepest formats (8 bytes a pixel) stay within it.
    // A frame between the two is left to the reader's own decoder, which knows its format.
    for (AVDictionary*& options : decoderOptions) {
        av_dict_set_int(&options, "max_pixels",
                        static_cast<std::int64_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(maxPixels / 2, 1),
                                                                          std::numeric_limits<std::int64_t>::max())),
                        0);
    }
    result = avformat_find_stream_info(input.get(), decoderOptions.empty() ? nullptr : decoderOptions.data());
    for (AVDictionary*& options : decoderOptions) {
        av_dict_free(&options);
    }
    // A decoder refused for the budget leaves no size: the container's says what was refused.
    for (std::size_t i = 0; i < declared.size(); ++i) {
        AVCodecParameters& parameters = *input->streams[i]->codecpar;
        if (parameters.width <= 0 || parameters.height <= 0) {
            parameters.width = declared[i].first;
            parameters.height = declared[i].second;
        }
    }
    interrupt.ThrowIfDue(name);
    if (result < 0) {
        // Its decoders allocate no frame over the budget: a refused allocation is the machine's.
        ThrowIfNoMemory(result);
        ThrowIfMachine(result, name);
        throw VideoInputError(name + ": cannot read its streams: " + AvErrorText(result));
    }
    return input;
}

} // namespace Ostrind::Av
