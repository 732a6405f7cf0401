// SPDX-License-Identifier: MIT
// The examples of docs/usage.md. The text between each pair of markers is in docs/usage.md word
// for word (docs_examples checks); UsageExamplesTest runs them.

#include "UsageExamples.h"

#include <QColorSpace>
#include <QImageReader>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace Examples {

// example for docs/usage.md
boost::intrusive_ptr<Ostrind::Proc::IDataVideo> ImportPicture(const Ostrind::Util::ImageUtils& utils,
                                                              const QString& path)
{
    QImageReader reader(path);
    QImage picture = reader.read();
    if (picture.isNull()) {
        return nullptr; // reader.errorString() says why
    }
    // Display P3, Adobe RGB, a PNG with only a gamma: brought to sRGB, or ImageToFrame throws.
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace::SRgb && space != QColorSpace::SRgbLinear) {
        picture.convertToColorSpace(QColorSpace::SRgb);
    }
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    return utils.ImageToFrame(picture, factory);
}
// end of example

// example for docs/usage.md
// A 4:2:0 frame of one colour from the framework's own factory. Each plane has its own rows,
// rowBytes and stride: rows lie stride bytes apart, with padding after rowBytes, and the two
// chroma planes have half the rows and half the width, rounded up.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo> FlatYuvFrame(std::uint32_t width, std::uint32_t height, std::uint8_t y,
                                                             std::uint8_t u, std::uint8_t v)
{
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    const auto frame = factory->CreateDataVideo(Ostrind::Conf::kSrgb, Ostrind::PIX_FMT_YUV420P,
                                                Ostrind::Conf::FrameInfo(width, height, 1, 1));
    const std::uint8_t values[] = {y, u, v};
    for (std::size_t index = 0; index < frame->GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(index);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::memset(plane.data + static_cast<std::int64_t>(row) * plane.stride, values[index], plane.rowBytes);
        }
    }
    return frame;
}
// end of example

// example for docs/usage.md
// Runs on a worker thread: FrameToImage needs no GUI object. A QPixmap belongs to the GUI
// thread, so the image travels there through the label's event queue and becomes one there.
// Should the label be gone by then, Qt drops the call.
void ShowFrameFromWorker(QLabel* label, const Ostrind::Util::ImageUtils& utils,
                         const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame)
{
    const QImage image = utils.FrameToImage(frame);
    QMetaObject::invokeMethod(
        label, [label, image] { label->setPixmap(QPixmap::fromImage(image)); }, Qt::QueuedConnection);
}
// end of example

// example for docs/usage.md
// The framework's converter with chroma repeated, as before it was interpolated: for callers who
// compare with bytes made by earlier versions.
boost::intrusive_ptr<Ostrind::Proc::IDataVideo>
ToBgr0WithRepeatedChroma(boost::intrusive_ptr<Ostrind::Proc::IDataVideo> frame)
{
    Ostrind::Proc::SettingsPixelFormatConverter settings({Ostrind::PIX_FMT_BGR0}, true);
    settings.SetChromaRepeated(true); // before SetSettings
    const auto converter = Ostrind::Core::CoreManager::Instance().GetEffectFactory()->CreateEffect(
        Ostrind::Proc::SettingsPixelFormatConverter::CLASS_ID, Ostrind::Proc::ImplNames::DEFAULT, {});
    converter->SetSettings(settings);
    converter->Process(frame); // leaves a BGR0 frame as it is
    return frame;
}
// end of example

// example for docs/usage.md
// Lends a Qt program's QThreadPool to the framework: frames are split among its threads, and
// the framework starts none of its own. Bands queued behind the pool's other work are done by the
// converting thread itself; the framework never waits for a task that has not started.
class QThreadPoolExecutor : public Ostrind::Core::IExecutor {
public:
    explicit QThreadPoolExecutor(QThreadPool& pool) : m_pool(pool) {}
    void Execute(std::function<void()> task) override { m_pool.start(std::move(task)); }
    unsigned Concurrency() const noexcept override
    {
        return static_cast<unsigned>(std::max(1, m_pool.maxThreadCount()));
    }

private:
    QThreadPool& m_pool;
};

// Lend it while the pool lives, and take it back before the pool goes (before QApplication ends,
// for the global instance).
void LendThreadPool(QThreadPool& pool)
{
    Ostrind::Core::CoreManager::Instance().SetExecutor(std::make_shared<QThreadPoolExecutor>(pool));
}

void TakeThreadPoolBack()
{
    Ostrind::Core::CoreManager::Instance().SetExecutor(nullptr);
}
// end of example

} // namespace Examples
