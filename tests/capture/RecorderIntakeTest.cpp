// The screen recorder with scripted captures: which frames are written, skipped or dropped,
// where time zero lies, what stop reports and what capture.json holds, without a display.
#include "RecorderTestSupport.h"

#include "base/NumberFormat.h"
#include "capture/ScreenIntake.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/RecordingRecovery.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "support/FakeAudioSource.h"
#include "support/FakeCamera.h"
#include "support/FakeStreamFeed.h"

#include <gmock/gmock.h>

#include <QThread>

namespace spulwerk::test {
namespace {

using ::testing::HasSubstr;

// The test's end of a scripted screen capture, and the request the recorder made.
class FakeScreenFeed
    : public FakeStreamFeed<ScreenCapture::FrameHandler, ScreenCapture::ErrorHandler> {
public:
    bool deliver(const CaptureFrame& frame) {
        return deliverToStream([&](const ScreenCapture::FrameHandler& onFrame) {
            onFrame(frame);
            return true;
        });
    }
    std::optional<ScreenCaptureRequest> request;
};

class FakeScreenCapture final : public ScreenCapture {
public:
    explicit FakeScreenCapture(std::shared_ptr<FakeScreenFeed> feed) : feed_(std::move(feed)) {}
    ~FakeScreenCapture() override { stop(); }
    Result<void> start(const std::string& threadName, FrameHandler onFrame,
                       ErrorHandler onError) override {
        return feed_->attach(threadName, std::move(onFrame), std::move(onError));
    }
    void stop() override { feed_->detach(); }

private:
    std::shared_ptr<FakeScreenFeed> feed_;
};

class FixedWindows final : public WindowList {
public:
    Result<std::vector<WindowInfo>> list() override { return windows; }
    std::optional<Rect> frame(uint32_t windowID) override {
        for (const WindowInfo& window : windows)
            if (window.windowID == windowID)
                return window.frame;
        return std::nullopt;
    }
    std::vector<WindowInfo> windows;
};

AudioSourceInfo source(std::string name, bool isMonitor, int channels) {
    AudioSourceInfo info;
    info.name = std::move(name);
    info.description = info.name;
    info.isMonitor = isMonitor;
    info.channels = channels;
    return info;
}

DisplayInfo display(Rect bounds, uint32_t id = 7) {
    DisplayInfo info;
    info.id = id;
    info.bounds = bounds;
    info.primary = true;
    return info;
}

class RecorderIntakeTest : public RecorderTestBase {
protected:
    Recorder::Platform platform(bool withAudio = false) {
        Recorder::Platform p;
        p.screenCapture = [this](const ScreenCaptureRequest& request) {
            screen->request = request;
            return std::make_unique<FakeScreenCapture>(screen);
        };
        p.windows = windows;
        if (withAudio)
            p.audio = sounds;
        return p;
    }

    // 30 fps without sound, by default of a 320 x 240 display.
    Recorder::Options
    options(Recorder::Source source = Recorder::Source::forDisplay(display({0, 0, 320, 240}))) {
        Recorder::Options o;
        o.source = std::move(source);
        o.fps = 30;
        o.systemAudio = false;
        o.microphone = false;
        return o;
    }

    // A picture frame of the capture's size in one colour.
    CaptureFrame picture(double hostTime, uint32_t bgra = 0xFF3060A0) {
        const ScreenCaptureRequest& request = *screen->request;
        int width = request.kind == ScreenCaptureRequest::Kind::window ? request.width
                                                                       : int(request.area.width);
        int height = request.kind == ScreenCaptureRequest::Kind::window ? request.height
                                                                        : int(request.area.height);
        image = solid(width, height, bgra);
        return CaptureFrame{FrameStatus::complete, image.view(), hostTime, {}};
    }

    static CaptureFrame idle(double hostTime) {
        return CaptureFrame{FrameStatus::idle, {}, hostTime, {}};
    }

    int framesInMovie() {
        auto reader = VideoReader::open(folder() / "source.mov");
        if (!reader)
            return -1;
        int frames = 0;
        while (reader.value()->copyNextFrame())
            ++frames;
        return frames;
    }

