// Wayland recording's capture as the program gets it (LinuxPlatform's screen cast: the portal
// and its PipeWire stream) on the headless Wayland desktop: the capture's frames read back
// against the counter client, a region, the vanished compositor, the restore token.
#include "demo/FrameCounterBand.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/pipewire/PipeWireStream.h"
#include "platform/portal/PortalScreenCast.h"
#include "support/WaylandDesktopFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk::test {
namespace {

using OpenResult = Result<std::optional<std::shared_ptr<ScreenCastSession>>>;

// What the tests keep of one frame: enough to check order, rhythm and picture.
struct SeenFrame {
    FrameStatus status = FrameStatus::idle;
    double hostTime = 0;
    int width = 0;
    int height = 0;
    int counter = -1;              // the counter band, for frames of the whole output
    std::vector<uint32_t> samples; // RGB at the probe points
};

class ScreenCastTest : public WaylandDesktopFixture {
protected:
    WaylandDesktop::Options desktopOptions() const override {
        WaylandDesktop::Options options;
        options.width = 1280;
        options.height = 720;
        options.pulse = false;
        return options;
    }
    void SetUp() override {
        WaylandDesktopFixture::SetUp();
        static int argc = 1;
        static char name[] = "screencast_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        Result<LinuxPlatform> platform = LinuxPlatform::open(CaptureBackend::wayland);
        ASSERT_TRUE(platform.ok()) << platform.error().message;
        service_ = platform.value().screenCast();
        ASSERT_TRUE(service_);
    }
    void TearDown() override {
        service_.reset();
        app_.reset();
        WaylandDesktopFixture::TearDown();
    }

    // Runs open() and the event loop until it completes (or 30 s pass).
    std::optional<OpenResult> open(ScreenCastService& service, ScreenCastRequest request) {
        std::optional<OpenResult> result;
        QEventLoop loop;
        service.open(request, [&](OpenResult r) {
            result.emplace(std::move(r));
            loop.quit();
        });
        if (!result) {
            QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return result;
    }

    std::shared_ptr<ScreenCastSession> openMonitor(ScreenCastService& service,
                                                   std::string restoreToken = {}) {
        ScreenCastRequest request;
        request.restoreToken = std::move(restoreToken);
        std::optional<OpenResult> result = open(service, request);
        if (!result) {
            ADD_FAILURE() << "open() did not complete";
            return nullptr;
        }
        if (!result->ok()) {
            ADD_FAILURE() << result->error().message;
            return nullptr;
        }
        if (!result->value()) {
            ADD_FAILURE() << "the dialog was cancelled";
            return nullptr;
        }
        return *result->value();
    }

    // Lets the event loop run for a while (the session's signals come through it).
    static void runFor(double seconds) {
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::unique_ptr<QCoreApplication> app_;
    std::shared_ptr<ScreenCastService> service_;
};

// Records the frames of a capture, reading what the checks need inside the handler.
struct FrameLog {
    std::mutex mutex;
    std::vector<SeenFrame> frames;
    std::vector<Error> errors;
    std::vector<std::pair<int, int>> probes; // frame pixels to sample
    bool readCounter = true;

    ScreenCapture::FrameHandler frameHandler() {
        return [this](const CaptureFrame& frame) {
            SeenFrame seen;
            seen.status = frame.status;
            seen.hostTime = frame.hostTime;
            seen.width = frame.image.width;
            seen.height = frame.image.height;
            if (!frame.image.isEmpty()) {
                if (readCounter)
                    seen.counter = frameCounterAt(frame.image);
                for (auto [x, y] : probes)
                    seen.samples.push_back(frame.image.pixels(y)[x] & 0xffffffu);
            }
            std::lock_guard lock(mutex);
            frames.push_back(std::move(seen));
        };
    }
    ScreenCapture::ErrorHandler errorHandler() {
        return [this](const Error& error) {
            std::lock_guard lock(mutex);
            errors.push_back(error);
        };
    }
    std::vector<SeenFrame> copy() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

TEST_F(ScreenCastTest, theChosenOutputsFramesShowTheCounterAtAFixedRhythmWithIdleFrames) {
    auto client = desktop().startCounterClient(10);
    std::shared_ptr<ScreenCastSession> session = openMonitor(*service_);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->width(), 1280);
    EXPECT_EQ(session->height(), 720);
    EXPECT_EQ(session->sourceType(), ScreenCastSourceType::monitor);
    EXPECT_EQ(session->cursorMode(), ScreenCastCursor::embedded);
    EXPECT_EQ(session->pointerInput(), nullptr) << "an embedded cursor tells no positions";
    EXPECT_EQ(session->cursor(), nullptr);

    constexpr int fps = 30;
    FrameLog log;
    log.probes = {{16, 16}, {700, 300}, {1270, 500}};
    auto capture =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 720}, fps));
    Result<void> started = capture->start("cast-test", log.frameHandler(), log.errorHandler());
    ASSERT_TRUE(started.ok()) << started.error().message;
    runFor(2.0);
    capture->stop();
    const std::vector<SeenFrame> frames = log.copy();
    EXPECT_TRUE(log.errors.empty());

