// SPDX-License-Identifier: MIT
// Every seed and every input that once made a fuzz target fail, through the same entry functions,
// in the normal suite: a fault the fuzzers found stays found.

#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace Ostrind {
namespace Fuzz {
namespace {

struct Target {
    const char* name;
    void (*entry)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"fuzz_image_to_frame", FuzzImageToFrame},
    {"fuzz_frame_to_image", FuzzFrameToImage},
    {"fuzz_square_pixels", FuzzSquarePixels},
#ifdef MEDIAUTIL_FUZZ_TOOL
    {"fuzz_tool_input", FuzzToolInput},
#endif
};

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryCorpusInputPasses)
{
    const std::filesystem::path directory = std::filesystem::path(MEDIAUTIL_FUZZ_CORPUS) / GetParam().name;
    int replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        std::ifstream stream(file.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // A failed check aborts; the last name printed is the input that did it.
        std::cerr << "replaying " << file.path().filename().string() << '\n';
        GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no inputs in " << directory;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Fuzz
} // namespace Ostrind
