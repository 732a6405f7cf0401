// SPDX-License-Identifier: MIT
#pragma once

// Doubles of the framework's frames, plane holders, effects and factories that record what the
// library asks of them, can be told to fail at any one step, and count themselves so that a test
// can show every object was given back. Shared by the library's tests, the hardening tests and
// the fuzz targets.

#include <Ostrind/Framework.h>

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ostrind {
namespace Testing {

// The exception every double throws when told to fail; its text names the step.
class InjectedFault : public std::runtime_error {
public:
    explicit InjectedFault(const std::string& step) : std::runtime_error("injected fault: " + step) {}
};

// How many doubles of each kind are alive.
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

// Owns one plane's bytes. Can be told to refuse the next AddRef, as a holder whose count is
// exhausted would.
class CountedHolder : public RefCounted<IRefCountable> {
public:
    explicit CountedHolder(std::size_t size) : m_bytes(size == 0 ? 1 : size) { ++Live().holders; }
    ~CountedHolder() override { --Live().holders; }

    void AddRef() const override
    {
        if (m_failNextAddRef.exchange(false)) {
            throw InjectedFault("AddRef");
        }
        RefCounted<IRefCountable>::AddRef();
    }

    std::uint8_t* Data() { return m_bytes.data(); }
    void FailNextAddRef() const { m_failNextAddRef = true; }

private:
    std::vector<std::uint8_t> m_bytes;
    mutable std::atomic<bool> m_failNextAddRef{false};
};

// The steps of a frame that a test can make throw.
struct FrameFaults {
    bool getPlaneReadOnly = false;
    bool getPlaneWritable = false;
    bool getPlaneBuffer = false;
    bool holderAddRef = false; // the owner that the caller adds to the holder GetPlaneBuffer gave
    bool getRefCount = false;
    int frameInfoCallsBeforeThrow = -1; // GetFrameInfo throws from this call on (0: the first)
};

// The layout of a double frame's single plane.
struct FrameSpec {
    PixFmt format = PIX_FMT_BGR0;
    Conf::FrameInfo info{4, 3, 1, 1};
    Conf::ColorSpace colorSpace{Conf::kSrgb};
    std::uint32_t bytesPerPixel = 4;
    std::uint64_t padding = 0;     // bytes after each row
    bool bottomUp = false;         // rows run upwards in memory: negative stride
    std::int64_t rowBytesSkew = 0; // added to the plane's rowBytes: a descriptor that lies
    // When not 0, the plane's size in pixels instead of the frame info's: a frame that reports a
    // geometry it does not hold, as an effect under test may.
    std::uint32_t planeWidth = 0;
    std::uint32_t planeHeight = 0;
    FrameFaults faults;
};

// A frame with one plane in a CountedHolder, filled with a pattern that differs in every byte of
// a row and in every row.
class FaultFrame : public RefCounted<Proc::IDataVideo> {
public:
    explicit FaultFrame(const FrameSpec& spec)
        : m_spec(spec),
          m_rowBytes(std::uint64_t{spec.planeWidth != 0 ? spec.planeWidth : spec.info.width} * spec.bytesPerPixel),
          m_rows(spec.planeHeight != 0 ? spec.planeHeight : spec.info.height), m_pitch(m_rowBytes + spec.padding),
          m_holder(MakeRefCounted<CountedHolder>(static_cast<std::size_t>(m_pitch * m_rows)))
    {
        ++Live().frames;
        for (std::uint64_t row = 0; row < m_rows; ++row) {
            std::uint8_t* line = RowAt(row);
            for (std::uint64_t byte = 0; byte < m_rowBytes; ++byte) {
                line[byte] = static_cast<std::uint8_t>(row * 31 + byte * 7 + 1);
            }
        }
    }
    ~FaultFrame() override { --Live().frames; }

    const Conf::FrameInfo& GetFrameInfo() const override
    {
        const int call = m_frameInfoCalls++;
        if (m_spec.faults.frameInfoCallsBeforeThrow >= 0 && call >= m_spec.faults.frameInfoCallsBeforeThrow) {
            throw InjectedFault("GetFrameInfo");
        }
        return m_spec.info;
    }
    PixFmt GetPixelFormat() const override { return m_spec.format; }
    const Conf::ColorSpace& GetColorSpace() const override { return m_spec.colorSpace; }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        CheckIndex(index);
        if (m_spec.faults.getPlaneWritable) {
            throw InjectedFault("GetPlane");
        }
        return {RowAt(0), Stride(), PlaneRowBytes(), m_rows, 0, false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        CheckIndex(index);
        if (m_spec.faults.getPlaneReadOnly) {
            throw InjectedFault("GetPlane const");
        }
        return {RowAt(0), Stride(), PlaneRowBytes(), m_rows, 0, false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        CheckIndex(index);
        if (m_spec.faults.getPlaneBuffer) {
            throw InjectedFault("GetPlaneBuffer");
        }
        boost::intrusive_ptr<IRefCountable> holder(m_holder);
        if (m_spec.faults.holderAddRef) {
            m_holder->FailNextAddRef();
        }
        return holder;
    }
    std::size_t GetPlaneCount() const override { return 1; }
    std::uint32_t GetRefCount() const override
    {
        if (m_spec.faults.getRefCount) {
            throw InjectedFault("GetRefCount");
        }
        return RefCounted<Proc::IDataVideo>::GetRefCount();
    }

    const CountedHolder& Holder() const { return *m_holder; }
    std::uint64_t RowBytes() const { return m_rowBytes; }
    // First byte of the row as the plane numbers it (row 0 is the picture's first row).
    std::uint8_t* RowAt(std::uint64_t row) const
    {
        const std::uint64_t memoryRow = m_spec.bottomUp ? m_rows - 1 - row : row;
        return m_holder->Data() + memoryRow * m_pitch;
    }
    std::uint32_t OwnerCount() const { return RefCounted<Proc::IDataVideo>::GetRefCount(); }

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
    std::uint64_t PlaneRowBytes() const { return static_cast<std::uint64_t>(m_rowBytes + m_spec.rowBytesSkew); }

    const FrameSpec m_spec;
    const std::uint64_t m_rowBytes;
    const std::uint64_t m_rows;
    const std::uint64_t m_pitch;
    const boost::intrusive_ptr<CountedHolder> m_holder;
    mutable std::atomic<int> m_frameInfoCalls{0};
};

inline boost::intrusive_ptr<FaultFrame> MakeFrame(const FrameSpec& spec)
{
    return MakeRefCounted<FaultFrame>(spec);
}

// Bytes per pixel of the six formats that the library shows.
inline std::uint32_t TableBytesPerPixel(PixFmt format)
{
    switch (format) {
    case PIX_FMT_RGB24:
        return 3;
    case PIX_FMT_GRAY8:
        return 1;
    default:
        return 4;
    }
}

// A new frame object over another frame's plane, as an effect that only retags or crops may
// return: the region `rows` x `rowBytes` from row `firstRow`, byte `firstByte` of the viewed
// frame's plane 0, with that frame's stride and holder. Holds an owner of the viewed frame.
class ViewFrame : public RefCounted<Proc::IDataVideo> {
public:
    ViewFrame(boost::intrusive_ptr<FaultFrame> viewed, Conf::FrameInfo info, std::uint64_t firstRow,
              std::uint64_t firstByte)
        : m_viewed(std::move(viewed)), m_info(info), m_firstRow(firstRow), m_firstByte(firstByte)
    {
        ++Live().frames;
    }
    ~ViewFrame() override { --Live().frames; }

    const Conf::FrameInfo& GetFrameInfo() const override { return m_info; }
    PixFmt GetPixelFormat() const override { return m_viewed->GetPixelFormat(); }
    const Conf::ColorSpace& GetColorSpace() const override { return m_viewed->GetColorSpace(); }
    Proc::Details::PlaneTemplate<0> GetPlane(std::size_t index) override
    {
        const Proc::Details::PlaneTemplate<1> plane = static_cast<const ViewFrame&>(*this).GetPlane(index);
        return {const_cast<std::uint8_t*>(plane.data), plane.stride, plane.rowBytes, plane.rows, 0, false};
    }
    Proc::Details::PlaneTemplate<1> GetPlane(std::size_t index) const override
    {
        const Proc::Details::PlaneTemplate<1> whole = static_cast<const FaultFrame&>(*m_viewed).GetPlane(index);
        return {m_viewed->RowAt(m_firstRow) + m_firstByte,
                whole.stride,
                std::uint64_t{m_info.width} * TableBytesPerPixel(GetPixelFormat()),
                m_info.height,
                0,
                false};
    }
    boost::intrusive_ptr<IRefCountable> GetPlaneBuffer(std::size_t index) const override
    {
        return m_viewed->GetPlaneBuffer(index);
    }
    std::size_t GetPlaneCount() const override { return 1; }

private:
    const boost::intrusive_ptr<FaultFrame> m_viewed;
    const Conf::FrameInfo m_info;
    const std::uint64_t m_firstRow;
    const std::uint64_t m_firstByte;
};

// What a resizer was asked for.
struct ResizeRequest {
    std::int32_t resizeOption;
    Proc::SettingsResizer::SizeModes sizeMode;
    Proc::SettingsResizer::CustomModes customMode;
    Conf::FrameInfo target;
};

// An effect whose SetSettings and Process a test supplies; either may be told to throw.
class FaultEffect : public RefCounted<IEffect> {
public:
    using ProcessFunction = std::function<void(boost::intrusive_ptr<Proc::IDataVideo>&)>;
    using SettingsFunction = std::function<void(const Proc::ISettings&)>;

    FaultEffect(SettingsFunction onSettings, ProcessFunction onProcess)
        : m_onSettings(std::move(onSettings)), m_onProcess(std::move(onProcess))
    {
        ++Live().effects;
    }
    ~FaultEffect() override { --Live().effects; }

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
    // Calls of Process, those that threw included.
    int ProcessedCount() const { return m_processed.load(); }

private:
    const SettingsFunction m_onSettings;
    const ProcessFunction m_onProcess;
    std::atomic<int> m_processed{0};
};

// The steps of the effect framework that a test can make throw.
struct EffectFaults {
    bool createConverter = false;
    bool converterSettings = false;
    bool converterProcess = false;
    bool createResizer = false;
    bool resizerSettings = false;
    bool resizerProcess = false;
};

// An effect factory whose converter and resizer are doubles. By default the converter leaves
// every frame as it is and the resizer puts a new frame of the target's size (square pixels,
// same format and colour space) into the handle. Safe to use from many threads.
class FaultEffectFactory : public RefCounted<Proc::IEffectFactory> {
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
        m_calls.push_back({classId, implName, !context});
        if (classId == Proc::SettingsPixelFormatConverter::CLASS_ID) {
            if (faults.createConverter) {
                throw InjectedFault("CreateEffect converter");
            }
            auto converter = MakeRefCounted<FaultEffect>(
                [this](const Proc::ISettings& settings) {
                    if (faults.converterSettings) {
                        throw InjectedFault("SetSettings converter");
                    }
                    if (converterSettings) {
                        converterSettings(settings);
                    }
                },
                [this](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
                    if (faults.converterProcess) {
                        throw InjectedFault("Process converter");
                    }
                    if (converterProcess) {
                        converterProcess(frame);
                    }
                });
            m_lastConverter = converter.get();
            return converter;
        }
        if (classId == Proc::SettingsResizer::CLASS_ID) {
            if (faults.createResizer) {
                throw InjectedFault("CreateEffect resizer");
            }
            auto request = std::make_shared<std::optional<ResizeRequest>>();
            return MakeRefCounted<FaultEffect>(
                [this, request](const Proc::ISettings& settings) {
                    if (faults.resizerSettings) {
                        throw InjectedFault("SetSettings resizer");
                    }
                    const auto& resize = dynamic_cast<const Proc::SettingsResizer&>(settings);
                    *request = ResizeRequest{resize.resizeOption, resize.GetSizeMode(), resize.GetCustomMode(),
                                             resize.GetTarget()};
                    std::lock_guard<std::mutex> requestLock(m_mutex);
                    m_requests.push_back(**request);
                },
                [this, request](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
                    if (faults.resizerProcess) {
                        throw InjectedFault("Process resizer");
                    }
                    if (!request->has_value()) {
                        throw std::logic_error("resizer used before SetSettings");
                    }
                    FrameSpec spec = resizedSpec;
                    spec.format = frame->GetPixelFormat();
                    spec.colorSpace = frame->GetColorSpace();
                    spec.bytesPerPixel = TableBytesPerPixel(spec.format);
                    spec.info = resizerResult ? *resizerResult : (*request)->target;
                    frame = MakeFrame(spec);
                });
        }
        throw std::invalid_argument("unknown effect class " + classId);
    }

    // Every CreateEffect call, those that threw included.
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int Created(const std::string& classId) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(
            std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& call) { return call.classId == classId; }));
    }
    std::vector<ResizeRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // The converter made last; valid while something holds it.
    const FaultEffect* LastConverter() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastConverter;
    }

    // Set before the effects run; the doubles call these after the faults' checks.
    EffectFaults faults;
    FaultEffect::SettingsFunction converterSettings;
    FaultEffect::ProcessFunction converterProcess;
    std::optional<Conf::FrameInfo> resizerResult; // the size the resizer makes instead of the target
    FrameSpec resizedSpec;                        // layout and faults of the frames the resizer makes

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<ResizeRequest> m_requests;
    const FaultEffect* m_lastConverter = nullptr;
};