    ASSERT_GE(frames.size(), size_t(40)) << "two seconds at 30 frames a second";
    EXPECT_EQ(frames.front().status, FrameStatus::started);
    int complete = 0, idle = 0, onGrid = 0, lastCounter = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const SeenFrame& frame = frames[i];
        if (i > 0) {
            EXPECT_NE(frame.status, FrameStatus::started) << i;
            EXPECT_GT(frame.hostTime, frames[i - 1].hostTime) << i;
        }
        // The rhythm: a frame taken on time carries its tick's time, a whole number of
        // intervals after the first; a tick the loop got to late (a busy machine) carries the
        // time it was taken instead.
        const double ticks = (frame.hostTime - frames.front().hostTime) * fps;
        if (std::abs(ticks - std::round(ticks)) < 0.01)
            ++onGrid;
        if (frame.status == FrameStatus::idle) {
            ++idle;
            EXPECT_EQ(frame.width, 0) << "an idle frame carries no picture";
            continue;
        }
        ++complete;
        ASSERT_EQ(frame.width, 1280);
        ASSERT_EQ(frame.height, 720);
        ASSERT_GE(frame.counter, 0) << "frame " << i << " shows no readable counter";
        EXPECT_GE(frame.counter, lastCounter) << "frame " << i << " goes back in time";
        lastCounter = frame.counter;
        EXPECT_EQ(frame.samples,
                  (std::vector<uint32_t>{counterBackgroundAt(16, 16), counterBackgroundAt(700, 300),
                                         counterBackgroundAt(1270, 500)}));
    }
    EXPECT_GE(onGrid, int(frames.size()) / 2);
    const int advanced = lastCounter - frames.front().counter;
    EXPECT_GE(advanced, 14) << "ten changes a second for two seconds";
    EXPECT_GE(complete, advanced / 2);
    EXPECT_GE(idle, complete / 2) << "30 frames a second of a picture that changes 10 times";
    session->close();
}

TEST_F(ScreenCastTest, aRegionIsACropOfTheStream) {
    auto client = desktop().startCounterClient(0);
    std::shared_ptr<ScreenCastSession> session = openMonitor(*service_);
    ASSERT_TRUE(session);
    FrameLog log;
    log.readCounter = false;
    const std::vector<std::pair<int, int>> probes = {
        {0, 0}, {639, 0}, {0, 359}, {639, 359}, {320, 180}};
    log.probes = probes;
    auto capture =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{100, 60, 640, 360}, 30));
    ASSERT_TRUE(capture->start("cast-region", log.frameHandler(), log.errorHandler()).ok());
    runFor(0.3);
    capture->stop();
    const std::vector<SeenFrame> frames = log.copy();
    ASSERT_FALSE(frames.empty());
    const SeenFrame& first = frames.front();
    ASSERT_EQ(first.status, FrameStatus::started);
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 360);
    std::vector<uint32_t> expected;
    for (auto [x, y] : probes)
        expected.push_back(counterBackgroundAt(x + 100, y + 60));
    EXPECT_EQ(first.samples, expected);
}

TEST_F(ScreenCastTest, framesKeepTheirSizeWhenTheOutputShrinks) {
    auto client = desktop().startCounterClient(20);
    std::shared_ptr<ScreenCastSession> session = openMonitor(*service_);
    ASSERT_TRUE(session);
    FrameLog log;
    log.readCounter = false;
    log.probes = {{16, 16}, {1000, 100}};
    auto capture =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 720}, 30));
    ASSERT_TRUE(capture->start("cast-resize", log.frameHandler(), log.errorHandler()).ok());
    runFor(0.3);
    ASSERT_EQ(desktop().swaymsg({"output", "HEADLESS-1", "mode", "800x600@60Hz"}), 0);
    runFor(1.0);
    capture->stop();
    const std::vector<SeenFrame> frames = log.copy();
    EXPECT_TRUE(log.errors.empty()) << log.errors.front().message;
    ASSERT_FALSE(frames.empty());
    for (const SeenFrame& frame : frames)
        if (frame.status != FrameStatus::idle) {
            EXPECT_EQ(frame.width, 1280);
            EXPECT_EQ(frame.height, 720);
        }
    // The last picture is the smaller output's: its grid at the top left, black beyond it.
    auto last = std::find_if(frames.rbegin(), frames.rend(),
                             [](const SeenFrame& f) { return f.status != FrameStatus::idle; });
    ASSERT_NE(last, frames.rend());
    EXPECT_EQ(last->samples, (std::vector<uint32_t>{counterBackgroundAt(16, 16), 0u}));
}

