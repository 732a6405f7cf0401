// SPDX-License-Identifier: MIT
#include "AvTestSupport.h"
#include "TestVideo.h"

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Av/Frame.h>
#include <Ostrind/Framework.h>

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Ostrind::PixFmt;
using FramePtr = boost::intrusive_ptr<Ostrind::Proc::IDataVideo>;

// A decoded frame of a small test video made for the test.
class DecodedVideo : public ::testing::Test {
protected:
    void Write(const PreviewTest::VideoRecipe& recipe)
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("video");
        ASSERT_EQ(PreviewTest::WriteTestVideo(m_path, recipe), "");
    }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(DecodedVideo, PlanesAreTheDecodersOwnBuffers)
{
    Write({});
    AvTest::Decoder decoder(m_path);
    const AvTest::AvFramePtr decoded = decoder.Next();
    ASSERT_TRUE(decoded);
    const FramePtr frame = Ostrind::Av::WrapFrame(*decoded);
    const Ostrind::Proc::IDataVideo& view = *frame;
    ASSERT_EQ(view.GetPlaneCount(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(view.GetPlane(p).data, decoded->data[p]) << "plane " << p;
        EXPECT_EQ(view.GetPlane(p).stride, decoded->linesize[p]) << "plane " << p;
    }
    EXPECT_EQ(view.GetPixelFormat(), Ostrind::PIX_FMT_YUV420P);
    EXPECT_EQ(view.GetFrameInfo(), Ostrind::Conf::FrameInfo(64, 48, 1, 1));
}

} // namespace
