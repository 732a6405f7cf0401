// SPDX-License-Identifier: MIT
// Many threads converting through objects that share one converter, with copies made, moved and
// destroyed while they run and images given up on other threads than the ones that made them;
// the lookups from many threads. Every image must be right and every owner count back where it
// was. Run under ThreadSanitizer by ./build.sh test.

#include "FrameworkDoubles.h"
#include "ImageMatchers.h"

#include <MediaUtil/ImageUtils.h>

#include <QColorSpace>
#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Hardening {
namespace {

using Testing::FaultEffectFactory;
using Testing::FaultFrame;
using Testing::FrameSpec;
using Testing::Live;
using Testing::MakeFrame;
using Testing::TableBytesPerPixel;
using Util::ImageUtils;

// Stresses ImageUtils and the format and color space lookups by running one body on eight threads
// and holding the results against answers known beforehand. In the conversion tests the workers
// copy and move one ImageUtils built before they start, and pass their images to an ImageReaper,
// whose own thread checks and destroys them. Workers count mismatches in an atomic, and the test's
// thread asserts once they are joined. Owner counts are compared after the reaper has finished,
// because a queued image may still hold a frame's memory. The effect factory is global, so it is
// set before the ImageUtils is built.
constexpr int kThreads = 8;

// Runs body(thread index) on kThreads threads that start together.
void RunTogether(const std::function<void(int)>& body)
{
    std::mutex mutex;
    std::condition_variable ready;
    int waiting = kThreads;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running. The rest is captured by reference, which holds because every thread is joined
        // before this function returns.
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The count changes under the mutex, so the last thread to arrive sees 0 and wakes
                // the other seven. An exception leaving body would end the whole program, since
                // nothing catches it on these threads.
                if (--waiting == 0) {
                    ready.notify_all();
                } else {
                    // The predicate keeps a spurious wakeup from letting a thread through early.
                    // wait gives up the mutex while it sleeps, so later threads can still count
                    // themselves in.
                    ready.wait(lock, [&] { return waiting == 0; });
                }
            }
            body(t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Images handed from the threads that made them to one thread that checks and destroys them, so
// that pixel memory is given back on another thread than the one that took it.
class ImageReaper {
public:
    using Check = std::function<bool(const QImage&)>;

    ImageReaper() : m_thread([this] { Run(); }) {}
    ~ImageReaper() { Finish(); }
    ImageReaper(const ImageReaper&) = delete;
    ImageReaper& operator=(const ImageReaper&) = delete;

    // Must not be called after Finish: the thread has ended by then, and the image would stay in
    // the queue, unchecked, until the reaper itself is destroyed.
    void Give(QImage image, Check check)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({std::move(image), std::move(check)});
        m_wake.notify_one();
    }
    // Waits until every image was checked and destroyed; the number that were wrong.
    int Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_wake.notify_one();
        }
        // Makes a second call harmless: the destructor calls Finish again after a test has done
        // so, and by then there is no thread left to join.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_wrong;
    }
    // Final only after Finish has returned; before that, images may still be waiting in the queue.
    int Checked() const { return m_checked; }

private:
    struct Item {
        QImage image;
        Check check;
    };

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_done || !m_queue.empty(); });
            // An empty queue here means that m_done woke the thread. Testing the queue rather than
            // m_done makes the thread work through everything given before Finish, even when the
            // flag is already set.
            if (m_queue.empty()) {
                return;
            }
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            // The check runs without the lock, so threads calling Give do not wait while pixels
            // are compared.
            lock.unlock();
            if (!item.check(item.image)) {
                ++m_wrong;
            }
            ++m_checked;
            // Destroys the image here, while the mutex is free. Left to the end of the loop body,
            // it would be destroyed after the lock is taken again and hold up the threads in Give.
            item = Item{};
            lock.lock();
        }
    }

    // Guards m_queue and m_done. The two counters are atomic instead, as they are updated while
    // the mutex is not held.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_done = false;
    std::atomic<int> m_wrong{0};
    std::atomic<int> m_checked{0};
    // Declared last so that it starts after the mutex, queue and flags it uses have been
    // constructed; Run begins as soon as this member is initialized.
    std::thread m_thread;
};

