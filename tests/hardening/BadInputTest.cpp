// Every failure that the library and the framework layer report, end to end: the exact message
// and the way it reaches the caller (a log entry or an exception), no half-made result, and every
// frame, plane holder, effect and aligned buffer given back.

#include "AlignedAllocations.h"
#include "FrameworkDoubles.h"

#include <MediaUtil/ImageUtils.h>

#include <QColorSpace>
#include <QImage>
#include <QPixmap>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ostrind {
namespace Hardening {
namespace {

using Testing::ErrorLog;
using Testing::FaultEffectFactory;
using Testing::FaultFrame;
using Testing::FaultFrameFactory;
using Testing::FrameSpec;
using Testing::InjectedFault;
using Testing::Live;
using Testing::MakeFrame;
using Testing::TableBytesPerPixel;
using Util::ImageUtils;

// How a failure reaches the caller.
enum class Way {
    Logged,        // one ERROR entry, an empty result
    ArgumentError, // boost::wrapexcept<std::invalid_argument>: message, line feed, call stack
    Thrown,        // an exception of Qt, the framework or a double, unchanged
    Silent,        // an empty result, nothing logged
};

enum class Kind { Injected, OutOfRange, InvalidArgument, BadAlloc };

// What one row sets up and calls.
struct Scene {
    boost::intrusive_ptr<FaultEffectFactory> effects = MakeRefCounted<FaultEffectFactory>();
    boost::intrusive_ptr<FaultFrameFactory> frames = MakeRefCounted<FaultFrameFactory>();
    boost::intrusive_ptr<FaultFrame> callerFrame; // the caller's frame, if the row has one
    std::optional<ImageUtils> utils;

    ImageUtils& Utils()
    {
        if (!utils) {
            utils.emplace();
        }
        return *utils;
    }
};

struct BadInputCase {
    BadInputCase(std::string name, std::function<void(Scene&)> arrange, std::function<bool(Scene&)> act, Way way,
                 std::string message, std::string throwFunction = "", std::optional<Kind> kind = std::nullopt)
        : name(std::move(name)), arrange(std::move(arrange)), act(std::move(act)), way(way),
          message(std::move(message)), throwFunction(std::move(throwFunction)), kind(kind)
    {
    }

