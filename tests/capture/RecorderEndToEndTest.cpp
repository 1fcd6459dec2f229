// The screen recorder end to end on a private Xvfb with openbox and a private PulseAudio:
// XTest clicks on the quadrant test client, a tone into the null sink, then the folder's
// files are read back (picture, sound, pointer data, capture.json).
#include "QuadrantWindow.h"
#include "RecorderTestSupport.h"

#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "platform/pulse/PulseAudioSources.h"
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11PointerInput.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11WindowList.h"
#include "recording/CaptureInfo.h"
#include "recording/CaptureJournal.h"
#include "recording/PointerTrack.h"
#include "support/CliRun.h"
#include "support/GermanLocale.h"
#include "support/PulseServerFixture.h"
#include "support/PulseTonePlayer.h"

#include <gmock/gmock.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/wait.h>
#include <thread>

namespace spulwerk::test {
namespace {

class RecorderEndToEndTest : public RecorderTestBase {
protected:
    void SetUp() override {
        XServer::Options x;
        x.width = 640;
        x.height = 480;
        server = std::make_unique<XServer>(x);
        setenv("DISPLAY", server->displayName().c_str(), 1);
        auto opened = x11::X11Displays::open();
        ASSERT_TRUE(opened) << opened.error().message;
        displays = std::move(opened).value();
        input = std::make_unique<TestDisplay>();
        input->movePointer(20, 20);
    }

    Recorder::Platform platform(bool withAudio) {
        Recorder::Platform p;
        p.screenCapture = x11::X11ScreenCapture::factory();
        auto windows = x11::X11WindowList::open();
        if (windows)
            p.windows = std::move(windows).value();
        p.layout = displays;
        if (withAudio)
            p.audio = std::make_shared<PulseAudioSources>();
        p.pointerInput = std::make_unique<x11::X11PointerInput>();
        if (auto cursor = x11::X11CursorSource::open())
            p.cursor = std::move(cursor).value();
        return p;
    }

    DisplayInfo primary() { return displays->list().value().front(); }

    Recorder::Options options(Recorder::Source source) {
        Recorder::Options o;
        o.source = std::move(source);
        o.fps = 60;
        o.systemAudio = false;
        o.microphone = false;
        return o;
    }

    // The colour of source.mov at `seconds`, pixel (x, y) of the picture, as 0xRRGGBB.
    uint32_t movieColour(double seconds, int x, int y) {
        auto frame = grabFrame(folder() / "source.mov", seconds);
        if (!frame)
            return 0xFFFFFFFF;
        return rgbOf(frame.value().image->view().pixels(y)[x]);
    }

    std::unique_ptr<XServer> server;
    std::shared_ptr<x11::X11Displays> displays;
    std::unique_ptr<TestDisplay> input;
};

class RecorderWithSoundTest : public RecorderEndToEndTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(pulse.start(&why)) << why;
        RecorderEndToEndTest::SetUp();
    }
    PulseServer pulse;
};

