// SPDX-License-Identifier: MIT
// The converter's one-pass 8-bit row against the two steps it stands in for: chroma interpolated
// into full rows, then libyuv's I444ToARGBMatrix. Built from the effect sources themselves, as
// the library keeps these rows to itself.

#include "ChromaRows.h"
#include "FusedYuvRows.h"
#include "YuvMatrices.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/row.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

using Proc::Effects::ChromaSource;
using Proc::Effects::ExactYuvConstants;
using Proc::Effects::Matrix;

struct ConstantSet {
    Matrix matrix;
    bool fullRange;
    bool swapUv;
    std::string name;
};

// Every set the converter decodes 8-bit YUV with.
std::vector<ConstantSet> ConstantSets()
{
    std::vector<ConstantSet> sets;
    for (const auto& [matrix, name] : {std::pair{Matrix::Bt601, "BT.601"}, std::pair{Matrix::Bt709, "BT.709"},
                                       std::pair{Matrix::Bt2020, "BT.2020"}}) {
        for (const bool fullRange : {false, true}) {
            for (const bool swapUv : {false, true}) {
                sets.push_back({matrix, fullRange, swapUv,
                                std::string(name) + (fullRange ? " full" : " limited") + (swapUv ? " Yvu" : " Yuv")});
            }
        }
    }
    return sets;
}

// Index and byte of the first difference, for a message that points at the pixel.
std::string FirstDifference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return "pixel " + std::to_string(i / 4) + " byte " + std::to_string(i % 4) + ": " +
                   std::to_string(expected[i]) + " expected, " + std::to_string(actual[i]) + " written";
        }
    }
    return "none";
}

using Proc::Effects::FusedVectors;

bool ProbeToldToDiffer()
{
    const char* const value = std::getenv("OSTRIND_LIBYUV_PROBE");
    return value != nullptr && std::string(value) == "differ";
}

// Each vector set of the rows this processor has, whether or not the rows' own check at first
// use let them in, so that a fault shows here as the bytes it gets wrong.
std::vector<FusedVectors> VectorSets()
{
    std::vector<FusedVectors> sets;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") != 0) {
        sets.push_back(FusedVectors::Avx2);
        if (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0) {
            sets.push_back(FusedVectors::Avx512);
        }
    }
#endif
    return sets;
}

std::string NameOf(FusedVectors vectors)
{
    return vectors == FusedVectors::Avx512 ? "AVX-512" : "AVX2";
}

class FusedRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (VectorSets().empty()) {
            GTEST_SKIP() << "this processor runs the two-step route only";
        }
    }
};