// The FaultFrame pattern: byte b of row r is r * 31 + b * 7 + 1.
bool HasFramePattern(const QImage& image, std::uint32_t bytesPerPixel)
{
    if (image.isNull()) {
        return false;
    }
    // Covers the pixels only, so padding at the end of a scan line is not compared.
    const auto rowBytes = static_cast<std::size_t>(image.width()) * bytesPerPixel;
    for (int row = 0; row < image.height(); ++row) {
        const uchar* line = image.constScanLine(row);
        for (std::size_t byte = 0; byte < rowBytes; ++byte) {
            // The cast wraps the sum to a byte, as in the frame: row 8, byte 3 gives 248 + 21 + 1
            // = 270, stored as 14.
            if (line[byte] != static_cast<std::uint8_t>(row * 31 + byte * 7 + 1)) {
                return false;
            }
        }
    }
    return true;
}

FrameSpec Spec(PixFmt format, Conf::FrameInfo info)
{
    FrameSpec spec;
    spec.format = format;
    spec.info = info;
    spec.bytesPerPixel = TableBytesPerPixel(format);
    return spec;
}

class ConcurrencyDoubles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counts before the test are the baseline, so TearDown looks for a change and does not
        // need them to start at zero.
        m_frames = Live().frames;
        m_holders = Live().holders;
        m_effects = Live().effects;
    }
    void TearDown() override
    {
        // Comes before the counts are compared, so that the manager no longer holds the test's
        // factory, or anything the factory keeps alive, when they are read.
        Core::CoreManager::Instance().SetEffectFactory(nullptr);
        EXPECT_EQ(Live().frames, m_frames) << "frames left behind";
        EXPECT_EQ(Live().holders, m_holders) << "plane holders left behind";
        EXPECT_EQ(Live().effects, m_effects) << "effects left behind";
    }

private:
    int m_frames = 0;
    int m_holders = 0;
    int m_effects = 0;
};

