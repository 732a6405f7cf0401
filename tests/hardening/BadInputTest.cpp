// SPDX-License-Identifier: MIT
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

#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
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

// IsKind catches by these types. It compares the text of Injected in full and that of
// InvalidArgument as a prefix. For OutOfRange and BadAlloc the type alone decides, because their
// wording belongs to the standard library.
enum class Kind { Injected, OutOfRange, InvalidArgument, BadAlloc };

// The call a row makes.
enum class Call { FrameToImage, FrameToPixmap, ImageToFrame, PixmapToFrame };

// The picture a row hands to ImageToFrame or PixmapToFrame.
enum class Picture {
    Null,
    ZeroWidth, // 0 x 7 RGB32, which Qt makes as a null image
    Pattern,   // 5 x 3 in the row's format, filled
    TooWide,   // 1-bit, so wide that Qt cannot allocate it as ARGB32 (more than 2 GiB a row)
};

// One row: what it sets up, what it calls and what it expects. Made by Row() and the setters
// below, so that a row reads as the data it is.
struct BadInputCase {
    // Doubles as the gtest parameter name, so it must be unique in the table and hold only
    // characters gtest accepts there.
    std::string name;
    Call call = Call::FrameToImage;

    // FrameToImage and FrameToPixmap.
    std::optional<FrameSpec> callerFrame;    // null frame when empty
    // Arrange copies the spec into the converter double and builds a frame from it inside Process.
    // When this is empty the double keeps the converter behavior it already has.
    std::optional<FrameSpec> converterMakes; // the converter puts a new frame like this into the handle
    Testing::EffectFaults effectFaults;
    Testing::FrameFaults resizedFaults; // of the frames the resizer makes
    bool failAlignedAllocation = false; // the next AllocateAligned throws std::bad_alloc
    bool builtInEffects = false;        // the framework's own converter and resizer instead of doubles
    bool construct = false;             // the call is FrameToImage(nullptr) on a new object: what construction throws

    // ImageToFrame and PixmapToFrame.
    Picture picture = Picture::Pattern;
    // Read only for Picture::Pattern; the other pictures fix their own format or have none.
    QImage::Format format = QImage::Format_RGB32;
    // When empty, MakePicture leaves the image's color space as it was created.
    std::optional<QColorSpace::NamedColorSpace> colorSpace;
    bool withFactory = true;
    Testing::FactoryFaults factoryFaults;
    Testing::FrameFaults newFrameFaults;
    // Shifts the row size that the new frame reports, so that it disagrees with the image's: -1
    // turns 20 bytes into 19.
    std::int64_t newFrameRowBytesSkew = 0;

    // What comes back.
    Way way = Way::Silent;
    std::string message;         // log text, argument error message, or what() of an injected fault
    std::string throwFunction;   // argument errors
    // Must be set whenever way is Thrown, since the test dereferences it without asking. Throws()
    // sets both together.
    std::optional<Kind> kind;    // Thrown
    // Zero is a real expectation ("never called"), so -1 stands for "not checked" here and in the
    // three counts below.
    int frameFactoryCalls = -1;  // checked when not -1
    int resizersCreated = -1;    // checked when not -1
    int converterCalls = -1;     // Process calls of the object's converter; checked when not -1
    int alignedAllocations = -1; // checked when not -1

    // The setters return a reference to the row that Row() made as a temporary. A chain is
    // therefore good only within its own full expression, where push_back copies the finished row.
    BadInputCase& Caller(FrameSpec spec)
    {
        callerFrame = std::move(spec);
        return *this;
    }
    BadInputCase& ConverterMakes(FrameSpec spec)
    {
        converterMakes = std::move(spec);
        return *this;
    }
    // Takes a pointer to member, so one setter can switch on whichever step of the effect doubles
    // a row names.
    BadInputCase& Fails(bool Testing::EffectFaults::*step)
    {
        effectFaults.*step = true;
        return *this;
    }
    BadInputCase& Image(Picture kind, QImage::Format imageFormat = QImage::Format_RGB32)
    {
        picture = kind;
        format = imageFormat;
        return *this;
    }
    BadInputCase& Logged(std::string text)
    {
        way = Way::Logged;
        message = std::move(text);
        return *this;
    }
    BadInputCase& ArgumentError(std::string text, std::string function)
    {
        way = Way::ArgumentError;
        message = std::move(text);
        throwFunction = std::move(function);
        return *this;
    }
    // Leave text empty only for kinds whose message is not compared. For InvalidArgument an empty
    // text would be a prefix of any message and so check nothing.
    BadInputCase& Throws(Kind thrown, std::string text = "")
    {
        way = Way::Thrown;
        kind = thrown;
        message = std::move(text);
        return *this;
    }
};

