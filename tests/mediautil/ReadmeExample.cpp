// SPDX-License-Identifier: MIT
// The example of README.md, built as a program and run by UsageExamplesTest on a Display P3
// picture. The text between the markers is in README.md word for word (docs_examples checks).
// example for README.md
#include <MediaUtil/ImageUtils.h>

#include <QColorSpace>
#include <QImageReader>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        return 2;
    }
    const Ostrind::Util::ImageUtils utils; // one per program is enough; copies share its converter
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();

    QImage picture = QImageReader(argv[1]).read();
    // Phones and cameras often tag pictures Display P3 or Adobe RGB. A frame is sRGB or linear
    // sRGB, and ImageToFrame throws "Color space not supported" for any other colour space.
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace::SRgb && space != QColorSpace::SRgbLinear) {
        picture.convertToColorSpace(QColorSpace::SRgb);
    }
    const auto frame = utils.ImageToFrame(picture, factory); // a null handle for a null picture
    const QImage image = utils.FrameToImage(frame);          // and back: square pixels, the frame's colour space
    return !image.isNull() && image.save(argv[2]) ? 0 : 1;
}
// end of example