// The three paths at once, through copies and moves of one object: the caller's frame copied,
// a new frame from the converter wrapped, a non-square frame resized; images destroyed elsewhere.
TEST_F(ConcurrencyDoubles, SharedConverterCopiesAndAllPaths)
{
    const auto effects = MakeRefCounted<FaultEffectFactory>();
    // Frames in RGB24 are replaced by a new RGB0 frame of the same size: the shared path.
    effects->converterProcess = [](boost::intrusive_ptr<Proc::IDataVideo>& frame) {
        if (frame->GetPixelFormat() == PIX_FMT_RGB24) {
            frame = MakeFrame(Spec(PIX_FMT_RGB0, frame->GetFrameInfo()));
        }
    };
    Core::CoreManager::Instance().SetEffectFactory(effects);

    const boost::intrusive_ptr<FaultFrame> copied = MakeFrame(Spec(PIX_FMT_BGRA, {33, 7, 1, 1}));
    const boost::intrusive_ptr<FaultFrame> shared = MakeFrame(Spec(PIX_FMT_RGB24, {20, 9, 1, 1}));
    const boost::intrusive_ptr<FaultFrame> resized = MakeFrame(Spec(PIX_FMT_GRAY8, {15, 6, 16, 15}));
    std::optional<ImageUtils> original(std::in_place);
    // The converter is made by the ImageUtils constructor, which is why the factory had to be set
    // first. The same count is expected again after all the copies.
    ASSERT_EQ(effects->Created(Proc::SettingsPixelFormatConverter::CLASS_ID), 1);

    constexpr int kRounds = 500;
    ImageReaper reaper;
    std::atomic<int> wrong{0};
    RunTogether([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            ImageUtils copy(*original);
            const ImageUtils moved(std::move(copy));
            // Alternates between the moved-to and the moved-from object, so an ImageUtils must
            // still convert after it has been moved from. Neighbouring threads take opposite
            // choices in the same round.
            const ImageUtils& utils = (round + t) % 2 == 0 ? copy : moved;

            QImage a = utils.FrameToImage(copied);
            // Equal size and format are not enough here: pixels at the frame's own address would
            // mean that the image wraps the frame instead of copying it.
            if (a.size() != QSize(33, 7) || a.format() != QImage::Format_ARGB32 || a.constBits() == copied->RowAt(0)) {
                ++wrong;
            }
            reaper.Give(std::move(a), [](const QImage& image) { return HasFramePattern(image, 4); });

            QImage b = utils.FrameToImage(shared);
            if (b.size() != QSize(20, 9) || b.format() != QImage::Format_RGBX8888) {
                ++wrong;
            }
            reaper.Give(std::move(b), [](const QImage& image) { return HasFramePattern(image, 4); });

            // 15 × 16/15 = 16 wide.
            QImage c = utils.FrameToImage(resized);
            if (c.size() != QSize(16, 6) || c.format() != QImage::Format_Grayscale8 ||
                c.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
                ++wrong;
            }
            // The check reads 16 bytes in each row while the source has 15, so the pattern must
            // come from the resizer's output frame: byte 15 of row 0 has to be 105 + 1 = 106.
            reaper.Give(std::move(c), [](const QImage& image) { return HasFramePattern(image, 1); });
        }
    });
    // Has to precede the owner counts below: it returns once the last image is destroyed, and with
    // it any hold on a frame.
    EXPECT_EQ(reaper.Finish(), 0) << "images with wrong pixels";
    // 8 × 500 × 3 = 12000 images, which shows that none was lost on the way to the reaper.
    EXPECT_EQ(reaper.Checked(), kThreads * kRounds * 3);
    EXPECT_EQ(wrong, 0) << "images of the wrong size, format or path";

    EXPECT_EQ(copied->OwnerCount(), 1u);
    EXPECT_EQ(shared->OwnerCount(), 1u);
    EXPECT_EQ(resized->OwnerCount(), 1u);
    EXPECT_EQ(copied->Holder().GetRefCount(), 1u);
    EXPECT_EQ(effects->Created(Proc::SettingsPixelFormatConverter::CLASS_ID), 1) << "copies made converters";
    // Unlike the converter, a resizer is made for each resized conversion: 8 × 500 = 4000.
    EXPECT_EQ(effects->Created(Proc::SettingsResizer::CLASS_ID), kThreads * kRounds);
    const int effectsWhileHeld = Live().effects;
    original.reset();
    EXPECT_EQ(Live().effects, effectsWhileHeld - 1) << "the last object did not release the converter";
}

// Forwards to the built-in effect factory and keeps an eye on the converter it made.
class WatchingEffectFactory : public RefCounted<Proc::IEffectFactory> {
public:
    explicit WatchingEffectFactory(boost::intrusive_ptr<Proc::IEffectFactory> builtIn) : m_builtIn(std::move(builtIn))
    {
    }

    boost::intrusive_ptr<IEffect> CreateEffect(const std::string& classId, const std::string& implName,
                                               const boost::intrusive_ptr<IRefCountable>& context) override
    {
        boost::intrusive_ptr<IEffect> effect = m_builtIn->CreateEffect(classId, implName, context);
        if (classId == Proc::SettingsPixelFormatConverter::CLASS_ID) {
            // Conversions on several threads may create effects at once, so the pointer is written
            // and read under the mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_converter = effect.get();
        }
        return effect;
    }
    const IEffect* Converter() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_converter;
    }

private:
    const boost::intrusive_ptr<Proc::IEffectFactory> m_builtIn;
    mutable std::mutex m_mutex;
    // A plain pointer, so that watching adds no owner to the count the test compares. It may be
    // used only while some ImageUtils keeps the converter alive, and a later converter would
    // replace it.
    const IEffect* m_converter = nullptr;
};

// A frame from the built-in factory, every plane filled with a pattern of its own.
boost::intrusive_ptr<Proc::IDataVideo> BuiltInFrame(PixFmt format, Conf::FrameInfo info)
{
    boost::intrusive_ptr<Proc::IDataVideo> frame =
        Core::CoreManager::Instance().GetFrameFactory()->CreateDataVideo(Conf::kSrgb, format, info);
    for (std::size_t p = 0; p < frame->GetPlaneCount(); ++p) {
        const Proc::Details::PlaneTemplate<0> plane = frame->GetPlane(p);
        for (std::uint64_t row = 0; row < plane.rows; ++row) {
            std::uint8_t* line = plane.data + static_cast<std::int64_t>(row) * plane.stride;
            for (std::uint64_t byte = 0; byte < plane.rowBytes; ++byte) {
                // Values stay within 16 to 235. Row 10, byte 60 of plane 1 gives 50 + 180 + 50 =
                // 280, which is 60 after the remainder and 76 when stored.
                line[byte] = static_cast<std::uint8_t>(16 + (row * 5 + byte * 3 + p * 50) % 220);
            }
        }
    }
    return frame;
}