    std::shared_ptr<FakeScreenFeed> screen = std::make_shared<FakeScreenFeed>();
    std::shared_ptr<FixedWindows> windows = std::make_shared<FixedWindows>();
    std::shared_ptr<FakeAudioSources> sounds = std::make_shared<FakeAudioSources>();
    BgraImage image;
};

TEST_F(RecorderIntakeTest, FramesAreWrittenOrSkippedAndCaptureJsonTellsTheCounts) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    EXPECT_EQ(screen->lastThreadName(), "spulwerk.capture.video");
    EXPECT_EQ(recorder.snapshot(), Recorder::Stats{});

    double t0 = hostClockSeconds();
    ASSERT_TRUE(screen->deliver(idle(t0 - 0.1))); // idle frames never open the session
    ASSERT_TRUE(screen->deliver(picture(t0)));
    for (int i = 1; i <= 5; ++i)
        screen->deliver(i % 2 ? idle(t0 + i / 30.0) : picture(t0 + i / 30.0, 0xFF000000u + i));
    // The live duration is host clock now minus time zero, not the last frame's time.
    const double before = hostClockSeconds();
    Recorder::Stats live = recorder.snapshot();
    const double after = hostClockSeconds();
    EXPECT_EQ(live.framesWritten, 3);
    EXPECT_EQ(live.framesSkippedIdle, 4);
    EXPECT_GE(live.duration, before - t0);
    EXPECT_LE(live.duration, after - t0);

    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << (result ? result->error().message : "no completion");
    EXPECT_EQ(completions, 1);
    const Recorder::Stats& stats = result->value();
    EXPECT_EQ(stats.framesWritten, 3);
    EXPECT_EQ(stats.framesSkippedIdle, 4);
    EXPECT_EQ(stats.framesDropped, 0);

    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_DOUBLE_EQ(info.t0HostClock, t0);
    EXPECT_GE(info.t0MediaTime, t0);
    EXPECT_EQ(info.framesWritten, 3);
    EXPECT_EQ(info.framesSkippedIdle, 4);
    EXPECT_EQ(info.framesDroppedBackpressure, 0);
    EXPECT_EQ(info.fps, 30);
    EXPECT_NEAR(info.duration, stats.duration, 1e-9);
    EXPECT_GT(info.duration, 0);
    EXPECT_FALSE(info.webcamFile);
    EXPECT_FALSE(info.webcamOffset);
    EXPECT_EQ(framesInMovie(), 3);
    EXPECT_TRUE(std::filesystem::exists(folder() / "pointer.json"));
    EXPECT_THAT(logText(), HasSubstr("[Capture] Writer bereit: "));
    EXPECT_THAT(logText(), HasSubstr("[Capture] gestartet: 320×240 @ 30 fps, Ton=false "
                                     "Mikro=false, Skalierung=1.0"));
    EXPECT_THAT(logText(), HasSubstr("[Capture] fertig: "));
}

// A cursor that is hidden at every poll, counting the polls; the pointer is at (10, 20).
class HiddenCursor final : public CursorSource {
public:
    Result<std::optional<CursorPicture>> currentCursor() override {
        ++polls;
        return std::optional<CursorPicture>();
    }
    std::optional<Point> pointerPosition() override { return Point{10, 20}; }
    std::atomic<int> polls{0};
};

// Pointer input the test feeds by hand.
class FedInput final : public PointerInput {
public:
    explicit FedInput(std::shared_ptr<EventHandler> handler) : handler_(std::move(handler)) {}
    Result<void> start(const std::string&, EventHandler onEvent, ErrorHandler) override {
        *handler_ = std::move(onEvent);
        return {};
    }
    void stop() override { *handler_ = nullptr; }

private:
    std::shared_ptr<EventHandler> handler_;
};

TEST_F(RecorderIntakeTest, CaptureJsonCountsTheWrittenPointerEventsAndTheHiddenCursorPolls) {
    auto cursor = std::make_shared<HiddenCursor>();
    auto feed = std::make_shared<PointerInput::EventHandler>();
    Recorder::Platform p = platform();
    p.cursor = cursor;
    p.pointerInput = std::make_unique<FedInput>(feed);
    Recorder recorder(options(), folder(), std::move(p));
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(*feed);
    const double t0 = hostClockSeconds();
    screen->deliver(picture(t0));
    for (int i = 1; i <= 4; ++i) {
        PointerInputEvent move;
        move.hostTime = t0 + i * 0.01;
        move.position = {double(10 + i), 20};
        (*feed)(move);
    }
    // A press in the last second before the last event is left out of pointer.json.
    PointerInputEvent press;
    press.hostTime = t0 + 0.03;
    press.position = {12, 20};
    press.kind = PointerInputEvent::Kind::down;
    press.button = PointerInputEvent::Button::left;
    (*feed)(press);
    // A few cursor polls, however late a busy machine runs the main loop's timer.
    for (double end = hostClockSeconds() + 20; cursor->polls < 2 && hostClockSeconds() < end;)
        spin(0.01);
    screen->deliver(picture(t0 + 0.1, 0xFF102030));

    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << (result ? result->error().message : "no completion");
    const CaptureInfo info = CaptureInfo::load(folder());
    const PointerTrack track = PointerTrack::load(folder());
    // The starting position and the four moves; the raw count also has the press.
    EXPECT_EQ(track.events.size(), 5u);
    EXPECT_EQ(info.pointerEvents, 5);
    EXPECT_EQ(result->value().pointerEvents, 5);
    EXPECT_GE(cursor->polls, 2);
    EXPECT_EQ(info.cursorPollsWithoutCursor, cursor->polls);
}

TEST_F(RecorderIntakeTest, OnlyIdleOrBlankFramesEndWithTheNoFrameFailureAndNoMetadata) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    double now = hostClockSeconds();
    // A capture that never delivers a picture: idle ticks, and blank or suspended frames (a
    // stream whose desktop shows nothing), are no recording, however long they go on.
    for (FrameStatus status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::idle,
                               FrameStatus::suspended, FrameStatus::blank})
        screen->deliver(CaptureFrame{status, {}, now += 1 / 30.0, {}});
    EXPECT_EQ(recorder.snapshot().framesSkippedIdle, 5);
    EXPECT_EQ(recorder.snapshot().duration, 0);

    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message, Recorder::noFrameMessage);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(std::filesystem::exists(folder() / "capture.json"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "pointer.json"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "source.mov")); // the writer was cancelled
}

