// SPDX-License-Identifier: MIT
// The one-call forms of the effects, Proc::Convert and Proc::Resize: the frames the effects give,
// and their own refusals.
#include "EffectTestSupport.h"

#include <Ostrind/Proc/Operations.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace Ostrind;
using namespace Ostrind::Testing;
using FramePtr = boost::intrusive_ptr<Proc::IDataVideo>;

// Checks the one-call conversion and resize by sending one input down two routes and comparing the
// plane bytes. ByEffect runs the effect object and supplies the expected frame, and the one-call
// form then gets the same untouched input. Pointer comparisons tell a frame handed back as it came
// from a new one with equal bytes. The last test covers arguments that must end in
// std::invalid_argument.
FramePtr ByEffect(IEffect& effect, const FramePtr& frame)
{
    // Process may put another frame in the handle it is given, so it works on a copy and the
    // caller's handle still names the input.
    FramePtr result = frame;
    effect.Process(result);
    return result;
}

TEST(Operations, ConvertGivesWhatTheConverterGives)
{
    const FramePtr yuv = MakeNoiseFrame(PIX_FMT_YUV420P, 96, 64);
    Converter converter({PIX_FMT_BGR0, PIX_FMT_BGRA}, true);
    const FramePtr expected = ByEffect(*converter.effect, yuv);
    const FramePtr converted = Proc::Convert(yuv, {PIX_FMT_BGR0, PIX_FMT_BGRA});
    // YUV420P is not in the list, and the first of the two formats listed is expected.
    EXPECT_EQ(converted->GetPixelFormat(), PIX_FMT_BGR0);
    EXPECT_EQ(PlaneBytes(*converted), PlaneBytes(*expected));
    // Already in one of the formats: the same frame, or a copy of it when asked.
    EXPECT_EQ(Proc::Convert(converted, {PIX_FMT_BGR0}).get(), converted.get());
    const FramePtr copy = Proc::Convert(converted, {PIX_FMT_BGR0}, Proc::Conversion::Copy);
    EXPECT_NE(copy.get(), converted.get());
    EXPECT_EQ(PlaneBytes(*copy), PlaneBytes(*converted));
}

TEST(Operations, ResizeGivesWhatTheResizerGives)
{
    // From 97 x 61 to 40 x 30 neither side shrinks by a whole factor (2.425 and about 2.03).
    const FramePtr frame = MakeNoiseFrame(PIX_FMT_BGR0, 97, 61);
    const struct {
        Proc::ResizeFilter filter;
        std::int32_t option;
    } filters[] = {{Proc::ResizeFilter::Nearest, Proc::SettingsResizer::RESIZE_NEAREST},
                   {Proc::ResizeFilter::Linear, Proc::SettingsResizer::RESIZE_LINEAR},
                   {Proc::ResizeFilter::Bilinear, Proc::SettingsResizer::RESIZE_BILINEAR},
                   {Proc::ResizeFilter::Box, Proc::SettingsResizer::RESIZE_BOX}};
    for (const auto& f : filters) {
        Resizer resizer = ExactResizer(40, 30, f.option);
        const FramePtr expected = ByEffect(*resizer.effect, frame);
        const FramePtr resized = Proc::Resize(frame, Conf::FrameInfo(40, 30, 1, 1), f.filter);
        EXPECT_EQ(resized->GetFrameInfo().width, 40u);
        EXPECT_EQ(resized->GetFrameInfo().height, 30u);
        EXPECT_EQ(PlaneBytes(*resized), PlaneBytes(*expected)) << f.option;
    }
    // With the frame's own size and pixel ratio there is nothing to scale, so the very same frame
    // must come back.
    EXPECT_EQ(Proc::Resize(frame, frame->GetFrameInfo(), Proc::ResizeFilter::Box).get(), frame.get());
}

TEST(Operations, RefuseWhatTheyCannotDo)
{
    const FramePtr frame = MakeNoiseFrame(PIX_FMT_BGR0, 8, 8);
    EXPECT_THROW(Proc::Convert(nullptr, {PIX_FMT_BGR0}), std::invalid_argument);
    EXPECT_THROW(Proc::Convert(frame, {}), std::invalid_argument);
    EXPECT_THROW(Proc::Resize(nullptr, Conf::FrameInfo(4, 4, 1, 1), Proc::ResizeFilter::Box), std::invalid_argument);
    EXPECT_THROW(Proc::Resize(frame, Conf::FrameInfo(0, 4, 1, 1), Proc::ResizeFilter::Box), std::invalid_argument);
    // The converter's own refusal passes through.
    EXPECT_THROW(Proc::Convert(frame, {PIX_FMT_NONE}), std::invalid_argument);
}

} // namespace