// The built-in converter and resizer, shared by copies on many threads, against the images one
// thread made from the same frames beforehand.
TEST(ConcurrencyBuiltIn, SharedConverterGivesTheSameImagesAsOneThread)
{
    // Puts the built-in factory back first, so that the watcher wraps that one and not a factory
    // set earlier.
    Core::CoreManager::Instance().SetEffectFactory(nullptr);
    const auto watching = MakeRefCounted<WatchingEffectFactory>(Core::CoreManager::Instance().GetEffectFactory());
    Core::CoreManager::Instance().SetEffectFactory(watching);
    const boost::intrusive_ptr<const Proc::IFactoryDataVideo> frameFactory =
        Core::CoreManager::Instance().GetFrameFactory();

    const std::vector<boost::intrusive_ptr<Proc::IDataVideo>> frames{
        BuiltInFrame(PIX_FMT_YUV420P, {64, 48, 1, 1}),   // converted: shared path
        BuiltInFrame(PIX_FMT_YUV420P, {60, 48, 16, 15}), // converted and resized
        BuiltInFrame(PIX_FMT_NV12, {32, 18, 8, 9}),
        BuiltInFrame(PIX_FMT_BGR0, {40, 30, 1, 1}), // left in place: copy path
        BuiltInFrame(PIX_FMT_RGB24, {21, 13, 4, 3}),
    };
    std::optional<ImageUtils> original(std::in_place);
    const IEffect* converter = watching->Converter();
    ASSERT_NE(converter, nullptr);
    // Read while original is the only ImageUtils, so any copy that fails to let go of the
    // converter shows up as a higher count at the end.
    const std::uint32_t converterOwners = converter->GetRefCount();

    std::vector<std::uint32_t> holderOwners;
    for (const auto& frame : frames) {
        holderOwners.push_back(frame->GetPlaneBuffer(0)->GetRefCount());
    }
    std::vector<QImage> expected;
    for (const auto& frame : frames) {
        // The deep copy cuts the expected image loose from the frame. Without it, images on the
        // shared path could keep frames owned and upset the counts compared at the end.
        expected.push_back(original->FrameToImage(frame).copy());
        ASSERT_FALSE(expected.back().isNull());
    }
    QImage picture(37, 11, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // No channel overflows at the far corner (36, 10): red 216, green 200, blue 230, alpha
            // 147. Alpha varies too, so a round trip that drops it is noticed.
            picture.setPixel(x, y, qRgba(x * 6, y * 20, (x + y) * 5, 255 - x * 3));
        }
    }

    constexpr int kRounds = 150;
    std::atomic<int> wrong{0};
    ImageReaper reaper;
    RunTogether([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            ImageUtils copy(*original);
            const ImageUtils moved(std::move(copy));
            const ImageUtils& utils = (round + t) % 2 == 0 ? copy : moved;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // Each thread starts at another offset but still covers all five frames in a
                // round: thread 3 takes 3, 4, 0, 1, 2. Different frames are thus converted at the
                // same moment.
                QImage image = utils.FrameToImage(frames[(i + t) % frames.size()]);
                const QImage& reference = expected[(i + t) % frames.size()];
                // The reference is captured without a copy, so expected must not change or go away
                // before the reaper has finished.
                reaper.Give(std::move(image),
                            [&reference](const QImage& made) { return bool(Tests::SamePixels(made, reference)); });
            }
            const boost::intrusive_ptr<Proc::IDataVideo> frame = utils.ImageToFrame(picture, frameFactory);
            // The owner count is tested before the frame is converted back, since the image made
            // from it might itself become an owner.
            if (!frame || frame->GetRefCount() != 1 || !Tests::SamePixels(utils.FrameToImage(frame), picture)) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(reaper.Finish(), 0) << "images that differ from one thread's";
    EXPECT_EQ(reaper.Checked(), kThreads * kRounds * static_cast<int>(frames.size()));
    EXPECT_EQ(wrong, 0) << "image round trips that changed";

    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->GetRefCount(), 1u);
        EXPECT_EQ(frames[i]->GetPlaneBuffer(0)->GetRefCount(), holderOwners[i]);
    }
    EXPECT_EQ(converter->GetRefCount(), converterOwners);
    // The converter pointer must not be used from here on, as this may release its last owner.
    original.reset();
    Core::CoreManager::Instance().SetEffectFactory(nullptr);
}

