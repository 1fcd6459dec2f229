// The PipeWire capture against a real PipeWire server and a source that sends pictures only on
// change: the fixed rhythm with idle frames, every byte order as the same picture, the crop
// and the region, size changes, the cursor metadata, and the end of the stream.
#include "PipeWireTestBed.h"

#include "base/BgraImage.h"
#include "platform/pipewire/PipeWireStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace spulwerk::test {
namespace {

using namespace std::chrono_literals;
using pipewire::PipeWireStream;

constexpr const char* kEnded = "Der Desktop hat die Bildschirmfreigabe beendet.";

struct Collected {
    FrameStatus status;
    double hostTime;
    BgraImage image; // started and complete frames
};

// Collects what a capture hands on, copying each picture.
class Frames {
public:
    ScreenCapture::FrameHandler frameHandler() {
        return [this](const CaptureFrame& frame) {
            Collected collected{frame.status, frame.hostTime, {}};
            if (!frame.image.isEmpty()) {
                collected.image.reset(frame.image.width, frame.image.height);
                for (int y = 0; y < frame.image.height; ++y)
                    std::memcpy(collected.image.view().row(y), frame.image.row(y),
                                size_t(frame.image.width) * 4);
            }
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(collected));
            changed_.notify_all();
        };
    }
    ScreenCapture::ErrorHandler errorHandler() {
        return [this](const Error& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
            framesAtError_ = frames_.size();
            changed_.notify_all();
        };
    }
    // Waits until `done` holds for the frames (and errors) so far; false after the timeout.
    bool waitUntil(const std::function<bool(const std::vector<Collected>&)>& done,
                   std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(frames_); });
    }
    // The last picture so far.
    bool waitForPicture(const std::function<bool(const BgraImage&)>& matches) {
        return waitUntil([&](const std::vector<Collected>& frames) {
            for (auto it = frames.rbegin(); it != frames.rend(); ++it)
                if (!it->image.isEmpty())
                    return matches(it->image);
            return false;
        });
    }
    bool waitForError() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return !errors_.empty(); });
    }
    std::vector<Collected> take() {
        std::lock_guard lock(mutex_);
        return std::move(frames_);
    }
    std::vector<Error> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    size_t framesAtError() {
        std::lock_guard lock(mutex_);
        return framesAtError_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Collected> frames_;
    std::vector<Error> errors_;
    size_t framesAtError_ = 0;
};

// The counter of a picture from the source (the red of its pixel (1, 1)), -1 for black.
int counterOf(const BgraImage& image) {
    const uint32_t pixel = image.view().pixels(1)[1];
    return pixel & 0xffffff ? int(pixel >> 16 & 0xff) : -1;
}

// Where each pixel of `image` came from: (sourceX, sourceY) of the source's picture `counter`,
// or black when `from` says nothing. Compares colour only (the fourth byte is undefined).
::testing::AssertionResult
showsPicture(const BgraImage& image, int counter,
             const std::function<std::optional<std::pair<int, int>>(int x, int y)>& from) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t got = image.view().pixels(y)[x] & 0xffffff;
            const auto source = from(x, y);
            const uint32_t expected =
                source ? sourcePixel(source->first, source->second, counter) & 0xffffff : 0;
            if (got != expected)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << std::hex << got << ", not " << expected;
        }
    return ::testing::AssertionSuccess();
}

class PipeWireCaptureTest : public ::testing::Test {
protected:
    std::shared_ptr<PipeWireStream> open(uint32_t node, bool cursorMetadata = false) {
        auto stream = PipeWireStream::open({server_.connect(), node, cursorMetadata});
        EXPECT_TRUE(stream.ok()) << (stream.ok() ? "" : stream.error().message);
        return stream.ok() ? stream.value() : nullptr;
    }
    static ScreenCaptureRequest display(double x, double y, double width, double height,
                                        int fps = 30) {
        return ScreenCaptureRequest::displayArea(Rect{x, y, width, height}, fps);
    }

    PipeWireServer server_;
};