TEST_F(RecorderWithSoundTest, ClicksPictureAndToneShareOneTimeBase) {
    QuadrantWindow window("Quadranten", 100, 80, 240, 160);
    Recorder::Options o = options(Recorder::Source::forDisplay(primary()));
    o.systemAudio = true;
    Recorder recorder(o, folder(), platform(true));
    Result<void> started = recorder.start();
    ASSERT_TRUE(started) << started.error().message;

    spin(0.4);
    // Client coordinates: openbox keeps the requested position for the client area.
    auto frame = x11::X11WindowList::open().value()->frame(window.id()).value();
    int clientX = int(frame.maxX()) - 240, clientY = int(frame.maxY()) - 160;
    const Point first{double(clientX + 60), double(clientY + 40)};    // top-left quadrant
    const Point second{double(clientX + 180), double(clientY + 120)}; // bottom-right quadrant
    double firstClick = input->click(int(first.x), int(first.y));
    double firstHandled = input->lastPressHandled();
    spin(0.3);
    double secondClick = input->click(int(second.x), int(second.y));
    double secondHandled = input->lastPressHandled();
    Tone tone;
    tone.leadInSeconds = 0.3;
    tone.durationSeconds = 0.3;
    tone.tailSeconds = 0.1;
    Result<double> toneStart = Error{"not played"};
    std::thread player([&] { toneStart = playTone(PulseServer::kSystemSink, tone); });
    while (hostClockSeconds() < secondClick + 1.1)
        spin(0.02);
    player.join();
    ASSERT_TRUE(toneStart) << toneStart.error().message;
    input->movePointer(30, 30); // the last event: presses before the last second are kept
    spin(0.1);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << (result ? result->error().message : "no completion");

    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_EQ(info.sourceKind, "display");
    EXPECT_EQ(info.pixelWidth, 640);
    EXPECT_EQ(info.pixelHeight, 480);
    EXPECT_EQ(info.displayID, primary().id);
    EXPECT_EQ(info.displayWidth, 640);
    EXPECT_TRUE(info.systemAudio);
    EXPECT_FALSE(info.microphone);
    EXPECT_FALSE(info.windowTitle);
    EXPECT_GT(info.framesWritten, 2);
    EXPECT_EQ(info.framesDroppedBackpressure, 0);
    EXPECT_GT(info.pointerEvents, 4);
    const double t0 = info.t0HostClock;

    // The presses, at their pixels and times.
    PointerTrack track = PointerTrack::load(folder());
    std::vector<PointerSample> downs;
    for (const PointerSample& sample : track.events)
        if (sample.kind == PointerKind::down)
            downs.push_back(sample);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].button, PointerButton::left);
    EXPECT_DOUBLE_EQ(downs[0].px, first.x);
    EXPECT_DOUBLE_EQ(downs[0].py, first.y);
    EXPECT_DOUBLE_EQ(downs[1].px, second.x);
    EXPECT_NEAR(downs[0].nx, first.x / 640, 1e-9);
    // Stamped when the server handled them (the reference between the clocks is good to a
    // few milliseconds).
    EXPECT_GE(downs[0].t, firstClick - t0 - 0.01);
    EXPECT_LE(downs[0].t, firstHandled - t0 + 0.01);
    EXPECT_GE(downs[1].t, secondClick - t0 - 0.01);
    EXPECT_LE(downs[1].t, secondHandled - t0 + 0.01);

    // The picture has not changed shortly before each press and has changed soon after it
    // (a busy machine may keep the client from repainting for a while).
    const int q0 = 0, q3 = 3;
    for (auto [press, point, before, after] :
         {std::tuple{downs[0].t, first, quadrantColour(0, q0), quadrantColour(1, q0)},
          std::tuple{downs[1].t, second, quadrantColour(1, q3), quadrantColour(0, q3)}}) {
        SCOPED_TRACE(press);
        EXPECT_TRUE(similarColour(movieColour(press - 0.05, int(point.x), int(point.y)), before));
        EXPECT_TRUE(similarColour(movieColour(press + 0.2, int(point.x), int(point.y)), after))
            << std::hex << movieColour(press + 0.2, int(point.x), int(point.y));
    }

    // The tone is heard in the system-audio track when it was played.
    auto movie = MovieAsset::open(folder() / "source.mov");
    ASSERT_TRUE(movie);
    auto audio = movie.value().tracks(TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    auto pcm = AudioPcmReader::open(folder() / "source.mov", audio[0].streamIndex);
    ASSERT_TRUE(pcm);
    std::vector<float> samples(2 * 48000 * 4);
    int frames = pcm.value()->read(samples.data(), 48000 * 4);
    std::optional<double> heard;
    for (int i = 0; i < frames && !heard; ++i)
        if (std::abs(samples[size_t(2 * i)]) > tone.amplitude / 2)
            heard = double(i) / 48000;
    ASSERT_TRUE(heard) << "no tone in the track";
    EXPECT_NEAR(*heard, toneStart.value() - t0, 0.04);
}