TEST_F(ScreenCastTest, aCompositorThatDiesEndsTheCaptureWithOneError) {
    auto client = desktop().startCounterClient(20);
    std::shared_ptr<ScreenCastSession> session = openMonitor(*service_);
    ASSERT_TRUE(session);
    FrameLog log;
    auto capture =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 720}, 30));
    ASSERT_TRUE(capture->start("cast-vanish", log.frameHandler(), log.errorHandler()).ok());
    runFor(0.3);
    desktop().killCompositor();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10'000) {
        runFor(0.05);
        std::lock_guard lock(log.mutex);
        if (!log.errors.empty())
            break;
    }
    const size_t framesAtError = log.copy().size();
    runFor(0.3);
    capture->stop();
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors.front().message, "Der Desktop hat die Bildschirmfreigabe beendet.");
    EXPECT_EQ(log.copy().size(), framesAtError) << "no frame follows the error";
    EXPECT_GT(framesAtError, 3u);
}

TEST_F(ScreenCastTest, aSessionTheDesktopClosesEndsItsCaptureAndPointerInputOnce) {
    // The portal's own connector, with the stream kept where the test reaches it: what the
    // session's Closed signal calls (sway's portal never closes a session by itself).
    std::shared_ptr<pipewire::PipeWireStream> stream;
    portal::PortalScreenCastService service(
        [&](int fd, uint32_t node, bool) -> Result<portal::StreamServices> {
            auto opened = pipewire::PipeWireStream::open({fd, node, true});
            if (!opened)
                return opened.error();
            stream = opened.value();
            portal::StreamServices services;
            services.captureFactory = stream->captureFactory();
            services.pointerInput = [s = stream] {
                return s->pointerInput();
            };
            services.keepAlive = stream;
            return services;
        });
    auto client = desktop().startCounterClient(20);
    std::shared_ptr<ScreenCastSession> session = openMonitor(service);
    ASSERT_TRUE(session && stream);
    FrameLog log;
    auto capture =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 720}, 30));
    ASSERT_TRUE(capture->start("cast-closed", log.frameHandler(), log.errorHandler()).ok());
    std::unique_ptr<PointerInput> pointer = session->pointerInput();
    ASSERT_TRUE(pointer);
    std::atomic<int> pointerErrors = 0;
    ASSERT_TRUE(pointer
                    ->start(
                        "cast-pointer", [](const PointerInputEvent&) {},
                        [&](const Error&) { ++pointerErrors; })
                    .ok());
    runFor(0.2);
    stream->end(Error{"Der Desktop hat die Bildschirmfreigabe beendet."});
    stream->end(Error{"ein zweites Mal"});
    runFor(0.3);
    const size_t framesAtEnd = log.copy().size();
    runFor(0.2);
    capture->stop();
    pointer->stop();
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors.front().message, "Der Desktop hat die Bildschirmfreigabe beendet.");
    EXPECT_EQ(log.copy().size(), framesAtEnd);
    EXPECT_EQ(pointerErrors, 1);
    // A capture started after the end fails at once with the end's message.
    auto late =
        session->captureFactory()(ScreenCaptureRequest::displayArea(Rect{0, 0, 1280, 720}, 30));
    Result<void> started = late->start("cast-late", log.frameHandler(), log.errorHandler());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "Der Desktop hat die Bildschirmfreigabe beendet.");
}

TEST_F(ScreenCastTest, aPortalThatEndsWhileItsDialogIsOpenFailsTheOpening) {
    desktop().hangChooser();
    std::optional<OpenResult> result;
    service_->open(ScreenCastRequest{}, [&](OpenResult r) { result.emplace(std::move(r)); });
    runFor(0.5);
    ASSERT_FALSE(result) << "the dialog is still open";
    kill(desktop().portalPid(), SIGKILL);
    QElapsedTimer waited;
    waited.start();
    while (!result && waited.elapsed() < 5000)
        runFor(0.05);
    ASSERT_TRUE(result) << "open() waits for a portal that is gone";
    ASSERT_FALSE(result->ok());
    EXPECT_NE(result->error().message.find("Portal wurde beendet"), std::string::npos)
        << result->error().message;
}

TEST_F(ScreenCastTest, aRestoreTokenOpensTheSameOutputWithoutTheDialog) {
    std::shared_ptr<ScreenCastSession> first = openMonitor(*service_);
    ASSERT_TRUE(first);
    const std::string token = first->restoreToken();
    first->close();
    ASSERT_FALSE(token.empty()) << "persist mode 2 returns a token";
    // A dialog would now cancel: only the token can bring the output back.
    desktop().cancelChooser();
    std::shared_ptr<ScreenCastSession> second = openMonitor(*service_, token);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 1280);
    EXPECT_FALSE(second->restoreToken().empty());
}

} // namespace
} // namespace spulwerk::test
