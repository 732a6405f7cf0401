// SPDX-License-Identifier: MIT
#pragma once

// The files of a run that makes many outputs at once: the paths it reads from a list, the names
// its outputs get in a folder, and the outputs it refuses before any work because two of its
// files would meet in one. Paths are the system's bytes.

#include <string>
#include <vector>

namespace MediaUtilTools {

// One output of a batch and the input it is made from.
struct BatchItem {
    std::string input;
    std::string output;
    // Why this item is not to be made (an InputError's message), empty when it is.
    std::string refusal;
};

// The paths listed in file ("-": standard input), each ended by separator ('\n', or '\0' for
// names that may hold a line feed); the last may lack it, and empty entries are skipped. Throws
// InputError when the file cannot be opened, SystemError when reading it fails.
std::vector<std::string> ReadPathList(const std::string& file, char separator);

// The name an output for input gets in a folder: input's last component, its last extension (if
// any, and not a leading dot) replaced by extension (".png"): "videos/clip.mp4" gives "clip.png",
// ".hidden" ".hidden.png". Empty when input names no file of its own ("", ".", "..", "dir/").
std::string OutputNameFor(const std::string& input, const std::string& extension);

// Refuses every item whose output is also another item's output, or is one of the inputs: the
// run would write one file twice, or over what it is still to read. Compared as the files the
// paths name, whether they exist yet or not ("a/../b.png" is "b.png").
void RefuseSharedOutputs(std::vector<BatchItem>& items);

} // namespace MediaUtilTools