TEST_F(RecorderEndToEndTest, AWindowRecordingFollowsTheWindow) {
    QuadrantWindow window("Folgen", 60, 60, 240, 160);
    auto windowList = x11::X11WindowList::open().value();
    std::optional<WindowInfo> shown;
    ASSERT_TRUE(waitFor([&] {
        auto listed = windowList->list();
        for (const WindowInfo& info : listed.value())
            if (info.windowID == window.id() && info.frame.width > 240)
                shown = info; // managed: openbox has framed it
        return shown.has_value();
    }));
    Recorder recorder(options(Recorder::Source::forWindow(*shown, primary())), folder(),
                      platform(false));
    ASSERT_TRUE(recorder.start());
    const Rect before = windowList->frame(window.id()).value();
    spin(0.3);
    input->moveWindow(window.id(), 300, 250);
    ASSERT_TRUE(waitFor([&] { return windowList->frame(window.id())->x != before.x; }));
    spin(0.2);
    const Rect after = windowList->frame(window.id()).value();
    // A press on the moved window's top-left quadrant, relative to its frame.
    const int clickX = int(after.maxX()) - 240 + 30, clickY = int(after.maxY()) - 160 + 30;
    double pressed = input->click(clickX, clickY);
    while (hostClockSeconds() < pressed + 1.1)
        spin(0.02);
    input->movePointer(10, 10);
    spin(0.1);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;

    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_EQ(info.sourceKind, "window");
    EXPECT_EQ(info.displayID, 0u);
    EXPECT_EQ((Rect{info.displayX, info.displayY, info.displayWidth, info.displayHeight}), before);
    EXPECT_EQ((Rect{info.contentX, info.contentY, info.contentWidth, info.contentHeight}),
              (Rect{0, 0, before.width, before.height}));
    EXPECT_THAT(info.windowTitle.value_or(""), ::testing::EndsWith("\u2013 Folgen"));

    PointerTrack track = PointerTrack::load(folder());
    ASSERT_TRUE(track.windowFrames);
    ASSERT_GE(track.windowFrames->size(), 2u);
    EXPECT_EQ(track.windowFrames->front().x, before.x);
    EXPECT_EQ(track.windowFrames->back().x, after.x);
    EXPECT_EQ(track.windowFrames->back().y, after.y);
    auto down = std::find_if(track.events.begin(), track.events.end(),
                             [](const PointerSample& s) { return s.kind == PointerKind::down; });
    ASSERT_NE(down, track.events.end());
    EXPECT_DOUBLE_EQ(down->px, clickX - after.x);
    EXPECT_DOUBLE_EQ(down->py, clickY - after.y);
    // The picture still shows the window, now in its new colours, at the same pixel.
    EXPECT_TRUE(similarColour(movieColour(down->t + 0.1, int(down->px), int(down->py)),
                              quadrantColour(1, 0)));
}

TEST_F(RecorderEndToEndTest, ARegionHasItsSizeAndOffsets) {
    QuadrantWindow window("Ausschnitt", 100, 100, 240, 160);
    auto frame = x11::X11WindowList::open().value()->frame(window.id()).value();
    const double clientX = frame.maxX() - 240, clientY = frame.maxY() - 160;
    // An odd-sized region over the client's bottom-right quadrant.
    const Rect region{clientX + 120, clientY + 80, 101, 61};
    Recorder recorder(options(Recorder::Source::forRegion(primary(), region)), folder(),
                      platform(false));
    ASSERT_TRUE(recorder.start());
    spin(0.5);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;

    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_EQ(info.sourceKind, "region");
    EXPECT_EQ(info.pixelWidth, 100);
    EXPECT_EQ(info.pixelHeight, 60);
    EXPECT_EQ((Rect{info.contentX, info.contentY, info.contentWidth, info.contentHeight}), region);
    EXPECT_EQ((Rect{info.displayX, info.displayY, info.displayWidth, info.displayHeight}),
              (Rect{0, 0, 640, 480}));
    auto reader = VideoReader::open(folder() / "source.mov");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader.value()->width(), 100);
    EXPECT_EQ(reader.value()->height(), 60);
    EXPECT_TRUE(similarColour(movieColour(0.1, 2, 2), quadrantColour(0, 3)));
    EXPECT_TRUE(similarColour(movieColour(0.1, 97, 57), quadrantColour(0, 3)));
}

