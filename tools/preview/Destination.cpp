// SPDX-License-Identifier: MIT
// The run's pictures as the user sees them: their names, the library's picture of each frame, and
// the report once all are written.
#include "PictureInput.h"
#include "PictureOutput.h"
#include "ToolError.h"

#include <QFileInfo>

#include <algorithm>
#include <iostream>
#include <limits>
#include <numeric>

namespace MediaUtilPreview {

QString NumberedPath(const QString& path, std::uint64_t number)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString name = info.completeBaseName() + QStringLiteral("-%1").arg(number, 4, 10, QLatin1Char('0'));
    if (!suffix.isEmpty()) {
        name += QLatin1Char('.') + suffix;
    }
    return info.path() == QLatin1String(".") && !path.startsWith(QLatin1String("./")) ? name : info.path() + '/' + name;
}

bool SquarePixelSizeFits(const Ostrind::Conf::FrameInfo& info)
{
    // The widest row Qt holds in a 32-bit format, and the most rows.
    constexpr std::uint64_t kWidest = (std::numeric_limits<int>::max() - 31) / 32;
    constexpr std::uint64_t kTallest = std::numeric_limits<int>::max();
    const std::uint64_t common = std::gcd(info.aspectNum, info.aspectDen);
    if (info.aspectNum == info.aspectDen || common == 0 || info.aspectNum == 0 || info.aspectDen == 0) {
        return info.width <= kWidest && info.height <= kTallest;
    }
    const std::uint64_t n = info.aspectNum / common;
    const std::uint64_t d = info.aspectDen / common;
    // The grown side as the library works it out: up to a whole number, then up to even. Sides and
    // terms are 32-bit, so the product fits in 64 bits.
    const std::uint64_t side = n > d ? info.width : info.height;
    const std::uint64_t product = side * std::max(n, d);
    std::uint64_t grown = (product + std::min(n, d) - 1) / std::min(n, d);
    grown += grown % 2;
    return n > d ? grown <= kWidest && info.height <= kTallest : grown <= kTallest && info.width <= kWidest;
}

QImage Pictures::Make(const boost::intrusive_ptr<Ostrind::Proc::IDataVideo>& frame, bool* shared) const
{
    const Ostrind::Conf::FrameInfo& info = frame->GetFrameInfo();
    if (!SquarePixelSizeFits(info)) {
        throw InputError("a " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                         " frame of pixel aspect ratio " + std::to_string(info.aspectNum) + ":" +
                         std::to_string(info.aspectDen) + " is wider or taller than a frame can be");
    }
    m_probe.Reset();
    const QImage image = m_utils.FrameToImage(frame);
    if (image.isNull()) {
        // The library gives no picture when its memory could not be had, too.
        if (!CanHold(QSize(static_cast<int>(info.width), static_cast<int>(info.height)), QImage::Format_ARGB32)) {
            throw SystemError("out of memory: a frame of " + std::to_string(info.width) + "x" +
                              std::to_string(info.height) + " pixels");
        }
        throw InputError("the frame could not be converted to a picture");
    }
    if (shared != nullptr) {
        *shared = m_probe.IsShared(image);
    }
    return image;
}

Destination::Destination(const QString& output, bool write, bool overwrite, const EncodeSettings& settings)
    : m_output(output), m_write(write), m_outputs(overwrite, settings)
{
}

void Destination::CheckOutput(const QString& input)
{
    m_outputs.SetInput(input);
    if (m_write) {
        m_outputs.FormatFor(m_output);
        m_outputs.CheckFree(m_output);
    }
}

void Destination::CheckCount(std::uint64_t total) const
{
    if (m_write && total != 1 && IsStandardStream(m_output)) {
        throw InputError("standard output takes one picture; name a file for " +
                         (total == 0 ? std::string("every frame") : std::to_string(total) + " frames"));
    }
}

QString Destination::PathFor(std::uint64_t index, bool single) const
{
    return single ? m_output : NumberedPath(m_output, index + 1);
}

void Destination::Add(const QString& path, const QImage& image, bool shared, bool fit)
{
    if (m_write) {
        m_written.push_back(Written{path, m_outputs.Add(path, image, fit), shared});
    }
}

void Destination::Finish()
{
    if (!m_write) {
        return;
    }
    m_outputs.Commit();
    // The report would run into the picture.
    if (IsStandardStream(m_output) || m_outputs.WroteStandardOutput() || m_quiet) {
        return;
    }
    for (const QString& note : m_notes) {
        std::cout << note.toStdString() << '\n';
    }
    for (const Written& w : m_written) {
        std::cout << w.path.toStdString() << ": " << w.size.width() << "x" << w.size.height() << " pixels, "
                  << (w.shared ? "shared (the image wraps the converted frame's memory)"
                               : "copied (the image holds a copy of the frame)")
                  << '\n';
    }
    std::cout.flush();
}

} // namespace MediaUtilPreview