TEST_F(PipeWireCaptureTest, PicturesComeAtTheFixedRhythmWithIdleFramesBetweenChanges) {
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    auto capture = stream->captureFactory()(display(0, 0, 64, 48, 50));
    Frames frames;
    auto started = capture->start("pw-test", frames.frameHandler(), frames.errorHandler());
    ASSERT_TRUE(started.ok()) << started.error().message;
    for (int counter = 1; counter <= 4; ++counter) {
        std::this_thread::sleep_for(100ms);
        source.send(counter);
    }
    ASSERT_TRUE(
        frames.waitForPicture([](const BgraImage& image) { return counterOf(image) == 4; }));
    std::this_thread::sleep_for(100ms);
    capture->stop();
    const auto collected = frames.take();
    EXPECT_TRUE(frames.errors().empty());

    ASSERT_GE(collected.size(), 20u);
    EXPECT_EQ(collected[0].status, FrameStatus::started);
    EXPECT_EQ(counterOf(collected[0].image), 0);
    std::vector<int> counters;
    size_t idle = 0;
    size_t onGrid = 0;
    for (size_t i = 1; i < collected.size(); ++i) {
        const Collected& frame = collected[i];
        if (frame.status == FrameStatus::complete) {
            ASSERT_FALSE(frame.image.isEmpty());
            EXPECT_EQ(frame.image.width(), 64);
            // The source may send its first picture again while the stream starts.
            if (counterOf(frame.image) != 0)
                counters.push_back(counterOf(frame.image));
        } else {
            EXPECT_EQ(frame.status, FrameStatus::idle) << "frame " << i;
            EXPECT_TRUE(frame.image.isEmpty());
            ++idle;
        }
        // The rhythm: frame times go forward on a grid of 20 ms; a tick the loop got to late
        // carries its wake-up time instead, which a loaded machine shows now and then.
        const double gap = frame.hostTime - collected[i - 1].hostTime;
        EXPECT_GT(gap, 0) << "frame " << i;
        onGrid += std::abs(gap / 0.02 - std::round(gap / 0.02)) < 0.05 && gap > 0.015;
    }
    // Each change once, in order, and nothing but idle frames between them.
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_GE(idle, collected.size() - 6);
    EXPECT_GE(onGrid, (collected.size() - 1) * 8 / 10);
}

TEST_F(PipeWireCaptureTest, NoPictureIsLeftOutWhileTheRecorderHoldsItsQueueOfPictures) {
    // The recorder's writer holds up to eleven pictures (a queue of ten and the one it
    // converts) when its encoder falls behind for a while; the capture must keep taking the
    // desktop's pictures meanwhile.
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    auto capture = stream->captureFactory()(display(0, 0, 64, 48, 60));
    std::mutex mutex;
    std::deque<std::shared_ptr<const void>> held;
    std::vector<int> counters;
    std::condition_variable changed;
    auto started = capture->start(
        "pw-test",
        [&](const CaptureFrame& frame) {
            if (frame.image.isEmpty())
                return;
            std::lock_guard lock(mutex);
            const uint32_t pixel = frame.image.pixels(1)[1];
            counters.push_back(int(pixel >> 16 & 0xff));
            if (frame.imageOwner) {
                held.push_back(frame.imageOwner);
                if (held.size() > 11)
                    held.pop_front();
            }
            changed.notify_all();
        },
        [](const Error&) {});
    ASSERT_TRUE(started.ok()) << started.error().message;
    for (int counter = 1; counter <= 20; ++counter) {
        source.send(counter);
        std::this_thread::sleep_for(40ms);
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 2s, [&] { return !counters.empty() && counters.back() == 20; });
    }
    capture->stop();
    std::vector<int> changes;
    for (int counter : counters)
        if (counter != 0 && (changes.empty() || changes.back() != counter))
            changes.push_back(counter);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(changes, expected);
}

