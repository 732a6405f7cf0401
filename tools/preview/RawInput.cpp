// SPDX-License-Identifier: MIT
#include "RawInput.h"

#include "PictureOutput.h"
#include "ToolError.h"

#include <algorithm>
#include <string>

namespace MediaUtilPreview {
namespace {

std::uint64_t PackedFrameBytes(const Ostrind::Proc::IDataVideo& frame)
{
    std::uint64_t bytes = 0;
    for (std::size_t index = 0; index < frame.GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<1> plane = frame.GetPlane(index);
        bytes += plane.rows * plane.rowBytes;
    }
    return bytes;
}

std::string Describe(const RawLayout& layout)
{
    const char* name = Ostrind::GetPixFmtName(layout.format);
    return std::string(name != nullptr ? name : "?") + " " + std::to_string(layout.info.width) + "x" +
           std::to_string(layout.info.height);
}

} // namespace

RawFrameReader::RawFrameReader(const QString& path, const RawLayout& layout)
    : m_name(IsStandardStream(path) ? std::string("standard input") : path.toStdString()), m_layout(layout)
{
    // One frame tells the packed size of every plane; the factory also rejects what it cannot make.
    const auto probe = Ostrind::Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(
        layout.colorSpace, layout.format, layout.info);
    m_frameBytes = PackedFrameBytes(*probe);
    if (IsStandardStream(path)) {
        m_sized = false;
        if (!m_file.open(stdin, QIODevice::ReadOnly)) {
            throw InputError("cannot read standard input: " + m_file.errorString().toStdString());
        }
        return;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        throw InputError("cannot read " + m_name + ": " + m_file.errorString().toStdString());
    }
    m_fileBytes = static_cast<std::uint64_t>(std::max<qint64>(m_file.size(), 0));
    if (m_fileBytes < m_frameBytes) {
        throw InputError(m_name + " is shorter than one " + Describe(layout) + " frame of " +
                         std::to_string(m_frameBytes) + " bytes: " + std::to_string(m_frameBytes - m_fileBytes) +
                         " bytes missing (check --size and --format)");
    }
}

bool RawFrameReader::AtEnd() const
{
    return m_sized ? m_framesRead >= WholeFrames() : m_file.atEnd();
}

std::uint64_t RawFrameReader::Fill(std::uint64_t bytes)
{
    m_buffer.resize(bytes);
    std::uint64_t got = 0;
    while (got < bytes) {
        const qint64 read =
            m_file.read(reinterpret_cast<char*>(m_buffer.data() + got), static_cast<qint64>(bytes - got));
        if (read < 0) {
            throw InputError("cannot read " + m_name + ": " + m_file.errorString().toStdString());
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::uint64_t>(read);
    }
    return got;
}

boost::intrusive_ptr<Ostrind::Proc::IDataVideo> RawFrameReader::ReadFrame(bool mayEnd)
{
    const auto factory = Ostrind::Core::CoreManager::Instance().GetFrameFactory();
    auto frame = factory->CreateDataVideo(m_layout.colorSpace, m_layout.format, m_layout.info);
    for (std::size_t index = 0; index < frame->GetPlaneCount(); ++index) {
        const Ostrind::Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(index);
        const std::uint64_t bytes = plane.rows * plane.rowBytes;
        const std::uint64_t got = Fill(bytes);
        if (got == 0 && index == 0 && mayEnd) {
            return nullptr;
        }
        if (got != bytes) {
            throw InputError(m_name + " ends inside frame " + std::to_string(m_framesRead + 1) + ": " +
                             std::to_string(bytes - got) + " bytes missing (check --size and --format)");
        }
        const Ostrind::Proc::Details::PlaneTemplate<1> packed(
            m_buffer.data(), static_cast<std::int64_t>(plane.rowBytes), plane.rowBytes, plane.rows, bytes, false);
        Ostrind::Proc::CopyPlane(packed, plane);
    }
    ++m_framesRead;
    return frame;
}

} // namespace MediaUtilPreview
