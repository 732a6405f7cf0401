#pragma once

// Doubles of the framework's frames and effects, to check the library's side of the contract:
// what it passes, how many owners it takes and gives back, which path a frame takes.

#include <Ostrind/Framework.h>

#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ostrind {
namespace Testing {

// How many doubles of each kind are alive; every test can check that all were given back.
struct LiveCounts {
    std::atomic<int> frames{0};
    std::atomic<int> holders{0};
    std::atomic<int> effects{0};
};

inline LiveCounts& Live()
{
    static LiveCounts counts;
    return counts;
}

// Owns one plane's bytes; lives as long as its owners, frames and images alike.
class PlaneHolder : public RefCounted<IRefCountable> {
public:
    explicit PlaneHolder(std::size_t size) : m_bytes(size) { ++Live().holders; }
    ~PlaneHolder() override { --Live().holders; }
    std::uint8_t* Data() { return m_bytes.data(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The geometry of a double frame's single plane.
struct FakeFrameSpec {
    PixFmt format = PIX_FMT_BGR0;
    Conf::FrameInfo info{4, 3, 1, 1};
    Conf::ColorSpace colorSpace{1, 13, 1};
    std::uint32_t bytesPerPixel = 4;
    std::uint64_t padding = 0; // bytes after each row
    bool bottomUp = false;     // rows run upwards in memory: negative stride
};

// A frame with one plane in a PlaneHolder, filled with a pattern that differs in every byte of a
// row and every row.
class FakeFrame : public RefCounted<Proc::IDataVideo> {
public:
    explicit FakeFrame(const FakeFrameSpec& spec)
        : m_spec(spec), m_rowBytes(std::uint64_t{spec.info.width} * spec.bytesPerPixel),
          m_pitch(m_rowBytes + spec.padding),
          m_holder(MakeRefCounted<PlaneHolder>(static_cast<std::size_t>(m_pitch * spec.info.height)))
    {
        ++Live().frames;
        for (std::uint64_t row = 0; row < spec.info.height; ++row) {
            std::uint8_t* line = RowAt(row);
            for (std::uint64_t byte = 0; byte < m_rowBytes; ++byte) {
                line[byte] = static_cast<std::uint8_t>(row * 31 + byte * 7 + 1);
            }
        }
    }
    ~FakeFrame() override { --Live().frames; }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_spec.info; }
    PixFmt GetPixelFormat() const override { return m_spec.format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_spec.colorSpace; }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        CheckIndex(index);
        return {RowAt(0), Stride(), m_rowBytes, m_spec.info.height, 0, false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        CheckIndex(index);
        return {RowAt(0), Stride(), m_rowBytes, m_spec.info.height, 0, false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        CheckIndex(index);
        return m_holder;
    }
    std::size_t GetPlaneCount() const override { return 1; }

    const PlaneHolder& Holder() const { return *m_holder; }
    std::uint64_t RowBytes() const { return m_rowBytes; }
    // First byte of the row as the plane numbers it (row 0 is the first row of the picture).
    std::uint8_t* RowAt(std::uint64_t row) const
    {
        const std::uint64_t memoryRow = m_spec.bottomUp ? m_spec.info.height - 1 - row : row;
        return m_holder->Data() + memoryRow * m_pitch;
    }

private:
    static void CheckIndex(std::size_t index)
    {
        if (index != 0) {
            throw std::out_of_range("plane index");
        }
    }
    std::int64_t Stride() const
    {
        return m_spec.bottomUp ? -static_cast<std::int64_t>(m_pitch) : static_cast<std::int64_t>(m_pitch);
    }

    const FakeFrameSpec m_spec;
    const std::uint64_t m_rowBytes;
    const std::uint64_t m_pitch;
    const boost::intrusive_ptr<PlaneHolder> m_holder;
};

inline boost::intrusive_ptr<FakeFrame> MakeFakeFrame(const FakeFrameSpec& spec)
{
    return MakeRefCounted<FakeFrame>(spec);
}

// An effect whose behaviour a test sets: it records the settings it was given and every frame
// handle it processed.
class FakeEffect : public RefCounted<IEffect> {
public:
    using ProcessFunction = std::function<void(boost::intrusive_ptr<Proc::IDataVideo>&)>;
    using SettingsFunction = std::function<void(const Proc::ISettings&)>;

    FakeEffect(SettingsFunction onSettings, ProcessFunction onProcess)
        : m_onSettings(std::move(onSettings)), m_onProcess(std::move(onProcess))
    {
        ++Live().effects;
    }
    ~FakeEffect() override { --Live().effects; }

    bool SetSettings(const Proc::ISettings& settings) override
    {
        if (m_onSettings) {
            m_onSettings(settings);
        }
        return true;
    }
    bool Process(boost::intrusive_ptr<Proc::IDataVideo>& frame) override
    {
        ++m_processed;
        if (m_onProcess) {
            m_onProcess(frame);
        }
        return true;
    }
    int ProcessedCount() const { return m_processed.load(); }

private:
    const SettingsFunction m_onSettings;
    const ProcessFunction m_onProcess;
    std::atomic<int> m_processed{0};
};

// What the resizer double was asked for.
struct ResizeRequest {
    std::int32_t resizeOption;
    Proc::SettingsResizer::SizeModes sizeMode;
    Proc::SettingsResizer::CustomModes customMode;
    Conf::FrameInfo target;
};

// An effect factory whose converter and resizer do what the test says. By default the converter
// leaves every frame as it is and the resizer makes a new frame of the target's size.
class FakeEffectFactory : public RefCounted<Proc::IEffectFactory> {
public:
    struct Call {
        std::string classId;
        std::string implName;
        bool contextEmpty;
    };

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        calls.push_back({classId, implName, !context});
        if (classId == Proc::SettingsPixelFormatConverter::CLASS_ID) {
            auto effect = MakeRefCounted<FakeEffect>(converterSettings, converterProcess);
            lastConverter = effect.get();
            return effect;
        }
        if (classId == Proc::SettingsResizer::CLASS_ID) {
            if (resizerCreateThrows) {
                throw std::runtime_error("resizer unavailable");
            }
            return MakeRefCounted<FakeEffect>(
                [this](const Proc::ISettings& settings) {
                    if (resizerSettingsThrows) {
                        throw std::runtime_error("resizer settings refused");
                    }
                    const auto& resize = dynamic_cast<const Proc::SettingsResizer&>(settings);
                    std::lock_guard<std::mutex> requestLock(m_mutex);
                    requests.push_back(
                        {resize.resizeOption, resize.GetSizeMode(), resize.GetCustomMode(), resize.GetTarget()});
                },
                [this](boost::intrusive_ptr<Proc::IDataVideo>& frame) { Resize(frame); });
        }
        throw std::invalid_argument("unknown effect class " + classId);
    }

    int ResizerCount() const
    {
        int count = 0;
        for (const Call& call : calls) {
            count += call.classId == Proc::SettingsResizer::CLASS_ID ? 1 : 0;
        }
        return count;
    }

    // Set before the effects are made.
    FakeEffect::SettingsFunction converterSettings;
    FakeEffect::ProcessFunction converterProcess;
    bool resizerCreateThrows = false;
    bool resizerSettingsThrows = false;
    bool resizerProcessThrows = false;
    std::optional<Conf::FrameInfo> resizerResult; // the size it makes instead of the target
    std::uint32_t resizerBytesPerPixel = 4;

    // Observed.
    std::vector<Call> calls;
    std::vector<ResizeRequest> requests;
    const FakeEffect* lastConverter = nullptr; // valid while some ImageUtils holds it

private:
    void Resize(boost::intrusive_ptr<Proc::IDataVideo>& frame)
    {
        if (resizerProcessThrows) {
            throw std::runtime_error("resize failed");
        }
        FakeFrameSpec spec;
        spec.format = frame->GetPixelFormat();
        spec.colorSpace = frame->GetColorSpace();
        spec.bytesPerPixel = resizerBytesPerPixel;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            spec.info = resizerResult ? *resizerResult : requests.back().target;
        }
        frame = MakeFakeFrame(spec);
    }

    std::mutex m_mutex;
};

// Collects the ERROR entries glog writes while it is alive.
class ErrorLog : public google::LogSink {
public:
    ErrorLog() { google::AddLogSink(this); }
    ~ErrorLog() override { google::RemoveLogSink(this); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int /*line*/,
              const struct ::tm* /*time*/, const char* message, std::size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (severity == google::GLOG_ERROR) {
            m_entries.emplace_back(message, length);
            m_files.emplace_back(baseFilename);
        }
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Files() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
    std::vector<std::string> m_files;
};

} // namespace Testing
} // namespace Ostrind