// The steps of a frame factory that a test can make throw.
struct FactoryFaults {
    bool create = false;      // CreateDataVideo throws InjectedFault
    bool outOfMemory = false; // CreateDataVideo throws std::bad_alloc
};

// A frame factory that records what it was asked for and makes FaultFrames of the asked
// geometry, format and colour space, or has the built-in factory make the frames.
class FaultFrameFactory : public RefCounted<Proc::IFactoryDataVideo> {
public:
    struct Call {
        Conf::ColorSpace colorSpace;
        PixFmt format;
        Conf::FrameInfo info;
    };

    boost::intrusive_ptr<Proc::IDataVideo> CreateDataVideo(const Conf::ColorSpace& colorSpace, PixFmt format,
                                                           const Conf::FrameInfo& info) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({colorSpace, format, info});
        }
        if (faults.create) {
            throw InjectedFault("CreateDataVideo");
        }
        if (faults.outOfMemory) {
            throw std::bad_alloc();
        }
        if (builtInFrames) {
            return Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(colorSpace, format, info);
        }
        FrameSpec spec = frameSpec;
        spec.colorSpace = colorSpace;
        spec.format = format;
        spec.info = info;
        spec.bytesPerPixel = bytesPerPixel ? *bytesPerPixel : TableBytesPerPixel(format);
        return MakeFrame(spec);
    }

    // Every CreateDataVideo call, those that threw included.
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int CallCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_calls.size());
    }

    FactoryFaults faults;
    bool builtInFrames = false; // the built-in factory makes the frames; frameSpec is not used
    FrameSpec frameSpec;        // layout and faults of the frames it makes
    // The frames' bytes per pixel instead of their format's: a frame that does not fit the image.
    std::optional<std::uint32_t> bytesPerPixel;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_calls;
};

// Collects what glog writes at ERROR and above while it is alive.
class ErrorLog : public google::LogSink {
public:
    struct Entry {
        google::LogSeverity severity;
        std::string file;
        std::string message;
    };

    ErrorLog() { google::AddLogSink(this); }
    ~ErrorLog() override { google::RemoveLogSink(this); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int /*line*/,
              const struct ::tm* /*time*/, const char* message, std::size_t length) override
    {
        if (severity < google::GLOG_ERROR) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({severity, baseFilename, std::string(message, length)});
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const Entry& entry : Entries()) {
            messages.push_back(entry.message);
        }
        return messages;
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const Entry& entry : Entries()) {
            files.push_back(entry.file);
        }
        return files;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace Testing
} // namespace Ostrind