// A row that gets no Logged, ArgumentError or Throws keeps Way::Silent: it expects an empty result
// and an empty log.
BadInputCase Row(std::string name, Call call)
{
    BadInputCase row;
    row.name = std::move(name);
    row.call = call;
    return row;
}

// gtest finds this by argument-dependent lookup and prints the row's name in failure output
// instead of a dump of the object's bytes.
void PrintTo(const BadInputCase& row, std::ostream* out)
{
    *out << row.name;
}

// Bytes per pixel come from the doubles' table. Rows that need another figure, such as those for
// YUV420P or VAAPI, overwrite it with WithBytesPerPixel.
FrameSpec Frame(PixFmt format, Conf::FrameInfo info, Conf::ColorSpace colorSpace = Conf::kSrgb)
{
    FrameSpec spec;
    spec.format = format;
    spec.info = info;
    spec.colorSpace = colorSpace;
    spec.bytesPerPixel = TableBytesPerPixel(format);
    return spec;
}

// Takes the spec by value and returns the changed copy, so these helpers nest inside a row without
// touching a shared spec.
FrameSpec WithFault(FrameSpec spec, bool Testing::FrameFaults::*fault)
{
    spec.faults.*fault = true;
    return spec;
}

// A frame that reports a geometry its single pixel does not hold.
FrameSpec OnePixel(FrameSpec spec)
{
    spec.planeWidth = 1;
    spec.planeHeight = 1;
    return spec;
}

FrameSpec WithBytesPerPixel(FrameSpec spec, std::uint32_t bytes)
{
    spec.bytesPerPixel = bytes;
    return spec;
}

// Both are 6 x 4. The 1:1 ratio needs no resizing, while 16:15 is what sends a frame through the
// resizer, so rows about the resizer must use kWide.
const Conf::FrameInfo kSquare{6, 4, 1, 1};
const Conf::FrameInfo kWide{6, 4, 16, 15};

QImage Pattern(QImage::Format format, int width = 5, int height = 3)
{
    QImage image(width, height, format);
    // Qt gives 1-bit images a color table from the start, but a new Indexed8 image has an empty
    // one and a colorCount() of 0. Without the second test it would go to the branch for direct
    // colors.
    if (image.colorCount() > 0 || format == QImage::Format_Indexed8) {
        image.setColorCount(2);
        image.setColor(0, qRgb(10, 20, 30));
        image.setColor(1, qRgb(200, 100, 50));
        // With a color table the argument is an index, so the picture becomes the second color,
        // (200, 100, 50).
        image.fill(1);
    } else {
        image.fill(Qt::darkCyan);
    }
    return image;
}

// 540 million 1-bit pixels take only 64 MiB; as ARGB32 they would need 2 GiB in one row, which Qt
// refuses: the fallback conversion fails for want of memory.
QImage TooWideToConvert()
{
    // As ARGB32 a row takes 540,000,000 x 4 = 2,160,000,000 bytes, just above the 2,147,483,647
    // that a signed 32-bit size can hold. A smaller width could let the conversion succeed.
    QImage image(540'000'000, 1, QImage::Format_Mono);
    // If even the 1-bit image cannot be allocated, a null picture goes on to the call. The row
    // then fails visibly, since it expects a log entry and a null image logs nothing.
    if (!image.isNull()) {
        image.setColorCount(2);
        image.setColor(0, qRgb(0, 0, 0));
        image.setColor(1, qRgb(255, 255, 255));
    }
    return image;
}

QImage MakePicture(const BadInputCase& row)
{
    QImage image;
    switch (row.picture) {
    case Picture::Null:
        break;
    case Picture::ZeroWidth:
        image = QImage(0, 7, QImage::Format_RGB32);
        break;
    case Picture::Pattern:
        image = Pattern(row.format);
        break;
    case Picture::TooWide:
        image = TooWideToConvert();
        break;
    }
    // Done last, because the cases above replace the whole image and a color space set earlier
    // would be lost. setColorSpace only tags the image; the pixel values stay as they are.
    if (row.colorSpace) {
        image.setColorSpace(QColorSpace(*row.colorSpace));
    }
    return image;
}