TEST_F(RecorderIntakeTest, StopTwiceReportsNoRecordingOnceAndTheFirstCompletionStillArrives) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    screen->deliver(picture(hostClockSeconds()));

    std::vector<std::string> second;
    std::optional<Result<Recorder::Stats>> first;
    recorder.stop([&](Result<Recorder::Stats> r) { first = std::move(r); });
    recorder.stop(
        [&](Result<Recorder::Stats> r) { second.push_back(r ? "ok" : r.error().message); });
    // The second report comes at once, on the caller's thread.
    EXPECT_EQ(second, std::vector<std::string>{Recorder::noRecordingMessage});
    double end = hostClockSeconds() + 30;
    while (!first && hostClockSeconds() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(second.size(), 1u);
}

TEST_F(RecorderIntakeTest, StopBeforeStartReportsNoRecording) {
    Recorder recorder(options(), folder(), platform());
    std::optional<std::string> message;
    recorder.stop([&](Result<Recorder::Stats> r) { message = r ? "ok" : r.error().message; });
    EXPECT_EQ(message, Recorder::noRecordingMessage);
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(RecorderIntakeTest, AFolderThatCannotBeMadeIsSaidInGerman) {
    scratch.write("file", "a file where the folder's parent would be");
    Recorder recorder(options(), scratch.path() / "file" / "take", platform());
    Result<void> started = recorder.start();
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error().message, HasSubstr("kann nicht angelegt werden (Ein Teil des "
                                                   "Pfades ist kein Ordner)"));
}

TEST_F(RecorderIntakeTest, AStartThatFailsInTheCaptureStillEndsWithTheNoFrameFailure) {
    screen->failNextStart(Error{"Die Bildschirmaufnahme ist nicht erlaubt."});
    Recorder recorder(options(), folder(), platform());
    Result<void> started = recorder.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Die Bildschirmaufnahme ist nicht erlaubt.");
    // Nothing it made is left: no source.mov, no metadata, not the folder it created.
    EXPECT_FALSE(std::filesystem::exists(folder()));
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message, Recorder::noFrameMessage);
}

