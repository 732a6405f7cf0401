// SPDX-License-Identifier: MIT
#pragma once

// Opening an input with libavformat: a file or standard input read by the reader itself (so that a
// pipe without data can be stopped), a caller's reads and seeks, and FFmpeg's error codes as the
// reader's typed errors.

extern "C" {
#include <libavformat/avformat.h>
}

#include <Ostrind/Av/VideoReader.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ostrind::Av {

// Whether the reader's call in progress is to stop: cancelled, or past its time limit. Asked on
// the reader's thread (by FFmpeg's interrupt callback, by the reads, between packets); the flag
// is set from any thread.
class Interrupt {
public:
    Interrupt(Canceller canceller, std::chrono::milliseconds limit);

    // A call of the reader begins: its time limit counts from now.
    void StartCall();
    // Cancelled or past the deadline.
    bool Due() const noexcept;
    // Throws CancelledError or TimeLimitError, naming the input, when Due.
    void ThrowIfDue(const std::string& name) const;
    // FFmpeg's interrupt callback for this.
    AVIOInterruptCB Callback() const;

private:
    Canceller m_canceller;
    std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_deadline;
};

// Closes the demuxer; the bytes it reads from are the caller's of OpenInput.
struct InputCloser {
    void operator()(AVFormatContext* context) const;
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// Where an input's bytes come from, with FFmpeg's context reading them. Not movable: FFmpeg
// holds its address.
class ByteSource {
public:
    ByteSource(InputCallbacks callbacks, const Interrupt& interrupt);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    AVIOContext* Context() const { return m_io; }
    // The first bytes of the input as read from its start (up to 256 KiB), for facts FFmpeg
    // does not pass on.
    const std::vector<std::uint8_t>& Head() const { return m_head; }
    // Back to the first byte, for the input to be opened anew; false when it cannot go back.
    bool Restart();

private:
    static int Read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    InputCallbacks m_callbacks;
    const Interrupt& m_interrupt;
    std::int64_t m_position = 0;
    std::vector<std::uint8_t> m_head;
    AVIOContext* m_io = nullptr;
};

// The length a fragmented MP4 declares for itself (its movie extends header, mehd), in seconds;
// nullopt when head holds no fragmented MP4's movie box, 0 when that declares no length.
std::optional<double> FragmentedMp4Length(const std::vector<std::uint8_t>& head);

// The file at path ("-": standard input) as a source, read with poll between the interrupt's
// checks; name is how errors call it. Throws VideoInputError when it cannot be opened,
// std::system_error for the machine's failures (descriptors).
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, const std::string& name,
                                           const Interrupt& interrupt);

// The source's input opened by the demuxer its content (never its name) shows, and its streams
// found. Throws UnknownFormatError for data no demuxer knows, NoFrameError for an MP4 cut short
// before its index, VideoInputError when it cannot be read, CancelledError and TimeLimitError
// when stopped, std::bad_alloc for the machine's failures. The source must outlive the input.
// The decoders that look into the streams allocate no frame of more than maxPixels.
InputPtr OpenInput(ByteSource& source, const std::string& name, const Interrupt& interrupt, std::uint64_t maxPixels);

// What FFmpeg says an error code means.
std::string AvErrorText(int code);

// For FFmpeg's out-of-memory code while an input is opened: std::bad_alloc where the machine
// itself is short of memory, else VideoInputError, as a size read from damaged data (a box of
// gigabytes in a small file) that no allocation can hold.
void ThrowIfOutOfMemory(int code, const std::string& name);

// For FFmpeg's out-of-memory code from demuxing and decoding a stream that opened: std::bad_alloc.
// The sizes there are bounded (the budget, the packets' data), so the refusal is the machine's.
void ThrowIfNoMemory(int code);

// Whether the machine is short of memory now: a modest allocation (64 MiB of address space, not
// touched) is refused. For failures FFmpeg reports under another code.
bool ShortOfMemory();

} // namespace Ostrind::Av
