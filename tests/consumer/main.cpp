// SPDX-License-Identifier: MIT
// Uses an installed MediaUtil through its public headers only: a picture into a frame and back,
// a YUV frame through the framework's converter, and an argument error caught as its own type.

#include <MediaUtil/ImageUtils.h>
#include <Ostrind/Framework.h>

#include <QImage>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace {

// Check adds to this count instead of stopping, so one run reports each failed check before main
// turns a non-zero count into exit status 1.
int failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::cerr << "FAILED: " << what << '\n';
        ++failures;
    }
}

// Same size, format and pixels; Qt 6's operator== would also compare the colour spaces.
bool SamePixels(const QImage& a, const QImage& b)
{
    // Equal sizes keep the reads from b below inside its bounds, since the loops run over a's
    // dimensions.
    if (a.size() != b.size() || a.format() != b.format()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main()
{
    const Ostrind::Util::ImageUtils utils;
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();

    QImage picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Red runs 0 to 160 with x and green 0 to 160 with y, so no two pixels match and a
            // shifted, flipped or channel-swapped copy fails.
            picture.setPixel(x, y, qRgb(40 * x, 80 * y, 7));
        }
    }
    const auto frame = utils.ImageToFrame(picture, factory);
    Check(frame && frame->GetPixelFormat() == Ostrind::Util::FindPixelFormat(QImage::Format_RGB32),
          "ImageToFrame gives an RGB32 frame");
    const QImage back = utils.FrameToImage(frame);
    Check(SamePixels(back, picture), "the round trip keeps every pixel");
    Check(back.colorSpace() == QColorSpace(QColorSpace::SRgb), "the image is sRGB");

    const auto yuv = factory->CreateDataVideo(Ostrind::Conf::kSrgb, Ostrind::PIX_FMT_YUV420P,
                                              Ostrind::Conf::FrameInfo(64, 48, 4, 3));
    for (std::size_t index = 0; index < yuv->GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = yuv->GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            // The row is cast to signed so that a negative stride would still step correctly, and
            // rowBytes leaves the padding alone. Luma 235 with chroma 128 is limited-range white.
            std::memset(plane.data + static_cast<std::int64_t>(row) * plane.stride, index == 0 ? 235 : 128,
                        plane.rowBytes);
        }
    }
    const QImage white = utils.FrameToImage(yuv);
    // The ratio is the shape of one pixel, not of the picture: 64 * 4 / 3 = 85.33, expected as 86.
    Check(white.size() == QSize(86, 48), "a 64x48 frame with ratio 4:3 shows as 86x48");
    // Expanded, (235 - 16) / 219 gives 255; luma passed through unexpanded would stay 235 and
    // fail.
    Check(qGray(white.pixel(40, 20)) >= 250, "limited-range white decodes to white");

    try {
        utils.ImageToFrame(picture, nullptr);
        // Reached only if the call above returns normally.
        Check(false, "a null factory throws");
    } catch (const boost::wrapexcept<std::invalid_argument>& error) {
        const char* const* function = boost::get_error_info<boost::throw_function>(error);
        // Compares just the first 20 characters, newline included, so diagnostic text may follow.
        Check(std::strncmp(error.what(), "Factory is required\n", 20) == 0, "the message comes first");
        Check(function != nullptr && std::strcmp(*function, "ImageToFrame") == 0, "the throw function is readable");
    }

    if (failures == 0) {
        std::cout << "consumer: ok (Qt " << qVersion() << ", C++ " << __cplusplus << ")\n";
    }
    return failures == 0 ? 0 : 1;
}