// The movie's tracks all start at zero, so time zero must be the first picture: sound heard
// before it is left out, and the sound track then starts with the picture.
TEST_F(RecorderIntakeTest, SoundBeforeTheFirstPictureWaitsForIt) {
    auto system = sounds->setSystemAudio(source("monitor", true, 2));
    Recorder::Options o = options();
    o.systemAudio = true;
    Recorder recorder(o, folder(), platform(true));
    ASSERT_TRUE(recorder.start());
    EXPECT_EQ(system->lastThreadName(), "spulwerk.capture.systemaudio");

    double first = hostClockSeconds();
    std::vector<float> silence(480 * 2, 0.0f), loud(480 * 2, 0.5f);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(system->deliver(silence, first + i * 0.01));
    EXPECT_EQ(recorder.snapshot().duration, 0); // no session yet
    double t0 = first + 0.1;
    screen->deliver(picture(t0));
    for (int i = 10; i < 20; ++i)
        system->deliver(loud, first + i * 0.01);
    for (int i = 20; i < 40; ++i)
        system->deliver(silence, first + i * 0.01);
    screen->deliver(picture(t0 + 0.3, 0xFF102030));

    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_DOUBLE_EQ(info.t0HostClock, t0);
    EXPECT_TRUE(info.systemAudio);
    auto movie = MovieAsset::open(folder() / "source.mov");
    ASSERT_TRUE(movie);
    auto audio = movie.value().tracks(TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].channels, 2);
    // The loud part was captured from t0 on: it opens the track (AAC blurs the first
    // milliseconds).
    auto pcm = AudioPcmReader::open(folder() / "source.mov", audio[0].streamIndex);
    ASSERT_TRUE(pcm);
    std::vector<float> start(2 * 4800);
    ASSERT_EQ(pcm.value()->read(start.data(), 4800), 4800);
    int onset = -1;
    for (int i = 0; i < 4800 && onset < 0; ++i)
        if (std::abs(start[size_t(2 * i)]) > 0.25f)
            onset = i;
    EXPECT_GE(onset, 0);
    EXPECT_LT(onset, 48000 * 0.03);
}

TEST_F(RecorderIntakeTest, FramesTheWriterIsNotReadyForAreDroppedAndCounted) {
    Recorder::Options o = options(Recorder::Source::forDisplay(display({0, 0, 1920, 1080})));
    o.fps = 60;
    Recorder recorder(o, folder(), platform());
    ASSERT_TRUE(recorder.start());
    // A burst far faster than real time: the encoder cannot keep up, the intake never waits.
    // The pictures are made beforehand, so that even a slow (instrumented) build delivers
    // faster than the encoder takes them; an intake that waited would never drop one.
    std::vector<BgraImage> pictures;
    for (uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0xFF3060A0u, 0xFFA06030u})
        pictures.push_back(solid(1920, 1080, colour));
    double t0 = hostClockSeconds();
    int delivered = 0;
    while (delivered < 150 || (recorder.snapshot().framesDropped == 0 && delivered < 3000)) {
        const BgraImage& next = pictures[size_t(delivered) % pictures.size()];
        screen->deliver(
            CaptureFrame{FrameStatus::complete, next.view(), t0 + delivered / 1000.0, {}});
        ++delivered;
    }
    Recorder::Stats live = recorder.snapshot();
    EXPECT_GT(live.framesDropped, 0);
    EXPECT_EQ(live.framesWritten + live.framesDropped, delivered);

    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    EXPECT_EQ(CaptureInfo::load(folder()).framesDroppedBackpressure, live.framesDropped);
    EXPECT_EQ(framesInMovie(), live.framesWritten);
    // Each run of dropped frames is in the log with its host times.
    EXPECT_THAT(logText(), HasSubstr(" verworfen (Warteschlange des Kodierers voll) bei "));
}