// The three lookups from many threads, failures included, against the answers of one thread.
TEST(ConcurrencyLookups, AnswerAlikeOnEveryThread)
{
    std::vector<PixFmt> formats;
    for (int f = 0; f < QImage::NImageFormats; ++f) {
        // Filled on one thread in enum order, so a format's value is its index. The lookup stands
        // outside any try block here and in the threads, so it must answer every format without
        // throwing.
        formats.push_back(Util::FindPixelFormat(static_cast<QImage::Format>(f)));
    }
    const std::vector<QColorSpace> qtSpaces{QColorSpace(), QColorSpace(QColorSpace::SRgb),
                                            QColorSpace(QColorSpace::SRgbLinear), QColorSpace(QColorSpace::AdobeRgb),
                                            QColorSpace(QColorSpace::ProPhotoRgb)};
    const std::vector<Conf::ColorSpace> codes{
        Conf::kSrgb,
        Conf::kSrgbLinear,
        {Conf::Primaries::BT709, Conf::Transfer::BT709, Conf::Matrix::BT709},
        {Conf::Primaries::Unspecified, Conf::Transfer::Unspecified, Conf::Matrix::Unspecified},
        {Conf::Primaries::BT709, Conf::Transfer::SRGB, Conf::Matrix::Identity}};

    constexpr int kRounds = 60;
    std::atomic<int> wrong{0};
    RunTogether([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            for (int f = 0; f < QImage::NImageFormats; ++f) {
                if (Util::FindPixelFormat(static_cast<QImage::Format>(f)) != formats[static_cast<std::size_t>(f)]) {
                    ++wrong;
                }
            }
            const std::size_t pick = static_cast<std::size_t>(round + t) % qtSpaces.size();
            try {
                const Conf::ColorSpace found = Util::FindConfColorSpace(qtSpaces[pick]);
                const bool linear = pick == 2;
                // Picks 0 to 2 must be found, the default-constructed QColorSpace counting as
                // sRGB, and pick 2 is the linear one. For picks 3 and 4 any returned answer is
                // wrong, as they have to throw.
                if (pick > 2 || found != (linear ? Conf::kSrgbLinear : Conf::kSrgb)) {
                    ++wrong;
                }
            } catch (const std::invalid_argument& e) {
                // rfind with position 0 matches only at the start, so this asks whether the
                // message begins with that text; what follows it is left open.
                if (pick <= 2 || std::string(e.what()).rfind("Color space not supported\n", 0) != 0) {
                    ++wrong;
                }
            }
            // As 3 and 5 share no factor, each thread meets all five codes in any five rounds:
            // thread 1 takes 1, 4, 2, 0, 3.
            const Conf::ColorSpace& code = codes[static_cast<std::size_t>(round * 3 + t) % codes.size()];
            try {
                const QColorSpace found = Util::FindQTColorSpace(code);
                // A color space that is found must also lead back to the code it was looked up by.
                if (!found.isValid() || Util::FindConfColorSpace(found) != code) {
                    ++wrong;
                }
            } catch (const std::invalid_argument& e) {
                // Codes are compared by value, and those equal to either constant must not throw.
                // The reverse lookup above runs in the same try block, so its exception is judged
                // here as well.
                const bool inTable = code == Conf::kSrgb || code == Conf::kSrgbLinear;
                if (inTable || std::string(e.what()).rfind("Color space not supported\n", 0) != 0) {
                    ++wrong;
                }
            }
        }
    });
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace Hardening
} // namespace Ostrind
