// SPDX-License-Identifier: MIT
#pragma once

// How the tools tell a video's problems: the video layer's refusals of an input as the caller's
// bad input (status 2), and the damage a reader stepped over as one line.

#include "ToolErrors.h"

#include <Ostrind/Av/VideoReader.h>

#include <stdexcept>
#include <string>

namespace MediaUtilTools {

// A time past the last frame of the input (or past where the data of a file cut short ends): bad
// input, which a caller spreading frames over a length can tell from the rest.
class PastTheEndError : public InputError {
public:
    using InputError::InputError;
};

// Runs step, giving the video layer's refusals of the input named `name` as InputError (an
// unknown format as `name` followed by `unknownFormat`, a time past the end as PastTheEndError); the machine's failures
// (std::bad_alloc, std::system_error), which derive from none of the types caught here, pass unchanged, for the tools'
// main to end with status 1.
template <class Step>
auto AsInputError(const std::string& name, const char* unknownFormat, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const Ostrind::Av::UnknownFormatError&) {
        throw InputError(name + unknownFormat);
    } catch (const Ostrind::Av::TooLargeError& error) {
        throw InputError(std::string(error.what()) + " (--max-pixels raises the limit)");
    } catch (const Ostrind::Av::PastEndError& error) {
        throw PastTheEndError(error.what());
    } catch (const Ostrind::Av::VideoInputError& error) {
        throw InputError(error.what());
    } catch (const std::invalid_argument& error) {
        // What the colour or turning of a frame cannot take (a tag, a format).
        throw InputError(name + ": " + error.what());
    }
}

// A warning for a Dolby Vision profile the video layer does not know, shown from its base layer;
// empty for any other video.
std::string UnknownDolbyVisionNote(const std::string& name, const Ostrind::Av::StreamInfo& info);

// "NAME is damaged: ..." for what a reader stepped over, empty when nothing was.
std::string DamageNote(const std::string& name, const Ostrind::Av::DamageCount& damage);

} // namespace MediaUtilTools