TEST_F(RecorderEndToEndTest, AnUnchangingScreenCountsIdleFrames) {
    Recorder recorder(options(Recorder::Source::forDisplay(primary())), folder(), platform(false));
    ASSERT_TRUE(recorder.start());
    // An idle tick is counted only when the capture thread ran at it, and a busy machine runs
    // fewer than 60 a second: the recording goes on until enough were counted.
    const double deadline = hostClockSeconds() + 30;
    do
        spin(0.05);
    while (recorder.snapshot().framesSkippedIdle <= 40 && hostClockSeconds() < deadline);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    EXPECT_LE(result->value().framesWritten, 3);
    EXPECT_GT(result->value().framesSkippedIdle, 40);
    EXPECT_EQ(CaptureInfo::load(folder()).framesSkippedIdle, result->value().framesSkippedIdle);
}

TEST_F(RecorderEndToEndTest, OurOwnWindowsAreLeftOutOfADisplayRecording) {
    QuadrantWindow own("Eigenes Fenster", 200, 150, 240, 160);
    Recorder::Options o = options(Recorder::Source::forDisplay(primary()));
    o.excludedApplications = {uint32_t(own.pid())};
    Recorder recorder(o, folder(), platform(false));
    ASSERT_TRUE(recorder.start());
    spin(0.4);
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;
    for (int q = 0; q < 4; ++q) {
        int x = 200 + 60 + (q % 2) * 120, y = 150 + 40 + (q / 2) * 80;
        EXPECT_FALSE(similarColour(movieColour(0.2, x, y), quadrantColour(0, q))) << q;
    }
}