    std::string name;
    std::function<void(Scene&)> arrange;
    // Calls the library; true when it returned an empty result.
    std::function<bool(Scene&)> act;
    Way way;
    std::string message;         // log text, argument error message, or what() of an injected fault
    std::string throwFunction;   // argument errors
    std::optional<Kind> kind;    // Thrown
    int frameFactoryCalls = -1;  // checked when not -1
    int resizersCreated = -1;    // checked when not -1
    int alignedAllocations = -1; // checked when not -1
    bool builtInEffects = false; // the framework's own converter and resizer instead of doubles
};

void PrintTo(const BadInputCase& row, std::ostream* out)
{
    *out << row.name;
}

FrameSpec Frame(PixFmt format, Conf::FrameInfo info, Conf::ColorSpace colorSpace = {1, 13, 1})
{
    FrameSpec spec;
    spec.format = format;
    spec.info = info;
    spec.colorSpace = colorSpace;
    spec.bytesPerPixel = TableBytesPerPixel(format);
    return spec;
}

const Conf::FrameInfo kSquare{6, 4, 1, 1};
const Conf::FrameInfo kWide{6, 4, 16, 15};

// The converter puts a new frame with this layout into the handle: the shared path when nobody
// else holds it.
void ConverterMakes(Scene& scene, const FrameSpec& spec)
{
    scene.effects->converterProcess = [spec](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
        frame = MakeFrame(spec);
    };
}

bool FrameToImage(Scene& scene)
{
    return scene.Utils().FrameToImage(scene.callerFrame).isNull();
}

bool FrameToPixmap(Scene& scene)
{
    return scene.Utils().FrameToPixmap(scene.callerFrame).isNull();
}

QImage Pattern(QImage::Format format, int width = 5, int height = 3)
{
    QImage image(width, height, format);
    if (image.colorCount() > 0 || format == QImage::Format_Indexed8) {
        image.setColorCount(2);
        image.setColor(0, qRgb(10, 20, 30));
        image.setColor(1, qRgb(200, 100, 50));
        image.fill(1);
    } else {
        image.fill(Qt::darkCyan);
    }
    return image;
}

QImage WithColorSpace(QImage image, const QColorSpace& colorSpace)
{
    image.setColorSpace(colorSpace);
    return image;
}

std::function<bool(Scene&)> ImageToFrame(std::function<QImage()> image, bool withFactory = true)
{
    return [image, withFactory](Scene& scene) {
        const boost::intrusive_ptr<const Proc::IFactoryDataVideo> factory =
            withFactory ? boost::intrusive_ptr<const Proc::IFactoryDataVideo>(scene.frames) : nullptr;
        return !scene.Utils().ImageToFrame(image(), factory);
    };
}

std::function<bool(Scene&)> PixmapToFrame(std::function<QPixmap()> pixmap, bool withFactory = true)
{
    return [pixmap, withFactory](Scene& scene) {
        const boost::intrusive_ptr<const Proc::IFactoryDataVideo> factory =
            withFactory ? boost::intrusive_ptr<const Proc::IFactoryDataVideo>(scene.frames) : nullptr;
        return !scene.Utils().PixmapToFrame(pixmap(), factory);
    };
}

// A 1-bit image so wide that Qt cannot allocate it as QImage::Format_ARGB32 (more than 2 GiB a
// row), while it takes only 64 MiB itself: the fallback conversion fails for want of memory.
QImage TooWideToConvert()
{
    QImage image(540'000'000, 1, QImage::Format_Mono);
    if (!image.isNull()) {
        image.setColorCount(2);
        image.setColor(0, qRgb(0, 0, 0));
        image.setColor(1, qRgb(255, 255, 255));
    }
    return image;
}

std::vector<BadInputCase> Cases()
{
    const auto nothing = [](Scene&) {};
    std::vector<BadInputCase> cases;

    // ---- construction
    cases.push_back({"ConverterCreationThrows", [](Scene& s) { s.effects->faults.createConverter = true; },
                     [](Scene& s) { return s.Utils().FrameToImage(nullptr).isNull(); }, Way::Thrown,
                     "injected fault: CreateEffect converter", "", Kind::Injected});
    cases.push_back({"ConverterSettingsThrow", [](Scene& s) { s.effects->faults.converterSettings = true; },
                     [](Scene& s) { return s.Utils().FrameToImage(nullptr).isNull(); }, Way::Thrown,
                     "injected fault: SetSettings converter", "", Kind::Injected});

    // ---- frame to image
    cases.push_back({"NullFrameToImage", nothing, FrameToImage, Way::Logged, "Image corrupted."});
    cases.back().resizersCreated = 0;
    cases.push_back({"NullFrameToPixmap", nothing, FrameToPixmap, Way::Logged, "Image corrupted."});
    cases.back().resizersCreated = 0;
    cases.push_back({"ConverterProcessThrows",
                     [](Scene& s) {
                         s.effects->faults.converterProcess = true;
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare));
                     },
                     FrameToImage, Way::Thrown, "injected fault: Process converter", "", Kind::Injected});
    cases.push_back({"ConverterLeavesFormatOutsideTable",
                     [](Scene& s) {
                         FrameSpec yuv = Frame(PIX_FMT_YUV420P, kWide);
                         yuv.bytesPerPixel = 1;
                         ConverterMakes(s, yuv);
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide));
                     },
                     FrameToImage, Way::Thrown, "", "", Kind::OutOfRange});
    cases.back().resizersCreated = 0;
    cases.push_back({"ResizerCreationThrows",
                     [](Scene& s) {
                         s.effects->faults.createResizer = true;
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide));
                     },
                     FrameToImage, Way::Thrown, "injected fault: CreateEffect resizer", "", Kind::Injected});
    cases.push_back({"ResizerSettingsThrow",
                     [](Scene& s) {
                         s.effects->faults.resizerSettings = true;
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide));
                     },
                     FrameToImage, Way::Thrown, "injected fault: SetSettings resizer", "", Kind::Injected});
    cases.push_back({"ResizerProcessThrows",
                     [](Scene& s) {
                         s.effects->faults.resizerProcess = true;
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide));
                     },
                     FrameToImage, Way::Thrown, "injected fault: Process resizer", "", Kind::Injected});
    cases.push_back({"ResizedFrameInfoThrows",
                     [](Scene& s) {
                         s.effects->resizedSpec.faults.frameInfoCallsBeforeThrow = 0;
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide));
                     },
                     FrameToImage, Way::Thrown, "injected fault: GetFrameInfo", "", Kind::Injected});
    cases.push_back({"FrameInfoThrows",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_BGR0, kSquare);
                         spec.faults.frameInfoCallsBeforeThrow = 0;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "injected fault: GetFrameInfo", "", Kind::Injected});
    cases.push_back({"GetPlaneThrows",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_RGB24, kSquare);
                         spec.faults.getPlaneReadOnly = true;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "injected fault: GetPlane const", "", Kind::Injected});
    cases.push_back({"GetRefCountThrows",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_BGRA, kSquare);
                         spec.faults.getRefCount = true;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "injected fault: GetRefCount", "", Kind::Injected});
    cases.push_back({"GetPlaneBufferThrows",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_BGR0, kSquare);
                         spec.faults.getPlaneBuffer = true;
                         ConverterMakes(s, spec);
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare));
                     },
                     FrameToImage, Way::Thrown, "injected fault: GetPlaneBuffer", "", Kind::Injected});
    cases.push_back({"HolderAddRefThrows",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_GRAY8, kSquare);
                         spec.faults.holderAddRef = true;
                         ConverterMakes(s, spec);
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_GRAY8, kSquare));
                     },
                     FrameToImage, Way::Thrown, "injected fault: AddRef", "", Kind::Injected});
    cases.push_back({"CopyBufferAllocationFails",
                     [](Scene& s) {
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_RGBA, kSquare));
                         FailNextAlignedAllocation();
                     },
                     FrameToImage, Way::Thrown, "", "", Kind::BadAlloc});
    cases.push_back({"CopyPlaneRefusesOverlappingRows",
                     [](Scene& s) {
                         // rowBytes beyond the stride: the frame's rows would overlap.
                         FrameSpec spec = Frame(PIX_FMT_RGB0, kSquare);
                         spec.rowBytesSkew = 1;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "Source plane rowBytes 25 exceed |stride| 24", "",
                     Kind::InvalidArgument});
    // Frames and square-pixel sizes that Qt cannot hold stop before anything is resized, copied or
    // wrapped.
    cases.push_back({"FrameQtCannotHoldIsNotCopied",
                     [](Scene& s) {
                         // 280 MB of pixels; rows of 2^31 bits pass what Qt holds.
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, {70'000'000, 1, 1, 1}));
                     },
                     FrameToImage, Way::Logged, "Image corrupted."});
    cases.back().alignedAllocations = 0;
    cases.push_back({"SquarePixelSidePast32Bits",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_BGR0, {720, 576, 4294967295u, 1});
                         spec.planeWidth = 1;
                         spec.planeHeight = 1;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToPixmap, Way::Logged, "Image corrupted."});
    cases.back().resizersCreated = 0;
    cases.push_back({"SquarePixelSizePastQt",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_RGBA, {33'554'432, 2, 2, 1});
                         spec.planeWidth = 1;
                         spec.planeHeight = 1;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Logged, "Image corrupted."});
    cases.back().resizersCreated = 0;
    cases.back().alignedAllocations = 0;
    cases.push_back({"ColorSpaceOutsideTableOnCopyPath",
                     [](Scene& s) {
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare, {1, 1, 1}));
                     },
                     FrameToImage, Way::ArgumentError, "Color space not supported", "FindQTColorSpace"});
    cases.push_back({"ColorSpaceOutsideTableOnSharedPath",
                     [](Scene& s) {
                         ConverterMakes(s, Frame(PIX_FMT_BGR0, kSquare));
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare, {2, 2, 2}));
                     },
                     FrameToImage, Way::ArgumentError, "Color space not supported", "FindQTColorSpace"});
    cases.push_back({"ColorSpaceOutsideTableAfterResizing",
                     [](Scene& s) {
                         s.callerFrame = MakeFrame(Frame(PIX_FMT_BGR0, kWide, {1, 13, 0}));
                     },
                     FrameToPixmap, Way::ArgumentError, "Color space not supported", "FindQTColorSpace"});
    cases.back().resizersCreated = 1;
    cases.push_back({"BuiltInConverterRefusesHardwareFormat",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_VAAPI, kSquare);
                         spec.bytesPerPixel = 4;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "PixelFormatConverter: pixel format vaapi is not supported", "",
                     Kind::InvalidArgument});
    cases.back().builtInEffects = true;

    cases.push_back({"BuiltInConverterRefusesOneRowBayer",
                     [](Scene& s) {
                         FrameSpec spec = Frame(PIX_FMT_BAYER_GRBG8, {7, 1, 1, 1});
                         spec.bytesPerPixel = 1;
                         s.callerFrame = MakeFrame(spec);
                     },
                     FrameToImage, Way::Thrown, "PixelFormatConverter: libswscale refused a 7 x 1 frame in bayer_grbg8",
                     "", Kind::InvalidArgument});
    cases.back().builtInEffects = true;

    // ---- image to frame
    cases.push_back({"NullFactory", nothing, ImageToFrame([] { return Pattern(QImage::Format_RGB32); }, false),
                     Way::ArgumentError, "Factory is required", "ImageToFrame"});
    cases.push_back({"NullFactoryAndNullImage", nothing, ImageToFrame([] { return QImage(); }, false),
                     Way::ArgumentError, "Factory is required", "ImageToFrame"});
    cases.push_back({"PixmapNullFactory", nothing,
                     PixmapToFrame([] { return QPixmap::fromImage(Pattern(QImage::Format_RGB32)); }, false),
                     Way::ArgumentError, "Factory is required", "ImageToFrame"});
    cases.push_back({"NullImage", nothing, ImageToFrame([] { return QImage(); }), Way::Silent, ""});
    cases.back().frameFactoryCalls = 0;
    cases.push_back(
        {"ZeroWidthImage", nothing, ImageToFrame([] { return QImage(0, 7, QImage::Format_RGB32); }), Way::Silent, ""});
    cases.back().frameFactoryCalls = 0;
    cases.push_back({"NullPixmap", nothing, PixmapToFrame([] { return QPixmap(); }), Way::Silent, ""});
    cases.back().frameFactoryCalls = 0;
    cases.push_back({"ImageColorSpaceOutsideTable", nothing, ImageToFrame([] {
                         return WithColorSpace(Pattern(QImage::Format_RGB32), QColorSpace(QColorSpace::AdobeRgb));
                     }),
                     Way::ArgumentError, "Color space not supported", "FindConfColorSpace"});
    cases.back().frameFactoryCalls = 0;
    cases.push_back({"ConvertedImageColorSpaceOutsideTable", nothing, ImageToFrame([] {
                         return WithColorSpace(Pattern(QImage::Format_ARGB32_Premultiplied),
                                               QColorSpace(QColorSpace::DisplayP3));
                     }),
                     Way::ArgumentError, "Color space not supported", "FindConfColorSpace"});
    cases.back().frameFactoryCalls = 0;
    cases.push_back({"FallbackConversionOutOfMemory", nothing, ImageToFrame(TooWideToConvert), Way::Logged,
                     "Pixel format not supported"});
    cases.back().frameFactoryCalls = 0;
    cases.push_back({"CreateDataVideoThrows", [](Scene& s) { s.frames->faults.create = true; },
                     ImageToFrame([] { return Pattern(QImage::Format_RGB888); }), Way::Thrown,
                     "injected fault: CreateDataVideo", "", Kind::Injected});
    cases.push_back({"CreateDataVideoOutOfMemory", [](Scene& s) { s.frames->faults.outOfMemory = true; },
                     ImageToFrame([] { return Pattern(QImage::Format_Grayscale8); }), Way::Thrown, "", "",
                     Kind::BadAlloc});
    cases.push_back({"NewFrameGetPlaneThrows", [](Scene& s) { s.frames->frameSpec.faults.getPlaneWritable = true; },
                     ImageToFrame([] { return Pattern(QImage::Format_Indexed8); }), Way::Thrown,
                     "injected fault: GetPlane", "", Kind::Injected});
    cases.push_back({"CopyPlaneRefusesMismatchedRows", [](Scene& s) { s.frames->frameSpec.rowBytesSkew = -1; },
                     PixmapToFrame([] { return QPixmap::fromImage(Pattern(QImage::Format_RGB32)); }), Way::Thrown,
                     "Planes disagree in rowBytes: source 20, destination 19", "", Kind::InvalidArgument});
    return cases;
}