// A gap in a movie of a changing screen is traced through the log: a short pause of a screen
// that changed at every frame is listed with its host times; a screen that stays still
// longer, at the end, or that changed only now and then (a slower video) is just quiet.
TEST_F(RecorderIntakeTest, ShortPausesOfAChangingScreenAreLoggedWithTheirTimes) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    const double t0 = hostClockSeconds();
    int n = 0;
    auto next = [&] {
        return t0 + n++ / 30.0;
    };
    // Paced so that the writer's queue never fills, even on a busy machine: a dropped frame
    // would break the run of changing pictures the log is about.
    auto pictures = [&](int count) {
        for (int i = 0; i < count; ++i) {
            screen->deliver(picture(next(), 0xFF000000u + uint32_t(n)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    auto idles = [&](int count) {
        for (int i = 0; i < count; ++i)
            screen->deliver(idle(next()));
    };
    ASSERT_TRUE(screen->deliver(idle(t0 - 1)));
    pictures(10);
    const double pauseStart = t0 + n / 30.0;
    idles(2);
    const double pauseEnd = t0 + (n - 1) / 30.0;
    pictures(10);
    idles(5); // still for longer
    pictures(3);
    idles(1); // after too few pictures
    pictures(12);
    idles(1); // at the end
    EXPECT_EQ(recorder.snapshot().framesDropped, 0);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("[Capture] 2 Bilder ohne Änderung des Bildschirms bei " +
                               fixedDecimal(pauseStart, 4) + "–" + fixedDecimal(pauseEnd, 4) +
                               " s (Host-Uhr)"));
    size_t first = log.find("ohne Änderung des Bildschirms");
    EXPECT_EQ(log.find("ohne Änderung des Bildschirms", first + 1), std::string::npos) << log;
}

// A capture that hands its pictures on with an owner: the writer reads them later, on its
// own thread, and must hold them until then and let go of every one by the end.
TEST_F(RecorderIntakeTest, PicturesHandedOnWithAnOwnerAreEncodedFromThereAndReleased) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    const uint32_t colours[] = {0xFFD02020u, 0xFF20C040u, 0xFF2040E0u, 0xFFE0D020u};
    std::vector<std::weak_ptr<const void>> owners;
    double t0 = hostClockSeconds();
    for (size_t i = 0; i < std::size(colours); ++i) {
        // Only the frame holds the picture: the test keeps nothing of it.
        auto picture = std::make_shared<BgraImage>(solid(320, 240, colours[i]));
        CaptureFrame frame{FrameStatus::complete, picture->view(), t0 + double(i) / 30, picture};
        owners.push_back(frame.imageOwner);
        picture.reset();
        ASSERT_TRUE(screen->deliver(frame));
    }
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << (result ? result->error().message : "no completion");
    EXPECT_EQ(result->value().framesWritten, 4);
    for (const auto& owner : owners)
        EXPECT_TRUE(owner.expired());

    auto reader = VideoReader::open(folder() / "source.mov");
    ASSERT_TRUE(reader.ok());
    for (uint32_t colour : colours) {
        auto frame = reader.value()->copyNextFrame();
        ASSERT_TRUE(frame && frame->image);
        // Within the shift of the movie's 4:2:0 colours.
        const uint32_t got = frame->image->view().pixels(120)[160];
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((colour >> shift) & 0xFF), 12)
                << std::hex << got << " for " << colour;
    }
}

TEST_F(RecorderIntakeTest, APresentationTimeBeyondTheClockBecomesTheEnd) {
    Recorder recorder(options(), folder(), platform());
    ASSERT_TRUE(recorder.start());
    double t0 = hostClockSeconds();
    screen->deliver(picture(t0));
    screen->deliver(picture(t0 + 30, 0xFF204060));
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result);
    EXPECT_DOUBLE_EQ(result->value().duration, 30);
}

TEST_F(RecorderIntakeTest, ACaptureEndingByItselfReachesOnStreamErrorOnTheMainThread) {
    Recorder recorder(options(), folder(), platform());
    std::vector<std::string> errors;
    bool onMain = false;
    recorder.onStreamError = [&](const Error& error) {
        errors.push_back(error.message);
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    ASSERT_TRUE(recorder.start());
    screen->deliver(picture(hostClockSeconds()));
    std::thread captureThread([this] { screen->fail(Error{"Das Fenster wurde geschlossen."}); });
    captureThread.join();
    for (double end = hostClockSeconds() + 20; errors.empty() && hostClockSeconds() < end;)
        spin(0.01);
    spin(0.05); // a second report would show now
    EXPECT_EQ(errors, std::vector<std::string>{"Das Fenster wurde geschlossen."});
    EXPECT_TRUE(onMain);
    EXPECT_THAT(logText(),
                HasSubstr("[Capture] Stream abgebrochen: Das Fenster wurde geschlossen."));
    // The recorder did not stop itself: the owner still finishes it.
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result);
}