// Expectations without a setter are written through cases.back(), which means the row pushed just
// before. Keep those lines directly behind their push_back: a row inserted between them would take
// over the expectation.
std::vector<BadInputCase> Cases()
{
    using Effects = Testing::EffectFaults;
    using Faults = Testing::FrameFaults;
    std::vector<BadInputCase> cases;

    // ---- construction
    cases.push_back(Row("ConverterCreationThrows", Call::FrameToImage)
                        .Fails(&Effects::createConverter)
                        .Throws(Kind::Injected, "injected fault: CreateEffect converter"));
    // Arrange then leaves the ImageUtils object unmade and Act constructs it. The converter
    // belongs to the object from construction on, so the injected fault leaves the constructor and
    // FrameToImage is never reached.
    cases.back().construct = true;
    cases.push_back(Row("ConverterSettingsThrow", Call::FrameToImage)
                        .Fails(&Effects::converterSettings)
                        .Throws(Kind::Injected, "injected fault: SetSettings converter"));
    cases.back().construct = true;

    // ---- frame to image
    cases.push_back(Row("NullFrameToImage", Call::FrameToImage).Logged("Image corrupted."));
    // Zero for both counts pins the order: a null frame is turned away before the converter or a
    // resizer sees it.
    cases.back().resizersCreated = 0;
    cases.back().converterCalls = 0;
    cases.push_back(Row("NullFrameToPixmap", Call::FrameToPixmap).Logged("Image corrupted."));
    cases.back().resizersCreated = 0;
    cases.back().converterCalls = 0;
    cases.push_back(Row("ConverterProcessThrows", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_BGR0, kSquare))
                        .Fails(&Effects::converterProcess)
                        .Throws(Kind::Injected, "injected fault: Process converter"));
    // Formats outside the table stop before any resizer is made, whatever the frame's ratio.
    for (const auto& [name, format] :
         {std::pair<const char*, PixFmt>{"ConverterLeavesYuvOutsideTable", PIX_FMT_YUV420P},
          {"ConverterLeavesFormat27OutsideTable", static_cast<PixFmt>(27)},
          {"ConverterLeavesNoFormat", PIX_FMT_NONE}}) {
        // The caller's frame is an ordinary BGR0 one; the odd format appears only in what the
        // converter hands back. The kWide ratio would call for a resizer, which gives the zero
        // below its meaning.
        cases.push_back(Row(name, Call::FrameToImage)
                            .Caller(Frame(PIX_FMT_BGR0, kWide))
                            .ConverterMakes(WithBytesPerPixel(Frame(format, kWide), 1))
                            .Throws(Kind::OutOfRange));
        cases.back().resizersCreated = 0;
    }
    // Every step of the resizer; it is released whichever throws.
    struct ResizerStep {
        // Keeps the test name, the fault flag and the expected text of a step side by side, since
        // the message must name the same step as the flag.
        const char* name;
        bool Effects::*fault;
        const char* message;
    };
    for (const ResizerStep& step :
         {ResizerStep{"ResizerCreationThrows", &Effects::createResizer, "injected fault: CreateEffect resizer"},
          ResizerStep{"ResizerSettingsThrow", &Effects::resizerSettings, "injected fault: SetSettings resizer"},
          ResizerStep{"ResizerProcessThrows", &Effects::resizerProcess, "injected fault: Process resizer"}}) {
        cases.push_back(Row(step.name, Call::FrameToImage)
                            .Caller(Frame(PIX_FMT_BGR0, kWide))
                            .Fails(step.fault)
                            .Throws(Kind::Injected, step.message));
    }
    cases.push_back(Row("ResizedFrameInfoThrows", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_BGR0, kWide))
                        .Throws(Kind::Injected, "injected fault: GetFrameInfo"));
    // Zero calls before the throw means that the first GetFrameInfo on the resizer's output fails.
    // The caller's frame has its own faults, left clear, so its geometry is still read normally
    // and the resizer is reached.
    cases.back().resizedFaults.frameInfoCallsBeforeThrow = 0;
    {
        FrameSpec spec = Frame(PIX_FMT_BGR0, kSquare);
        // The message is the same as in the row above, but here the caller's own frame throws,
        // before its ratio can be known.
        spec.faults.frameInfoCallsBeforeThrow = 0;
        cases.push_back(Row("FrameInfoThrows", Call::FrameToImage)
                            .Caller(spec)
                            .Throws(Kind::Injected, "injected fault: GetFrameInfo"));
    }
    cases.push_back(Row("GetPlaneThrows", Call::FrameToImage)
                        .Caller(WithFault(Frame(PIX_FMT_RGB24, kSquare), &Faults::getPlaneReadOnly))
                        .Throws(Kind::Injected, "injected fault: GetPlane const"));
    cases.push_back(Row("GetRefCountThrows", Call::FrameToImage)
                        .Caller(WithFault(Frame(PIX_FMT_BGRA, kSquare), &Faults::getRefCount))
                        .Throws(Kind::Injected, "injected fault: GetRefCount"));
    // A frame newly made by the converter has no owner outside the library, so its plane can be
    // shared with the image. The caller's frame, still owned by the scene, would take the copy
    // path and not reach GetPlaneBuffer.
    cases.push_back(Row("GetPlaneBufferThrows", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_BGR0, kSquare))
                        .ConverterMakes(WithFault(Frame(PIX_FMT_BGR0, kSquare), &Faults::getPlaneBuffer))
                        .Throws(Kind::Injected, "injected fault: GetPlaneBuffer"));
    cases.push_back(Row("HolderAddRefThrows", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_GRAY8, kSquare))
                        .ConverterMakes(WithFault(Frame(PIX_FMT_GRAY8, kSquare), &Faults::holderAddRef))
                        .Throws(Kind::Injected, "injected fault: AddRef"));
    cases.push_back(Row("CopyBufferAllocationFails", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_RGBA, kSquare))
                        .Throws(Kind::BadAlloc));
    // Hits the buffer that the copy path allocates for the image. The flag is used up by the first
    // AllocateAligned that follows, so this must stay a row whose call allocates.
    cases.back().failAlignedAllocation = true;
    {
        // rowBytes beyond the stride: the frame's rows would overlap.
        FrameSpec spec = Frame(PIX_FMT_RGB0, kSquare);
        // Six pixels of 4 bytes give a stride of 24; one extra byte makes rowBytes 25, the two
        // numbers in the expected message.
        spec.rowBytesSkew = 1;
        cases.push_back(Row("CopyPlaneRefusesOverlappingRows", Call::FrameToImage)
                            .Caller(spec)
                            .Throws(Kind::InvalidArgument, "Source plane rowBytes 25 exceed |stride| 24"));
    }
    // Frames and square-pixel sizes that Qt cannot hold stop before anything is resized, copied or
    // wrapped. 280 MB of pixels; rows of 2^31 bits pass what Qt holds.
    cases.push_back(Row("FrameQtCannotHoldIsNotCopied", Call::FrameToImage)
                        .Caller(Frame(PIX_FMT_BGR0, {70'000'000, 1, 1, 1}))
                        .Logged("Image corrupted."));
    // A row has 70,000,000 x 32 = 2,240,000,000 bits, above 2,147,483,647. Zero allocations shows
    // that the size is refused before a copy buffer is requested.
    cases.back().alignedAllocations = 0;
    // The square-pixel width would be 720 x 4,294,967,295 = 3,092,376,452,400, far beyond 32 bits.
    // Arithmetic that wrapped could yield a small, plausible width and create a resizer, which the
    // count of zero rules out.
    cases.push_back(Row("SquarePixelSidePast32Bits", Call::FrameToPixmap)
                        .Caller(OnePixel(Frame(PIX_FMT_BGR0, {720, 576, 4294967295u, 1})))
                        .Logged("Image corrupted."));
    cases.back().resizersCreated = 0;
    // The width doubles to 67,108,864 pixels; at 32 bits each that is 2^31 bits a row, exactly one
    // more than a signed 32-bit integer holds. The frame's own width still fits, so the size after
    // the ratio is what gets refused.
    cases.push_back(Row("SquarePixelSizePastQt", Call::FrameToImage)
                        .Caller(OnePixel(Frame(PIX_FMT_RGBA, {33'554'432, 2, 2, 1})))
                        .Logged("Image corrupted."));
    cases.back().resizersCreated = 0;
    cases.back().alignedAllocations = 0;
    cases.push_back(
        Row("ColorSpaceOutsideTableOnCopyPath", Call::FrameToImage)
            .Caller(Frame(PIX_FMT_BGR0, kSquare, {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709}))
            .ArgumentError("Color space not supported", "FindQTColorSpace"));
    cases.push_back(
        Row("ColorSpaceOutsideTableOnSharedPath", Call::FrameToImage)
            .Caller(Frame(PIX_FMT_BGR0, kSquare,
                          {Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Unspecified}))
            .ConverterMakes(Frame(PIX_FMT_BGR0, kSquare))
            .ArgumentError("Color space not supported", "FindQTColorSpace"));
    // After the converter and the resizer, whose frame's image was wrapped, then destroyed.
    cases.push_back(
        Row("ColorSpaceOutsideTableAfterResizing", Call::FrameToPixmap)
            .Caller(Frame(PIX_FMT_BGR0, kWide, {Conf::Primaries::BT709, Conf::Transfer::SRGB, Conf::Matrix::Identity}))
            .ArgumentError("Color space not supported", "FindQTColorSpace"));
    cases.back().resizersCreated = 1;
    cases.back().converterCalls = 1;
    cases.push_back(Row("BuiltInConverterRefusesHardwareFormat", Call::FrameToImage)
                        .Caller(WithBytesPerPixel(Frame(PIX_FMT_VAAPI, kSquare), 4))
                        .Throws(Kind::InvalidArgument, "PixelFormatConverter: pixel format vaapi is not supported"));
    // The doubles are not installed for this row, so the message is the framework's own, and
    // IsKind compares only its beginning.
    cases.back().builtInEffects = true;
    cases.push_back(
        Row("BuiltInConverterRefusesOneRowBayer", Call::FrameToImage)
            .Caller(WithBytesPerPixel(Frame(PIX_FMT_BAYER_GRBG8, {7, 1, 1, 1}), 1))
            .Throws(Kind::InvalidArgument, "PixelFormatConverter: libswscale refused a 7 x 1 frame in bayer_grbg8"));
    cases.back().builtInEffects = true;

    // ---- image to frame
    for (const Call call : {Call::ImageToFrame, Call::PixmapToFrame}) {
        // The loop adds the same rows for both calls; the prefix keeps their names apart, as in
        // NullImage and PixmapNullImage.
        const std::string prefix = call == Call::ImageToFrame ? "" : "Pixmap";
        // The null picture pins the order of the checks: with both arguments missing, the factory
        // error must win over the silent empty result that a null image gets.
        for (const Picture picture : {Picture::Pattern, Picture::Null}) {
            cases.push_back(Row(prefix + (picture == Picture::Null ? "NullFactoryAndNullImage" : "NullFactory"), call)
                                .Image(picture)
                                .ArgumentError("Factory is required", "ImageToFrame"));
            cases.back().withFactory = false;
        }
        // No outcome setter follows, so the default Way::Silent is the expectation: a null picture
        // is not an error and must not reach the frame factory.
        cases.push_back(Row(prefix + "NullImage", call).Image(Picture::Null));
        cases.back().frameFactoryCalls = 0;
    }
    cases.push_back(Row("ZeroWidthImage", Call::ImageToFrame).Image(Picture::ZeroWidth));
    cases.back().frameFactoryCalls = 0;
    cases.push_back(Row("ImageColorSpaceOutsideTable", Call::ImageToFrame)
                        .ArgumentError("Color space not supported", "FindConfColorSpace"));
    cases.back().colorSpace = QColorSpace::AdobeRgb;
    cases.back().frameFactoryCalls = 0;
    cases.push_back(Row("ConvertedImageColorSpaceOutsideTable", Call::ImageToFrame)
                        .Image(Picture::Pattern, QImage::Format_ARGB32_Premultiplied)
                        .ArgumentError("Color space not supported", "FindConfColorSpace"));
    cases.back().colorSpace = QColorSpace::DisplayP3;
    cases.back().frameFactoryCalls = 0;
    // Unlike a null picture, which returns silently, a picture that is valid but cannot be
    // converted must leave an ERROR entry.
    cases.push_back(Row("FallbackConversionOutOfMemory", Call::ImageToFrame)
                        .Image(Picture::TooWide)
                        .Logged("Pixel format not supported"));
    cases.back().frameFactoryCalls = 0;
    cases.push_back(Row("CreateDataVideoThrows", Call::ImageToFrame)
                        .Image(Picture::Pattern, QImage::Format_RGB888)
                        .Throws(Kind::Injected, "injected fault: CreateDataVideo"));
    cases.back().factoryFaults.create = true;
    cases.push_back(Row("CreateDataVideoOutOfMemory", Call::ImageToFrame)
                        .Image(Picture::Pattern, QImage::Format_Grayscale8)
                        .Throws(Kind::BadAlloc));
    cases.back().factoryFaults.outOfMemory = true;
    cases.push_back(Row("NewFrameGetPlaneThrows", Call::ImageToFrame)
                        .Image(Picture::Pattern, QImage::Format_Indexed8)
                        .Throws(Kind::Injected, "injected fault: GetPlane"));
    cases.back().newFrameFaults.getPlaneWritable = true;
    // The new frame is given back when the copy into it fails.
    cases.push_back(Row("CopyPlaneRefusesMismatchedRows", Call::PixmapToFrame)
                        .Throws(Kind::InvalidArgument, "Planes disagree in rowBytes: source 20, destination 19"));
    // The default pattern is 5 pixels of 4 bytes, 20 a row, and the skew makes the new frame
    // report 19. The single factory call shows that the frame existed when the copy failed, so the
    // balance of live frames proves its release.
    cases.back().newFrameRowBytesSkew = -1;
    cases.back().frameFactoryCalls = 1;
    return cases;
}