// The exception's kind, or a failure naming what arrived instead.
::testing::AssertionResult IsKind(const std::exception_ptr& error, Kind kind, const std::string& message)
{
    try {
        std::rethrow_exception(error);
    } catch (const InjectedFault& fault) {
        if (kind != Kind::Injected) {
            return ::testing::AssertionFailure() << "injected fault " << fault.what();
        }
        if (fault.what() != message) {
            return ::testing::AssertionFailure() << "message " << fault.what();
        }
    } catch (const std::out_of_range& e) {
        if (kind != Kind::OutOfRange) {
            return ::testing::AssertionFailure() << "std::out_of_range " << e.what();
        }
    } catch (const std::invalid_argument& e) {
        if (kind != Kind::InvalidArgument) {
            return ::testing::AssertionFailure() << "std::invalid_argument " << e.what();
        }
        // Not the library's own argument error, which names one of its functions.
        const auto* located = dynamic_cast<const boost::exception*>(&e);
        const char* const* function = located ? boost::get_error_info<boost::throw_function>(*located) : nullptr;
        if (function != nullptr &&
            (std::string(*function) == "ImageToFrame" || std::string(*function) == "FindQTColorSpace" ||
             std::string(*function) == "FindConfColorSpace")) {
            return ::testing::AssertionFailure() << "the library's argument error " << e.what();
        }
        // The framework's messages carry values after a fixed beginning.
        if (std::string(e.what()).rfind(message, 0) != 0) {
            return ::testing::AssertionFailure() << "std::invalid_argument \"" << e.what() << "\"";
        }
    } catch (const std::bad_alloc&) {
        if (kind != Kind::BadAlloc) {
            return ::testing::AssertionFailure() << "std::bad_alloc";
        }
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "unexpected exception " << e.what();
    } catch (...) {
        return ::testing::AssertionFailure() << "unknown exception";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsArgumentError(const std::exception_ptr& error, const std::string& message,
                                           const std::string& throwFunction)
{
    try {
        std::rethrow_exception(error);
    } catch (const boost::wrapexcept<std::invalid_argument>& e) {
        const std::string text = e.what();
        if (text.compare(0, message.size() + 1, message + "\n") != 0) {
            return ::testing::AssertionFailure() << "what() is \"" << text << "\"";
        }
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        if (function == nullptr || throwFunction != *function) {
            return ::testing::AssertionFailure() << "throw function " << (function ? *function : "(none)");
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "another exception: " << e.what();
    }
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, ReportsOnceAndGivesEverythingBack)
{
    const BadInputCase& row = GetParam();
    const int frames = Live().frames;
    const int holders = Live().holders;
    const int effects = Live().effects;
    const AlignedAllocations before = CountAlignedAllocations();

    std::exception_ptr error;
    bool empty = false;
    std::vector<ErrorLog::Entry> log;
    {
        Scene scene;
        if (!row.builtInEffects) {
            Core::CoreManager::Instance().SetEffectFactory(scene.effects);
        }
        row.arrange(scene);
        {
            const ErrorLog errors;
            try {
                empty = row.act(scene);
            } catch (...) {
                error = std::current_exception();
            }
            log = errors.Entries();
        }
        Core::CoreManager::Instance().SetEffectFactory(nullptr);

        if (scene.callerFrame) {
            EXPECT_EQ(scene.callerFrame->OwnerCount(), 1u) << "the library kept an owner of the caller's frame";
            EXPECT_EQ(scene.callerFrame->Holder().GetRefCount(), 1u) << "an owner of the caller's plane is left";
        }
        if (row.frameFactoryCalls >= 0) {
            EXPECT_EQ(scene.frames->CallCount(), row.frameFactoryCalls);
        }
        if (row.resizersCreated >= 0) {
            EXPECT_EQ(scene.effects->Created(Proc::SettingsResizer::CLASS_ID), row.resizersCreated);
        }
    }

    switch (row.way) {
    case Way::Logged:
    case Way::Silent:
        if (error) {
            ADD_FAILURE() << "threw instead of returning an empty result";
            std::rethrow_exception(error);
        }
        EXPECT_TRUE(empty) << "a half-made result came back";
        break;
    case Way::ArgumentError:
        ASSERT_TRUE(error) << "nothing was thrown";
        EXPECT_TRUE(IsArgumentError(error, row.message, row.throwFunction));
        break;
    case Way::Thrown:
        ASSERT_TRUE(error) << "nothing was thrown";
        EXPECT_TRUE(IsKind(error, *row.kind, row.message));
        break;
    }

    if (row.way == Way::Logged) {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].severity, google::GLOG_ERROR);
        EXPECT_EQ(log[0].message, row.message);
        EXPECT_EQ(log[0].file, "ImageUtils.cpp");
    } else {
        EXPECT_TRUE(log.empty()) << "logged \"" << log.front().message << "\"";
    }

    EXPECT_EQ(Live().frames, frames) << "frames left behind";
    EXPECT_EQ(Live().holders, holders) << "plane holders left behind";
    EXPECT_EQ(Live().effects, effects) << "effects left behind";
    const AlignedAllocations after = CountAlignedAllocations();
    EXPECT_EQ(after.allocated - before.allocated, after.freed - before.freed) << "aligned buffers left behind";
    if (row.alignedAllocations >= 0) {
        EXPECT_EQ(after.allocated - before.allocated, row.alignedAllocations);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// The counting itself: without it every balance above would hold trivially.
TEST(AlignedAllocationCount, SeesTheCopyPathBuffer)
{
    Core::CoreManager::Instance().SetEffectFactory(MakeRefCounted<FaultEffectFactory>());
    const AlignedAllocations before = CountAlignedAllocations();
    {
        const ImageUtils utils;
        const boost::intrusive_ptr<FaultFrame> frame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare));
        const QImage image = utils.FrameToImage(frame);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(CountAlignedAllocations().allocated - before.allocated, 1);
        EXPECT_EQ(CountAlignedAllocations().freed, before.freed);
    }
    EXPECT_EQ(CountAlignedAllocations().freed - before.freed, 1);
    Core::CoreManager::Instance().SetEffectFactory(nullptr);
}

} // namespace
} // namespace Hardening
} // namespace Ostrind