// How the source decides the picture's size and capture.json's geometry fields.
struct GeometrySource {
    const char* name;
    Recorder::Source::Kind kind;
    Rect displayBounds;
    Rect area;                      // the region, or the window's frame
    std::string application, title; // window only
};
struct GeometryExpected {
    int pixelWidth, pixelHeight;
    Rect display; // displayX..displayHeight
    Rect content;
    uint32_t displayID;
    std::optional<std::string> title;
    const char* sourceKind;
};
struct GeometryCase {
    GeometrySource source;
    GeometryExpected expected;
    friend void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.source.name; }
};

class RecorderGeometryTest : public RecorderIntakeTest,
                             public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(RecorderGeometryTest, SourceDecidesSizeAndCaptureJson) {
    const GeometrySource& c = GetParam().source;
    const GeometryExpected& expected = GetParam().expected;
    DisplayInfo shown = display(c.displayBounds, 9);
    Recorder::Source source;
    if (c.kind == Recorder::Source::Kind::display) {
        source = Recorder::Source::forDisplay(shown);
    } else if (c.kind == Recorder::Source::Kind::region) {
        source = Recorder::Source::forRegion(shown, c.area);
    } else {
        WindowInfo window;
        window.windowID = 42;
        window.applicationName = c.application;
        if (!c.title.empty())
            window.title = c.title;
        window.frame = Rect{0, 0, 10, 10}; // stale: the window list's frame now counts
        windows->windows.push_back(window);
        windows->windows.back().frame = c.area;
        source = Recorder::Source::forWindow(window, shown);
    }
    Recorder recorder(options(source), folder(), platform());
    ASSERT_TRUE(recorder.start());
    if (c.kind == Recorder::Source::Kind::window) {
        EXPECT_EQ(screen->request->kind, ScreenCaptureRequest::Kind::window);
        EXPECT_EQ(screen->request->windowID, 42u);
    } else {
        Rect area = c.kind == Recorder::Source::Kind::region
                        ? Rect{c.displayBounds.x + c.area.x, c.displayBounds.y + c.area.y,
                               c.area.width, c.area.height}
                        : c.displayBounds;
        EXPECT_EQ(screen->request->area, area);
    }
    screen->deliver(picture(hostClockSeconds()));
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;

    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_EQ(info.pixelWidth, expected.pixelWidth);
    EXPECT_EQ(info.pixelHeight, expected.pixelHeight);
    EXPECT_EQ((Rect{info.displayX, info.displayY, info.displayWidth, info.displayHeight}),
              expected.display);
    EXPECT_EQ((Rect{info.contentX, info.contentY, info.contentWidth, info.contentHeight}),
              expected.content);
    EXPECT_EQ(info.displayID, expected.displayID);
    EXPECT_EQ(info.windowTitle, expected.title);
    EXPECT_EQ(info.sourceKind, expected.sourceKind);
    EXPECT_EQ(info.pointPixelScale, 1.0);
    auto reader = VideoReader::open(folder() / "source.mov");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader.value()->width(), expected.pixelWidth);
    EXPECT_EQ(reader.value()->height(), expected.pixelHeight);
    PointerTrack track = PointerTrack::load(folder());
    EXPECT_EQ(track.windowFrames.has_value(), c.kind == Recorder::Source::Kind::window);
}

using Kind = Recorder::Source::Kind;
const GeometryCase geometryCases[] = {
    {{"display", Kind::display, {0, 0, 320, 240}, {}, "", ""},
     {320, 240, {0, 0, 320, 240}, {0, 0, 320, 240}, 9, std::nullopt, "display"}},
    {{"oddDisplay", Kind::display, {320, 0, 321, 241}, {}, "", ""},
     {320, 240, {320, 0, 321, 241}, {0, 0, 321, 241}, 9, std::nullopt, "display"}},
    {{"region", Kind::region, {320, 0, 640, 480}, {40, 30, 201, 101}, "", ""},
     {200, 100, {320, 0, 640, 480}, {40, 30, 201, 101}, 9, std::nullopt, "region"}},
    {{"window", Kind::window, {0, 0, 640, 480}, {50, 60, 300, 200}, "Editor", "notes.txt"},
     {300, 200, {50, 60, 300, 200}, {0, 0, 300, 200}, 0, "Editor \u2013 notes.txt", "window"}},
    {{"windowWithoutTitle", Kind::window, {0, 0, 640, 480}, {5, 5, 251, 151}, "Editor", ""},
     {250, 150, {5, 5, 251, 151}, {0, 0, 251, 151}, 0, "Editor", "window"}},
    {{"windowWithoutNames", Kind::window, {0, 0, 640, 480}, {5, 5, 300, 200}, "", ""},
     {300, 200, {5, 5, 300, 200}, {0, 0, 300, 200}, 0, "", "window"}},
};
INSTANTIATE_TEST_SUITE_P(Sources, RecorderGeometryTest, ::testing::ValuesIn(geometryCases),
                         [](const auto& param) { return std::string(param.param.source.name); });

