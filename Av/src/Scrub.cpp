// SPDX-License-Identifier: MIT
#include <Ostrind/Av/Deinterlace.h>
#include <Ostrind/Av/Scrub.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace Ostrind::Av {
namespace {

// Frame times that match: the reader's own times of one frame, read twice.
bool SameTime(double a, double b)
{
    return std::fabs(a - b) <= 1e-6;
}

} // namespace

struct Scrubber::State {
    State(VideoReader& videoReader, const PictureOptions& pictureOptions)
        : reader(&videoReader), options(pictureOptions), stream(pictureOptions)
    {
    }

    VideoReader* reader;
    PictureOptions options;
    PictureStream stream;
    // Pictures made and not yet given, oldest first.
    std::deque<DecodedFrame> ready;
    bool ended = false;

    void Reset()
    {
        ready.clear();
        ended = false;
        stream.Reset();
    }

    // Whether the stream deinterlaces the frame with bwdif, which tells motion from the frames
    // around it; a picture fitted to no more lines than a field has is made from its first field
    // alone (PictureStream).
    bool NeedsNeighbours(const Proc::IDataVideo& frame) const
    {
        if (options.keepFields || !IsInterlaced(frame)) {
            return false;
        }
        const Conf::FrameInfo& info = frame.GetFrameInfo();
        return options.fitLongestSide == 0 || FittedSize(info, options.fitLongestSide).height > info.height / 2;
    }

    DecodedFrame Chosen(double seconds, FrameChoice choice)
    {
        return choice == FrameChoice::ShownAt ? reader->FrameShownAt(seconds) : reader->FirstFrameFrom(seconds);
    }

    // Tells the stream the frame shown before `chosen` and leaves the reader after `chosen`
    // again; false where that could not be done and the reader is elsewhere.
    bool FollowFrameBefore(const DecodedFrame& chosen)
    {
        if (!reader->Info().seekable || chosen.time <= 0) {
            return true;
        }
        std::optional<DecodedFrame> before;
        try {
            // A time within the frame before: frames are far more than a microsecond apart.
            before = reader->FrameShownAt(std::max(0.0, chosen.time - 1e-5));
        } catch (const CancelledError&) {
            throw;
        } catch (const TimeLimitError&) {
            throw;
        } catch (const VideoInputError&) {
            // Its motion stays unknown; the picture is still the frame's.
            return false;
        }
        if (!SameTime(before->time, chosen.time) && before->time < chosen.time) {
            // The reader holds the frame after `before` decoded ahead: `chosen`, again.
            const std::optional<DecodedFrame> again = reader->Next();
            if (!again || !SameTime(again->time, chosen.time)) {
                return false;
            }
            stream.Follow(*before);
            return true;
        }
        return false;
    }

    DecodedFrame PictureAt(double seconds, FrameChoice choice)
    {
        Reset();
        DecodedFrame chosen = Chosen(seconds, choice);
        if (NeedsNeighbours(*chosen.frame) && !FollowFrameBefore(chosen)) {
            // The reader went elsewhere: back after the frame chosen, without the one before.
            stream.Reset();
            chosen = reader->FirstFrameFrom(chosen.time);
        }
        std::vector<DecodedFrame> pictures = stream.Push(chosen);
        if (pictures.empty()) {
            // Held back for the frame after it, which tells its motion.
            if (const std::optional<DecodedFrame> after = reader->Next()) {
                pictures = stream.Push(*after);
            } else {
                ended = true;
                pictures = stream.Flush();
            }
        }
        ready.assign(std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end()));
        DecodedFrame picture = std::move(ready.front());
        ready.pop_front();
        return picture;
    }

    std::optional<DecodedFrame> Next()
    {
        while (ready.empty() && !ended) {
            std::vector<DecodedFrame> pictures;
            if (const std::optional<DecodedFrame> decoded = reader->Next()) {
                pictures = stream.Push(*decoded);
            } else {
                ended = true;
                pictures = stream.Flush();
            }
            for (DecodedFrame& picture : pictures) {
                ready.push_back(std::move(picture));
            }
        }
        if (ready.empty()) {
            return std::nullopt;
        }
        DecodedFrame picture = std::move(ready.front());
        ready.pop_front();
        return picture;
    }
};

Scrubber::Scrubber(VideoReader& reader, const PictureOptions& options)
    : m_state(std::make_unique<State>(reader, options))
{
}

Scrubber::~Scrubber() = default;
Scrubber::Scrubber(Scrubber&&) noexcept = default;
Scrubber& Scrubber::operator=(Scrubber&&) noexcept = default;

DecodedFrame Scrubber::PictureAt(double seconds, FrameChoice choice)
{
    return m_state->PictureAt(seconds, choice);
}

std::optional<DecodedFrame> Scrubber::Next()
{
    return m_state->Next();
}

void Scrubber::Reset()
{
    m_state->Reset();
}

DecodedFrame PictureAt(VideoReader& reader, double seconds, const PictureOptions& options, FrameChoice choice)
{
    return Scrubber(reader, options).PictureAt(seconds, choice);
}

} // namespace Ostrind::Av
