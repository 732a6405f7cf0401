// SPDX-License-Identifier: MIT
#pragma once

// The thumbnailer's command line, read by the tools' shared option table (CommandLine.h) and
// without Qt: anything it does not take is an InputError naming the argument and what was expected.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MediaUtilThumbnailer {

// The longest side a thumbnail gets unless --fit says otherwise: the large size of the
// freedesktop thumbnail folders, and what file managers ask for most.
constexpr std::uint32_t kDefaultFit = 256;
// Past this a picture is no thumbnail; the preview tool writes frames of any size.
constexpr std::uint32_t kLargestFit = 16384;

struct Options {
    std::string input;
    std::string output;
    // Unset: kDefaultFit.
    std::optional<std::uint64_t> fit;
    // Unset: the video layer's default.
    std::optional<std::uint64_t> maxPixels;
    bool overwrite = false;
    bool quiet = false;
    bool verbose = false;
};

// Reads arguments (the program's name first) into options. --help and --version are answered on
// standard output, with status 0 returned; nullopt means the program is to run. Throws InputError
// for an unknown option, a missing or malformed value, or a wrong number of files.
std::optional<int> ReadCommandLine(const std::vector<std::string>& arguments, Options& options);

} // namespace MediaUtilThumbnailer