// A window of this very process, in one colour: managed (the window manager frames it, as
// it does the recording panel) or override-redirect (as menus and tooltips are).
class OwnWindow {
public:
    OwnWindow(int x, int y, int width, int height, uint32_t rgb, bool overrideRedirect) {
        c_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y),
                          uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        const char* name = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name),
                                           nullptr);
        auto pid = uint32_t(getpid());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        free(atom);
        // Where it is asked to be (USPosition, USSize), not where openbox would place it.
        uint32_t hints[18] = {1 | 2, uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    ~OwnWindow() { xcb_disconnect(c_); }
    bool viewable() const {
        auto* reply =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
        bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return shown;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t id_;
};

TEST_F(RecorderEndToEndTest, WindowsOurProcessOpensDuringTheRecordingAreLeftOut) {
    QuadrantWindow beneath("Darunter", 100, 80, 400, 300);
    Recorder::Options o = options(Recorder::Source::forDisplay(primary()));
    o.excludedApplications = {uint32_t(getpid())};
    Recorder recorder(o, folder(), platform(false));
    ASSERT_TRUE(recorder.start());
    spin(0.3);
    auto client = x11::X11WindowList::open().value()->frame(beneath.id()).value();
    int left = int(client.maxX()) - 400, top = int(client.maxY()) - 300;
    // Far from every quadrant colour.
    const uint32_t managedColour = 0x101010, popupColour = 0xFF8000;
    {
        // Over the top-left and the bottom-right quadrant.
        OwnWindow managed(left + 20, top + 20, 160, 110, managedColour, false);
        OwnWindow popup(left + 220, top + 170, 160, 110, popupColour, true);
        ASSERT_TRUE(waitFor([&] { return managed.viewable() && popup.viewable(); }));
        spin(0.5);
        // Beneath them the picture keeps changing, so that frames are written meanwhile.
        input->click(left + 390, top + 10);
        spin(0.3);
    }
    auto result = stopAndWait(recorder);
    ASSERT_TRUE(result && *result) << result->error().message;

    auto reader = VideoReader::open(folder() / "source.mov");
    ASSERT_TRUE(reader);
    // Idle frames are skipped: the first picture and the one after the click are written.
    int frames = 0;
    std::array<uint32_t, 2> lastBeneath{};
    while (auto frame = reader.value()->copyNextFrame()) {
        ++frames;
        const BgraConstView view = frame->image->view();
        lastBeneath = {rgbOf(view.pixels(top + 75)[left + 100]),
                       rgbOf(view.pixels(top + 225)[left + 300])};
        for (uint32_t rgb : lastBeneath)
            EXPECT_FALSE(similarColour(rgb, managedColour) || similarColour(rgb, popupColour))
                << "frame " << frames;
    }
    EXPECT_GE(frames, 2);
    // What lies beneath shows, as it is after the click.
    EXPECT_TRUE(similarColour(lastBeneath[0], quadrantColour(1, 0)));
    EXPECT_TRUE(similarColour(lastBeneath[1], quadrantColour(1, 3)));
}

// The command line: SIGINT finishes the files, SIGKILL leaves a movie playable up to its
// last fragment.
class RecordCommandTest : public RecorderEndToEndTest {
protected:
    std::unique_ptr<ChildProcess> record(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{
            SPULWERK_CLI_PATH,   "record",          "--display", "1",
            "--no-system-audio", "--no-microphone", "--folder",  folder().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv, true);
    }
    static int waitExit(ChildProcess& child) {
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            pid_t done = waitpid(child.pid(), &status, WNOHANG);
            if (done == child.pid())
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Until the recording has its first frame (a busy machine may take seconds to start
    // the program).
    bool waitUntilRecording() const {
        for (int i = 0; i < 2000; ++i) {
            if (logText().find("Zeitbasis: ") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Clicks the client for `seconds`, so that the picture keeps changing.
    void keepClicking(double seconds) {
        double end = hostClockSeconds() + seconds;
        while (hostClockSeconds() < end) {
            input->click(200, 150);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// Under a German locale where the machine can have one: the texts keep their decimal point.
TEST_F(RecordCommandTest, SigintFinishesAndPrintsTheResult) {
    QuadrantWindow window("Klicks", 100, 100, 240, 160);
    const bool german = germanLocale().available;
    if (german)
        setenv("LC_ALL", germanLocaleName, 1);
    auto child = record({"--seconds", "30"});
    unsetenv("LC_ALL");
    ASSERT_TRUE(waitUntilRecording());
    keepClicking(1.5);
    kill(child->pid(), SIGINT);
    std::string first = child->readLine(20), second = child->readLine(5),
                third = child->readLine(5);
    int status = waitExit(*child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(first, ::testing::MatchesRegex("Fertig: [0-9]+\\.[0-9] s, [0-9]+ Bilder \\(.*\\), "
                                               "[0-9]+ Zeigerereignisse"));
    EXPECT_EQ(second, "Ordner: recording");
    EXPECT_EQ(third, folder().string());
    EXPECT_THAT(logText(),
                ::testing::ContainsRegex(
                    "Zeitbasis: Host-Uhr [0-9]+\\.[0-9]{3} s, Medienzeit [0-9]+\\.[0-9]{3} "
                    "s, Abstand -?[0-9]+\\.[0-9] ms\n"));
    EXPECT_THAT(logText(), ::testing::ContainsRegex("\\[Capture\\] fertig: [0-9]+\\.[0-9] s, "));
    CaptureInfo info = CaptureInfo::load(folder());
    EXPECT_GT(info.framesWritten, 5);
    EXPECT_GT(info.duration, 1.0);
}

// kill -9 at several moments of a recording whose picture keeps changing: the next tool to
// open the folder completes it, says so once, and every tool then accepts it. What is lost is
// at most one fragment and the frame held back for its duration (the client repaints on each
// click, every 50 ms).
class KilledRecordingTest : public RecordCommandTest,
                            public ::testing::WithParamInterface<double> {};

TEST_P(KilledRecordingTest, IsCompletedByTheNextToolWithinAFragmentOfTheKill) {
    QuadrantWindow window("Klicks", 100, 100, 240, 160);
    auto child = record({});
    ASSERT_TRUE(waitUntilRecording());
    keepClicking(GetParam());
    const double killedAt = hostClockSeconds();
    kill(child->pid(), SIGKILL);
    waitExit(*child);
    ASSERT_TRUE(std::filesystem::exists(folder() / "recording.journal"));
    std::ofstream(folder() / "project.json") << R"({"exportHeight": 240})";

    CliRun inspect = runCli("inspect " + quoted(folder()));
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_EQ(inspect.err, "Aufnahme wurde nach einem Abbruch wiederhergestellt.\n");
    EXPECT_FALSE(std::filesystem::exists(folder() / "recording.journal"));
    CliRun exported = runCli("export " + quoted(folder()));
    EXPECT_EQ(exported.status, 0) << exported.err;
    CliRun checked = runCli("check " + quoted(folder()));
    EXPECT_EQ(checked.status, 0) << checked.err;
    for (const CliRun* later : {&exported, &checked})
        EXPECT_THAT(later->err, ::testing::Not(::testing::HasSubstr("wiederhergestellt")));

    CaptureInfo info = CaptureInfo::load(folder());
    const double lost = killedAt - info.t0HostClock - info.duration;
    std::cout << "killed after " << killedAt - info.t0HostClock << " s: movie " << info.duration
              << " s, lost " << lost << " s\n";
    EXPECT_GE(lost, -0.02);
    EXPECT_LE(lost, 2.0 + 0.05);
    EXPECT_GT(info.framesWritten, 0);
    // The journal's clicks; those of the last second are left out, as on every stop.
    PointerTrack track = PointerTrack::load(folder());
    EXPECT_FALSE(track.events.empty());
    if (GetParam() > 2) {
        EXPECT_GT(std::count_if(track.events.begin(), track.events.end(),
                                [](const PointerSample& s) { return s.kind == PointerKind::down; }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRecordingTest, ::testing::Values(1.5, 3.6, 5.6));

// The same with the system audio on and a screen that changes once a second (a clock): the
// frames wait inside the encoder and the sound track may begin late, yet what came more than a
// fragment and a little before the kill is on disk, and the export takes it whole, with its
// sound. Killed at 0.6 s the take keeps its first frames.
struct KilledWithSound {
    double killAfter;
    double clickEvery; // seconds between the repaints
};

class KilledRecordingWithSoundTest : public RecordCommandTest,
                                     public ::testing::WithParamInterface<KilledWithSound> {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(pulse.start(&why)) << why;
        // The sound server points the state folder at its own; the log is read from ours.
        setenv("XDG_STATE_HOME", (scratch.path() / "state").c_str(), 1);
        RecordCommandTest::SetUp();
    }
    PulseServer pulse;
};

void PrintTo(const KilledWithSound& c, std::ostream* out) {
    *out << "killed after " << c.killAfter << " s, a repaint every " << c.clickEvery << " s";
}

TEST_P(KilledRecordingWithSoundTest, KeepsAllButTheLastFragmentAndExportsWithItsSound) {
    QuadrantWindow window("Uhr", 100, 100, 240, 160);
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{SPULWERK_CLI_PATH, "record", "--display", "1", "--no-microphone",
                                 "--folder", folder().string()},
        true);
    ASSERT_TRUE(waitUntilRecording());
    const double started = hostClockSeconds();
    while (hostClockSeconds() < started + GetParam().killAfter) {
        input->click(200, 150);
        const double next =
            std::min(hostClockSeconds() + GetParam().clickEvery, started + GetParam().killAfter);
        while (hostClockSeconds() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double killedAt = hostClockSeconds();
    kill(child->pid(), SIGKILL);
    waitExit(*child);
    std::ofstream(folder() / "project.json") << R"({"exportHeight": 240})";

    CliRun exported = runCli("export " + quoted(folder()));
    EXPECT_EQ(exported.status, 0) << exported.out << exported.err;
    EXPECT_THAT(exported.out, ::testing::StartsWith("Fertig: "));
    CaptureInfo info = CaptureInfo::load(folder());
    const double lost = killedAt - info.t0HostClock - info.duration;
    std::cout << "killed after " << killedAt - info.t0HostClock << " s: kept " << info.duration
              << " s, lost " << lost << " s\n";
    EXPECT_LE(lost, 2.0 + 0.5);
    EXPECT_GT(info.framesWritten, 0);
    auto asset = MovieAsset::open(folder() / "studio-output.mp4");
    ASSERT_TRUE(asset) << asset.error().message;
    const auto video = asset.value().tracks(TrackType::video);
    const auto sound = asset.value().tracks(TrackType::audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_NEAR(sound[0].durationSeconds, video[0].durationSeconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRecordingWithSoundTest,
                         ::testing::Values(KilledWithSound{0.6, 0.05}, KilledWithSound{4.5, 1.0}));

// A start that fails leaves nothing behind, so the same folder can be recorded into next.
TEST_F(RecordCommandTest, AStartWithoutASoundServerLeavesTheFolderFree) {
    setenv("PULSE_SERVER", (scratch.path() / "no-such-server").c_str(), 1);
    CliRun failed = runCli("record --display 1 --folder " + quoted(folder()) + " --seconds 1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, ::testing::StartsWith("Start fehlgeschlagen: "));
    EXPECT_FALSE(std::filesystem::exists(folder()));

    CliRun next = runCli("record --display 1 --no-system-audio --no-microphone --folder " +
                         quoted(folder()) + " --seconds 0.5");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(std::filesystem::exists(folder() / "capture.json"));
}

// The sound server going away ends the recording: it is finished as always, but the command
// says why and does not report success.
TEST_F(RecordCommandTest, ALostSoundServerEndsTheRecordingWithItsReason) {
    PulseServer pulse;
    std::string why;
    ASSERT_TRUE(pulse.start(&why)) << why;
    QuadrantWindow window("Klicks", 100, 100, 240, 160);
    CliRun run;
    std::thread recording(
        [&] { run = runCli("record --display 1 --folder " + quoted(folder()) + " --seconds 30"); });
    // The journal is there before the sound capture starts, its time base only once the
    // first picture came, which is after the sound capture started.
    ASSERT_TRUE(waitFor(
        [&] {
            try {
                return CaptureJournal::load(folder()).timeBase.has_value();
            } catch (const std::exception&) {
                return false;
            }
        },
        20));
    keepClicking(1.0);
    pulse.stop();
    recording.join();

    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::HasSubstr("Aufnahme abgebrochen: Die Verbindung zum "
                                              "Tonserver (PulseAudio) ist abgebrochen."));
    EXPECT_THAT(run.out, ::testing::StartsWith("Fertig: "));
    EXPECT_FALSE(std::filesystem::exists(folder() / "recording.journal"));
    EXPECT_GT(CaptureInfo::load(folder()).duration, 0.5);
}

TEST_F(RecordCommandTest, AnExistingFolderIsAStartFailure) {
    std::filesystem::create_directories(folder());
    CliRun run = runCli("record --display 1 --folder " + quoted(folder()) + " --seconds 1");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::StartsWith("Start fehlgeschlagen: "));
}

// Wrong arguments are usage errors (status 2) before anything is touched.
TEST(RecordCommandArguments, WrongArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--display", "1", "--window", "5"},
        {"--display", "0"},
        {"--display", "x"},
        {"--window", "0"},
        {"--region", "1:0,0,100"},
        {"--region", "1:0,0,100.5,50"},
        {"--region", "1:0,0,1,50"},
        {"--display", "1", "--fps", "25"},
        {"--display", "1", "--seconds", "0"},
        {"--display", "1", "--seconds"},
        {"--display", "1", "--verbose"},
    };
    for (const auto& args : cases) {
        std::string arguments = "record";
        for (const std::string& arg : args)
            arguments += " " + test::quoted(arg);
        EXPECT_EQ(runCli(arguments).status, 2) << arguments;
    }
}

} // namespace
} // namespace spulwerk::test