TEST_F(RecorderIntakeTest, AWebcamThatCannotStartLeavesARecordingWithoutWebcamFields) {
    Recorder::Options o = options();
    o.webcam = true;
    Recorder::Platform p = platform();
    p.cameras = std::make_shared<FakeCameraDevices>(); // no camera at all
    Recorder recorder(o, folder(), std::move(p));
    ASSERT_TRUE(recorder.start());
    EXPECT_EQ(recorder.webcamPreviewLayer(), nullptr);
    screen->deliver(picture(hostClockSeconds()));
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result);
    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_FALSE(info.webcamFile);
    EXPECT_FALSE(info.webcamOffset);
    EXPECT_THAT(logText(), HasSubstr("[Webcam] Start fehlgeschlagen: "));
}

TEST_F(RecorderIntakeTest, AWebcamStartingLaterGetsAPositiveOffset) {
    auto cameras = std::make_shared<FakeCameraDevices>();
    auto camera = cameras->add(CameraDeviceInfo{"/dev/video0", "Cam", "usb-1", "", 0},
                               FakeCameraSize{1280, 720}, {{1280, 720}});
    Recorder::Options o = options();
    o.webcam = true;
    Recorder::Platform p = platform();
    p.cameras = cameras;
    Recorder recorder(o, folder(), std::move(p));
    ASSERT_TRUE(recorder.start());
    EXPECT_NE(recorder.webcamPreviewLayer(), nullptr);
    double t0 = hostClockSeconds();
    screen->deliver(picture(t0));
    BgraImage webcamFrame = solid(1280, 720, 0xFF808080u);
    ASSERT_TRUE(camera->deliver(webcamFrame.view(), t0 + 0.4));
    camera->deliver(webcamFrame.view(), t0 + 0.45);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_EQ(info.webcamFile, "webcam.mov");
    ASSERT_TRUE(info.webcamOffset);
    EXPECT_NEAR(*info.webcamOffset, 0.4, 1e-9);
}

// The writer's numbers for the sizes a recording meets.
TEST(ScreenIntakeSettings, BitRatesAndAudioFormats) {
    struct Case {
        int width, height, fps;
        int64_t bitRate;
    };
    for (Case c : {Case{1920, 1080, 30, 4976640}, Case{2940, 1912, 60, 26982144},
                   Case{1366, 768, 60, 5035622}})
        EXPECT_EQ(ScreenIntake::averageBitRate(c.width, c.height, c.fps), c.bitRate)
            << c.width << "x" << c.height;
    EXPECT_EQ(ScreenIntake::audioSettings(1).bitRate, 128000);
    EXPECT_EQ(ScreenIntake::audioSettings(1).channels, 1);
    EXPECT_EQ(ScreenIntake::audioSettings(0).channels, 1);
    EXPECT_EQ(ScreenIntake::audioSettings(2).bitRate, 192000);
    EXPECT_EQ(ScreenIntake::audioSettings(6).channels, 6);
    EXPECT_EQ(ScreenIntake::audioSettings(2).sampleRate, 48000);
}

