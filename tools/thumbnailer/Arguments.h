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
    // One thumbnail: the two files of the command line.
    std::string input;
    std::string output;
    // Many thumbnails in one run (Batch()): the files of the command line, then those of the list.
    std::vector<std::string> files;
    // Each output in this folder, named after its input; empty: the files are pairs (--pairs).
    std::string outputFolder;
    // A list of files to read, one a line ("-": standard input); empty: none.
    std::string listFile;
    // The files come as INPUT OUTPUT pairs.
    bool pairs = false;
    // The list's names end with NUL rather than a line feed.
    bool nulSeparated = false;
    // Unset: kDefaultFit.
    std::optional<std::uint64_t> fit;
    // Unset: the video layer's default.
    std::optional<std::uint64_t> maxPixels;
    bool overwrite = false;
    bool quiet = false;
    bool verbose = false;

    bool Batch() const { return pairs || !outputFolder.empty() || !listFile.empty(); }
};

// Reads arguments (the program's name first) into options. --help and --version are answered on
// standard output, with status 0 returned; nullopt means the program is to run. Throws InputError
// for an unknown option, a missing or malformed value, or a wrong number of files: for one
// thumbnail two, for --pairs an even number, for --into-dir at least one unless a list is read.
std::optional<int> ReadCommandLine(const std::vector<std::string>& arguments, Options& options);

} // namespace MediaUtilThumbnailer