TEST_F(PipeWireCaptureTest, ABufferWhoseRowsWouldReachPastItsMemoryIsLeftOut) {
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48);
    source.send(1);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    auto capture = stream->captureFactory()(display(0, 0, 64, 48));
    Frames frames;
    ASSERT_TRUE(capture->start("pw-test", frames.frameHandler(), frames.errorHandler()).ok());
    // Rows of 64 pixels (256 bytes) 16 bytes apart at the end of the buffer: the last rows
    // would be read past the end of its memory.
    source.sendWithStride(2, 16);
    source.send(3);
    ASSERT_TRUE(
        frames.waitForPicture([](const BgraImage& image) { return counterOf(image) == 3; }));
    capture->stop();
    // Every picture handed on is one the source sent whole.
    for (const auto& frame : frames.take()) {
        if (frame.image.isEmpty())
            continue;
        EXPECT_NE(counterOf(frame.image), 2);
        EXPECT_TRUE(showsPicture(frame.image, counterOf(frame.image), [](int x, int y) {
            return std::optional<std::pair<int, int>>({x, y});
        }));
    }
}

TEST_F(PipeWireCaptureTest, EveryByteOrderGivesTheSameBgraPicture) {
    for (uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                            SPA_VIDEO_FORMAT_RGBA}) {
        SCOPED_TRACE(format);
        TestVideoSource source(server_, format, 40, 30);
        source.send(7);
        auto stream = open(source.node());
        ASSERT_TRUE(stream);
        auto capture = stream->captureFactory()(display(0, 0, 40, 30));
        Frames frames;
        auto started = capture->start("pw-test", frames.frameHandler(), frames.errorHandler());
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(frames.waitForPicture([](const BgraImage&) { return true; }));
        capture->stop();
        const auto collected = frames.take();
        EXPECT_TRUE(showsPicture(collected[0].image, 7, [](int x, int y) {
            return std::optional<std::pair<int, int>>({x, y});
        }));
    }
}

TEST_F(PipeWireCaptureTest, AWindowShowsTheCropAndARegionIsReadFromTheStream) {
    using Origin = std::optional<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::optional<spa_region> crop;
        ScreenCaptureRequest request;
        std::function<Origin(int, int)> from;
    } cases[] = {
        {"window stream: the crop is the picture", spa_region{{10, 8}, {32, 24}},
         ScreenCaptureRequest::window(1, 40, 30, 30),
         [](int x, int y) {
             return x < 32 && y < 24 ? Origin({10 + x, 8 + y}) : std::nullopt;
         }},
        {"region of the stream", std::nullopt, display(16, 12, 20, 10),
         [](int x, int y) {
             return Origin({16 + x, 12 + y});
         }},
        {"region over the stream's edge", std::nullopt, display(50, 40, 20, 10),
         [](int x, int y) {
             return x < 14 && y < 8 ? Origin({50 + x, 40 + y}) : std::nullopt;
         }},
        {"a region is read in the stream's pixels, crop or not", spa_region{{8, 8}, {40, 30}},
         display(4, 4, 10, 10),
         [](int x, int y) {
             return Origin({4 + x, 4 + y});
         }},
        {"no size asked: the stream's", std::nullopt, display(0, 0, 0, 0),
         [](int x, int y) {
             return Origin({x, y});
         }},
    };
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    int counter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source.send(++counter, c.crop);
        auto capture = stream->captureFactory()(c.request);
        Frames frames;
        auto started = capture->start("pw-test", frames.frameHandler(), frames.errorHandler());
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(frames.waitForPicture([](const BgraImage&) { return true; }));
        capture->stop();
        const auto collected = frames.take();
        const BgraImage& image = collected[0].image;
        const bool window = c.request.kind == ScreenCaptureRequest::Kind::window;
        const int width = window ? c.request.width : int(c.request.area.width);
        const int height = window ? c.request.height : int(c.request.area.height);
        EXPECT_EQ(image.width(), width > 0 ? width : 64);
        EXPECT_EQ(image.height(), height > 0 ? height : 48);
        EXPECT_TRUE(showsPicture(image, counter, c.from));
    }
}