TEST_F(RecorderIntakeTest, TheMicrophoneTrackHasTheMicrophonesChannels) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::filesystem::remove_all(folder());
        auto mic = sounds->setMicrophone(source("mic" + std::to_string(channels), false, channels));
        Recorder::Options o = options();
        o.microphone = true;
        Recorder recorder(o, folder(), platform(true));
        ASSERT_TRUE(recorder.start());
        double t0 = hostClockSeconds();
        screen->deliver(picture(t0));
        std::vector<float> tenMs(size_t(480 * channels), 0.1f);
        for (int i = 0; i < 20; ++i)
            mic->deliver(tenMs, t0 + i * 0.01);
        screen->deliver(picture(t0 + 0.2, 0xFF405060));
        auto result = stopAndWait(recorder);
        ASSERT_TRUE(result && *result) << result->error().message;
        auto movie = MovieAsset::open(folder() / "source.mov");
        ASSERT_TRUE(movie);
        auto audio = movie.value().tracks(TrackType::audio);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0].channels, channels);
        EXPECT_TRUE(CaptureInfo::load(folder()).microphone);
    }
}

// A recorder that goes without being stopped (as far as the folder can tell, a killed
// process) leaves capture.json from its start and the journal. The folder is completed from
// the movie's fragments by the next opener, and not while the recording still runs.
TEST_F(RecorderIntakeTest, AnAbandonedRecordingIsCompletedFromItsJournalAndMovie) {
    const double t0 = hostClockSeconds();
    {
        Recorder recorder(options(), folder(), platform());
        ASSERT_TRUE(recorder.start());
        EXPECT_EQ(CaptureInfo::load(folder()).pixelWidth, 320); // written at the start
        // 100 pictures 1/30 s apart, each once the writer let go of the one before, so that
        // none is dropped however slowly the encoder runs.
        std::weak_ptr<const void> previous;
        for (int i = 0; i < 100; ++i) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!previous.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(previous.expired()) << "the writer kept picture " << i - 1;
            auto owned = std::make_shared<BgraImage>(solid(320, 240, 0xFF000000u + uint32_t(i)));
            previous = owned;
            screen->deliver(CaptureFrame{FrameStatus::complete, owned->view(), t0 + i / 30.0,
                                         std::move(owned)});
        }
        EXPECT_EQ(recorder.snapshot().framesDropped, 0);
        Result<std::optional<RecoveredRecording>> running = completeUnfinishedRecording(folder());
        ASSERT_FALSE(running);
        EXPECT_EQ(running.error().message, "Die Aufnahme in diesem Ordner läuft noch.");
        EXPECT_FALSE(std::filesystem::exists(folder() / "pointer.json"));
    }
    ASSERT_TRUE(std::filesystem::exists(folder() / "recording.journal"));

    // The same folder killed before its first fragment: the movie holds only its file type
    // box. Nothing survived, which the message says; the folder stays as it is.
    {
        TestFolder early;
        std::filesystem::copy(folder(), early.path(), std::filesystem::copy_options::recursive);
        const std::filesystem::path movie = early.path() / "source.mov";
        const std::string bytes = TestFolder::read(movie);
        ASSERT_EQ(bytes.substr(4, 4), "ftyp");
        std::filesystem::resize_file(movie, static_cast<unsigned char>(bytes[3]));
        Result<std::optional<RecoveredRecording>> nothing =
            completeUnfinishedRecording(early.path());
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().message, "In source.mov ist kein einziges Bild erhalten.");
        EXPECT_TRUE(std::filesystem::exists(early.path() / "recording.journal"));
    }

    Result<std::optional<RecoveredRecording>> completed = completeUnfinishedRecording(folder());
    ASSERT_TRUE(completed) << completed.error().message;
    ASSERT_TRUE(completed.value());
    const CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_DOUBLE_EQ(info.t0HostClock, t0);
    EXPECT_EQ(info.framesWritten, framesInMovie());
    EXPECT_EQ(completed.value()->framesWritten, info.framesWritten);
    // The fragments of the first two seconds at least; the pictures lie 1/30 s apart and
    // the last one lasts a frame.
    EXPECT_GE(info.framesWritten, 50);
    EXPECT_NEAR(info.duration, static_cast<double>(info.framesWritten) / 30, 1e-3);
    EXPECT_TRUE(PointerTrack::load(folder()).events.empty()); // this platform has no pointer
    EXPECT_FALSE(std::filesystem::exists(folder() / "recording.journal"));
    EXPECT_THAT(logText(), HasSubstr("[Capture] Aufnahme nach einem Abbruch wiederhergestellt: "));

    Result<std::optional<RecoveredRecording>> again = completeUnfinishedRecording(folder());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again.value());
}

} // namespace
} // namespace spulwerk::test