// Sets the scene up as the row says and makes its call; true when it returned an empty result.
struct Scene {
    boost::intrusive_ptr<FaultEffectFactory> effects = MakeRefCounted<FaultEffectFactory>();
    boost::intrusive_ptr<FaultFrameFactory> frames = MakeRefCounted<FaultFrameFactory>();
    boost::intrusive_ptr<FaultFrame> callerFrame;
    // Optional, so that Act can construct it late for the construction rows and the test can
    // destroy it before it counts the remaining owners.
    std::optional<ImageUtils> utils;

    void Arrange(const BadInputCase& row)
    {
        // The faults have to be in place before utils is constructed, because construction already
        // creates and configures the converter.
        effects->faults = row.effectFaults;
        effects->resizedSpec.faults = row.resizedFaults;
        if (row.converterMakes) {
            // The lambda holds its own copy of the spec and makes a fresh frame per call.
            // Assigning it to the handle drops the handle's share of the old frame and leaves the
            // new one with a single owner.
            effects->converterProcess = [spec = *row.converterMakes](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
                frame = MakeFrame(spec);
            };
        }
        if (row.callerFrame) {
            callerFrame = MakeFrame(*row.callerFrame);
        }
        frames->faults = row.factoryFaults;
        frames->frameSpec.faults = row.newFrameFaults;
        frames->frameSpec.rowBytesSkew = row.newFrameRowBytesSkew;
        if (!row.construct) {
            utils.emplace();
        }
        // Armed last, so that no allocation during the set-up above can use up the one failure
        // meant for the call under test.
        if (row.failAlignedAllocation) {
            FailNextAlignedAllocation();
        }
    }