TEST_F(PipeWireCaptureTest, ASizeChangeOfTheStreamKeepsTheFramesSize) {
    using Origin = std::optional<std::pair<int, int>>;
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_RGBx, 64, 48);
    source.send(1);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    auto capture = stream->captureFactory()(ScreenCaptureRequest::window(1, 64, 48, 30));
    Frames frames;
    auto started = capture->start("pw-test", frames.frameHandler(), frames.errorHandler());
    ASSERT_TRUE(started.ok()) << started.error().message;

    // Smaller: the picture at the top-left, black beside and below it.
    source.resize(32, 24);
    source.send(2);
    auto isSmall = [](const BgraImage& image) {
        return (image.view().pixels(30)[40] & 0xffffff) == 0 && counterOf(image) == 2;
    };
    ASSERT_TRUE(frames.waitForPicture(isSmall));
    // Larger: cut off at the frame's size.
    source.resize(80, 60);
    source.send(3);
    ASSERT_TRUE(frames.waitForPicture([](const BgraImage& image) {
        return counterOf(image) == 3 && (image.view().pixels(47)[63] & 0xffffff) != 0;
    }));
    capture->stop();
    EXPECT_TRUE(frames.errors().empty());
    BgraImage small, large;
    for (auto& frame : frames.take()) {
        if (frame.image.isEmpty())
            continue;
        EXPECT_EQ(frame.image.width(), 64);
        EXPECT_EQ(frame.image.height(), 48);
        if (counterOf(frame.image) == 2 && isSmall(frame.image))
            small = std::move(frame.image);
        else if (counterOf(frame.image) == 3)
            large = std::move(frame.image);
    }
    EXPECT_TRUE(showsPicture(small, 2, [](int x, int y) {
        return x < 32 && y < 24 ? Origin({x, y}) : std::nullopt;
    }));
    EXPECT_TRUE(showsPicture(large, 3, [](int x, int y) { return Origin({x, y}); }));
}

TEST_F(PipeWireCaptureTest, TheCursorMetadataGivesMovesAndTheCursorsPicture) {
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48, true);
    source.send(1);
    auto stream = open(source.node(), true);
    ASSERT_TRUE(stream);
    auto cursor = stream->cursor();
    auto input = stream->pointerInput();
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(input);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PointerInputEvent> moves;
    auto inputStarted = input->start(
        "pw-pointer",
        [&](const PointerInputEvent& event) {
            std::lock_guard lock(mutex);
            moves.push_back(event);
            changed.notify_all();
        },
        [](const Error&) {});
    ASSERT_TRUE(inputStarted.ok());
    auto capture = stream->captureFactory()(display(0, 0, 64, 48));
    Frames frames;
    auto started = capture->start("pw-test", frames.frameHandler(), frames.errorHandler());
    ASSERT_TRUE(started.ok()) << started.error().message;

    // Half-transparent red, premultiplied as the desktops send it (R, G, B, A bytes).
    source.send(2, std::nullopt, SourceCursor{10, 20, 2, 3, 16, 16, 0x80000080});
    source.sendCursorOnly({30, 40, 2, 3, 0, 0, 0});
    source.sendCursorOnly({30, 40, 2, 3, 0, 0, 0}); // no move: the position stayed
    source.sendCursorOnly({31, 40, 5, 5, 8, 8, 0x00ff00ff});
    auto waitForMoves = [&](size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return moves.size() >= count; });
    };
    ASSERT_TRUE(waitForMoves(3));
    ASSERT_TRUE(
        frames.waitForPicture([](const BgraImage& image) { return counterOf(image) == 2; }));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(moves.size(), 3u);
        EXPECT_EQ(moves[0].position, (Point{10, 20}));
        EXPECT_EQ(moves[1].position, (Point{30, 40}));
        EXPECT_EQ(moves[2].position, (Point{31, 40}));
        for (const auto& move : moves)
            EXPECT_EQ(move.kind, PointerInputEvent::Kind::move);
        EXPECT_LE(moves[0].hostTime, moves[1].hostTime);
    }
    EXPECT_EQ(cursor->pointerPosition(), (Point{31, 40}));
    auto picture = cursor->currentCursor();
    ASSERT_TRUE(picture.ok());
    ASSERT_TRUE(picture.value().has_value());
    EXPECT_EQ(picture.value()->image.width(), 8);
    EXPECT_EQ(picture.value()->hotspotX, 5);
    EXPECT_EQ(picture.value()->image.view().pixels(4)[4], 0xff00ff00u); // opaque green
    // The buffers with only cursor metadata brought no picture of their own.
    const auto collected = frames.take();
    auto second = std::find_if(collected.begin(), collected.end(), [](const Collected& frame) {
        return !frame.image.isEmpty() && counterOf(frame.image) == 2;
    });
    ASSERT_NE(second, collected.end());
    EXPECT_TRUE(std::all_of(second + 1, collected.end(),
                            [](const Collected& frame) { return frame.image.isEmpty(); }));

    capture->stop();
    input->stop();
}