// The rows check at first use that the loaded libyuv decodes as they do, and are left out where
// it does not: with the libyuv of this build that must never happen, or a fault in a row would
// only turn it off.
TEST(FusedRowsChoiceTest, RunsEveryVectorSetTheProcessorHas)
{
    if (ProbeToldToDiffer()) {
        GTEST_SKIP() << "OSTRIND_LIBYUV_PROBE=differ: the probe is made to differ";
    }
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(Proc::Effects::RunsFusedRows(FusedVectors::Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(Proc::Effects::RunsFusedRows(FusedVectors::Avx512), __builtin_cpu_supports("avx2") != 0 &&
                                                                      __builtin_cpu_supports("avx512f") != 0 &&
                                                                      __builtin_cpu_supports("avx512bw") != 0);
#else
    EXPECT_FALSE(Proc::Effects::HasFusedYuvRows());
#endif
}

// A libyuv that decodes the probe otherwise (told so through the environment, as the libyuv of
// this build does not): the rows are left out in every set. effects_tests runs once more so, and
// its converter tests then check the bytes of the general route.
TEST(FusedRowsChoiceTest, LeftOutWhenLibyuvDecodesTheProbeOtherwise)
{
    if (!ProbeToldToDiffer()) {
        GTEST_SKIP() << "run with OSTRIND_LIBYUV_PROBE=differ (FusedRows.ProbeDiffers)";
    }
    EXPECT_FALSE(Proc::Effects::RunsFusedRows(FusedVectors::Avx2));
    EXPECT_FALSE(Proc::Effects::RunsFusedRows(FusedVectors::Avx512));
    EXPECT_FALSE(Proc::Effects::HasFusedYuvRows());
}

// Every (Y, U, V) through the decode alone, for every constant set: one row per U with every V
// and Y, which also crosses every vector step and the end of the row.
TEST_F(FusedRowsTest, DecodesEveryCodeAsLibyuvDoes)
{
    constexpr int kWidth = 256 * 256;
    std::vector<std::uint8_t> y(kWidth);
    std::vector<std::uint8_t> u(kWidth);
    std::vector<std::uint8_t> v(kWidth);
    for (int i = 0; i < kWidth; ++i) {
        y[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i >> 8);
    }
    std::vector<std::uint8_t> expected(4 * kWidth);
    std::vector<std::uint8_t> actual(4 * kWidth);
    for (const ConstantSet& set : ConstantSets()) {
        SCOPED_TRACE(set.name);
        const libyuv::YuvConstants* constants = ExactYuvConstants(set.matrix, set.fullRange, set.swapUv);
        if (constants == nullptr) {
            continue;
        }
        for (int code = 0; code < 256; ++code) {
            std::memset(u.data(), code, u.size());
            ASSERT_EQ(libyuv::I444ToARGBMatrix(y.data(), kWidth, u.data(), kWidth, v.data(), kWidth, expected.data(),
                                               4 * kWidth, constants, kWidth, 1),
                      0);
            for (const FusedVectors vectors : VectorSets()) {
                std::fill(actual.begin(), actual.end(), std::uint8_t{0});
                Proc::Effects::FusedI444RowToArgb(vectors, y.data(), u.data(), v.data(), *constants, actual.data(),
                                                  kWidth);
                ASSERT_EQ(expected, actual)
                    << NameOf(vectors) << ", U " << code << ", " << FirstDifference(expected, actual);
            }
        }
    }
}

// The old route for one row: ChromaUpsampler's interpolation into full rows, then libyuv.
std::vector<std::uint8_t> TwoStepRow(const std::vector<std::uint8_t>& luma, const ChromaSource& first,
                                     const ChromaSource& second, const libyuv::YuvConstants& constants, int width)
{
    const int chromaWidth = (width + 1) / 2;
    std::vector<std::uint8_t> c1(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> c2(static_cast<std::size_t>(width));
    Proc::Effects::InterpolateChromaRow(first.nearer, first.other, chromaWidth, c1.data(), width);
    Proc::Effects::InterpolateChromaRow(second.nearer, second.other, chromaWidth, c2.data(), width);
    std::vector<std::uint8_t> pixels(4 * static_cast<std::size_t>(width));
    EXPECT_EQ(libyuv::I444ToARGBMatrix(luma.data(), width, c1.data(), width, c2.data(), width, pixels.data(), 4 * width,
                                       &constants, width, 1),
              0);
    return pixels;
}

// Random rows of every width up to well past two vector blocks, and frame widths: the blocks,
// the block repeated over the row's end, and the short tail all give the two steps' bytes, and
// nothing past the row's pixels is written. Each row sits alone in its own buffer, so that a
// read past it is a fault under the sanitizers.
TEST_F(FusedRowsTest, InterpolatesAndDecodesAsTheTwoSteps)
{
    std::vector<int> widths;
    for (int width = 1; width <= 300; ++width) {
        widths.push_back(width);
    }
    for (const int width : {255, 256, 257, 719, 720, 1279, 1280, 1919, 1920, 1921, 3840}) {
        widths.push_back(width);
    }
    std::mt19937 random(29);
    std::uniform_int_distribution<int> byte(0, 255);
    auto randomRow = [&](int length) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(length));
        for (std::uint8_t& sample : row) {
            sample = static_cast<std::uint8_t>(byte(random));
        }
        return row;
    };
    constexpr std::size_t kGuard = 64;
    for (const ConstantSet& set : ConstantSets()) {
        const libyuv::YuvConstants* constants = ExactYuvConstants(set.matrix, set.fullRange, set.swapUv);
        if (constants == nullptr) {
            continue;
        }
        for (const int width : widths) {
            SCOPED_TRACE(set.name + ", width " + std::to_string(width));
            const int chromaWidth = (width + 1) / 2;
            const std::vector<std::uint8_t> luma = randomRow(width);
            const std::vector<std::uint8_t> firstNearer = randomRow(chromaWidth);
            const std::vector<std::uint8_t> firstOther = randomRow(chromaWidth);
            const std::vector<std::uint8_t> secondNearer = randomRow(chromaWidth);
            const std::vector<std::uint8_t> secondOther = randomRow(chromaWidth);
            const ChromaSource first{firstNearer.data(), firstOther.data()};
            const ChromaSource second{secondNearer.data(), secondOther.data()};
            const std::vector<std::uint8_t> expected = TwoStepRow(luma, first, second, *constants, width);
            for (const FusedVectors vectors : VectorSets()) {
                std::vector<std::uint8_t> actual(expected.size() + kGuard, 0xa5);
                Proc::Effects::FusedYuvRowToArgb(vectors, luma.data(), first, second, *constants, actual.data(), width);
                const std::vector<std::uint8_t> guard(actual.end() - kGuard, actual.end());
                actual.resize(expected.size());
                ASSERT_EQ(expected, actual) << NameOf(vectors) << ", " << FirstDifference(expected, actual);
                ASSERT_EQ(guard, std::vector<std::uint8_t>(kGuard, 0xa5))
                    << NameOf(vectors) << ": written past the row";
            }
        }
    }
}

} // namespace
} // namespace Testing
} // namespace Ostrind