    bool Act(const BadInputCase& row)
    {
        if (!utils) {
            utils.emplace();
        }
        const boost::intrusive_ptr<const Proc::IFactoryDataVideo> factory =
            row.withFactory ? boost::intrusive_ptr<const Proc::IFactoryDataVideo>(frames) : nullptr;
        switch (row.call) {
        case Call::FrameToImage:
            // The returned image is a temporary that dies with this statement, so a result that is
            // not empty does not upset the later counts of frames and buffers.
            return utils->FrameToImage(callerFrame).isNull();
        case Call::FrameToPixmap:
            return utils->FrameToPixmap(callerFrame).isNull();
        case Call::ImageToFrame:
            return !utils->ImageToFrame(MakePicture(row), factory);
        case Call::PixmapToFrame:
            return !utils->PixmapToFrame(QPixmap::fromImage(MakePicture(row)), factory);
        }
        // Reached only if call holds none of the enumerators; false then reads as "not empty" and
        // fails a row that expects an empty result.
        return false;
    }
};

// The exception's kind, or a failure naming what arrived instead.
::testing::AssertionResult IsKind(const std::exception_ptr& error, Kind kind, const std::string& message)
{
    // Rethrowing lets the handlers sort the stored exception by type. They are tried in order, so
    // the specific ones must stay ahead of std::exception, which would otherwise swallow them.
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
        // Errors raised through Boost also derive from boost::exception and carry the throwing
        // function's name; a plain std::invalid_argument gives null here. This keeps the library's
        // errors from passing for the framework's.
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
        // The extra character is the line feed, so the message must end there: for "Factory is
        // required" the first 20 characters are compared. The call stack behind it varies and is
        // ignored.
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
    // The counters cover the whole process, so their values are taken first and only differences
    // are judged; objects that outlive other tests do not matter.
    const BadInputCase& row = GetParam();
    const int frames = Live().frames;
    const int holders = Live().holders;
    const int effects = Live().effects;
    const AlignedAllocations before = CountAlignedAllocations();

    std::exception_ptr error;
    bool empty = false;
    std::vector<ErrorLog::Entry> log;
    {
        // The inner block ends the scene's life before the balances at the end, so its own frames
        // and effects are not counted as left behind.
        Scene scene;
        if (!row.builtInEffects) {
            Core::CoreManager::Instance().SetEffectFactory(scene.effects);
        }
        {
            // Covers just the set-up and the call. The entries are copied out before the log
            // object goes away, and after the catch, so that they are kept when the call throws.
            const ErrorLog errors;
            try {
                scene.Arrange(row);
                empty = scene.Act(row);
            } catch (...) {
                error = std::current_exception();
            }
            log = errors.Entries();
        }
        if (row.converterCalls >= 0) {
            ASSERT_NE(scene.effects->LastConverter(), nullptr);
            EXPECT_EQ(scene.effects->LastConverter()->ProcessedCount(), row.converterCalls);
        }
        // The order matters: first the object under test lets go of its effects, then the manager
        // drops the factory. Only scene.effects may remain, hence the count of exactly 1.
        scene.utils.reset();
        Core::CoreManager::Instance().SetEffectFactory(nullptr);
        EXPECT_EQ(scene.effects->GetRefCount(), 1u) << "an owner of the effect factory is left";

        // Null in rows without a caller's frame. Otherwise the scene must be the frame's only
        // owner again, and the frame its plane's only owner.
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
            // Thrown again so that gtest reports the exception's own text with the failure.
            std::rethrow_exception(error);
        }
        EXPECT_TRUE(empty) << "a half-made result came back";
        break;
    case Way::ArgumentError:
        // Has to be an ASSERT: IsArgumentError rethrows the pointer, and rethrowing a null
        // exception_ptr is undefined.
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
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty log.
        EXPECT_TRUE(log.empty()) << "logged \"" << log.front().message << "\"";
    }

    EXPECT_EQ(Live().frames, frames) << "frames left behind";
    EXPECT_EQ(Live().holders, holders) << "plane holders left behind";
    EXPECT_EQ(Live().effects, effects) << "effects left behind";
    const AlignedAllocations after = CountAlignedAllocations();
    // An AllocateAligned that was made to fail throws before it is counted, so such rows balance
    // too.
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
        // The test keeps its own reference to the frame, so the library cannot take the plane over
        // and has to copy it into one aligned buffer.
        const boost::intrusive_ptr<FaultFrame> frame = MakeFrame(Frame(PIX_FMT_BGR0, kSquare));
        const QImage image = utils.FrameToImage(frame);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(CountAlignedAllocations().allocated - before.allocated, 1);
        // The image still uses the buffer here, so nothing may have been freed yet; the release is
        // expected only when the image dies at the end of the block.
        EXPECT_EQ(CountAlignedAllocations().freed, before.freed);
    }
    EXPECT_EQ(CountAlignedAllocations().freed - before.freed, 1);
    // The manager is shared by the whole process, so the double is taken out again before other
    // tests run.
    Core::CoreManager::Instance().SetEffectFactory(nullptr);
}

} // namespace
} // namespace Hardening
} // namespace Ostrind