TEST_F(PipeWireCaptureTest, TheCursorPictureIsPremultipliedBgraWithANewSerialEachTime) {
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48, true);
    source.send(1);
    auto stream = open(source.node(), true);
    ASSERT_TRUE(stream);
    auto cursor = stream->cursor();
    auto capture = stream->captureFactory()(display(0, 0, 64, 48));
    Frames frames;
    ASSERT_TRUE(capture->start("pw-test", frames.frameHandler(), frames.errorHandler()).ok());
    EXPECT_FALSE(cursor->currentCursor().value().has_value()); // none sent yet

    auto pictureWhen = [&](const std::function<bool(const CursorPicture&)>& ready) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            auto picture = cursor->currentCursor();
            if (picture.ok() && picture.value() && ready(*picture.value()))
                return std::move(picture).value();
        }
        return std::optional<CursorPicture>{};
    };
    // R, G, B, A = 0x80, 0, 0, 0x80: half-transparent red.
    source.sendCursorOnly({10, 10, 2, 3, 16, 16, 0x80000080});
    auto first = pictureWhen([](const CursorPicture& p) { return p.image.width() == 16; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.view().pixels(0)[0], 0x80800000u);
    EXPECT_EQ(first->hotspotX, 2);
    EXPECT_EQ(first->hotspotY, 3);
    // The same picture sent again is another picture as far as the desktop says.
    source.sendCursorOnly({12, 10, 2, 3, 16, 16, 0x80000080});
    auto again = pictureWhen([&](const CursorPicture& p) { return p.serial != first->serial; });
    ASSERT_TRUE(again);
    // Colour above its alpha is no premultiplied pixel: clamped.
    source.sendCursorOnly({12, 10, 0, 0, 4, 4, 0xff804040});
    auto clamped = pictureWhen([](const CursorPicture& p) { return p.image.width() == 4; });
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->image.view().pixels(1)[1], 0x40404040u);
    // A fully transparent picture: no cursor shown.
    source.sendCursorOnly({12, 10, 0, 0, 4, 4, 0x00000000});
    ASSERT_TRUE(frames.waitUntil(
        [&](const auto&) { return !cursor->currentCursor().value().has_value(); }));
    capture->stop();
}

TEST_F(PipeWireCaptureTest, TheSourcesEndEndsTheCaptureOnceAndNoFrameFollows) {
    TestVideoSource source(server_, SPA_VIDEO_FORMAT_BGRx, 64, 48);
    source.send(1);
    auto stream = open(source.node());
    ASSERT_TRUE(stream);
    auto capture = stream->captureFactory()(display(0, 0, 64, 48));
    Frames frames;
    ASSERT_TRUE(capture->start("pw-test", frames.frameHandler(), frames.errorHandler()).ok());
    ASSERT_TRUE(frames.waitUntil([](const auto& collected) { return collected.size() >= 3; }));
    source.vanish();
    ASSERT_TRUE(frames.waitForError());
    std::this_thread::sleep_for(200ms);
    const auto errors = frames.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, kEnded);
    EXPECT_EQ(frames.count(), frames.framesAtError());
    capture->stop();
    EXPECT_EQ(frames.errors().size(), 1u);

    // A new capture of the ended stream fails at once, with the same words.
    auto again = stream->captureFactory()(display(0, 0, 64, 48));
    auto started = again->start("pw-test", frames.frameHandler(), frames.errorHandler());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, kEnded);
}

} // namespace
} // namespace spulwerk::test
