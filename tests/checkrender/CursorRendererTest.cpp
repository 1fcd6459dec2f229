// The check render end to end: real source movies written with our MovieWriter, real
// capture.json and pointer.json files, the output read back with our readers.
#include "CheckFolder.h"

#include "base/Log.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/VideoReader.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <mutex>

#include <condition_variable>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace spulwerk::test {
namespace {

// A click at 1.0 s on (160, 120); the cursor c0 (24 x 24 points, hot spot 6, 6) all along.
PointerTrack clickTrack() {
    PointerTrack track;
    track.events = {pointerAt(0, 40, 40), pointerAt(0.5, 100, 100),
                    pointerAt(1.0, 160, 120, PointerKind::down),
                    pointerAt(1.05, 160, 120, PointerKind::up), pointerAt(1.5, 250, 200)};
    track.cursorChanges = {{0, "c0"}};
    track.cursorImages = {{"c0", "cursors/c0.png", 24, 24, 6, 6, 1, true}};
    return track;
}

class CheckrenderRun : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_STATE_HOME", logFolder.path().c_str(), 1); }

    void prepare(const PointerTrack& track, const SourceSpec& source = {}) {
        writeSourceMovie(folder.path() / "source.mov", source);
        captureInfoFor(source).save(folder);
        track.save(folder);
        writeCursorPng(folder.path() / "cursors/c0.png", 24, 24, 6, 6);
    }

    std::vector<VideoFrame> frames(const std::string& name) {
        std::vector<VideoFrame> all;
        auto reader = VideoReader::open(folder.path() / name);
        EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
        if (!reader)
            return all;
        while (auto frame = reader.value()->copyNextFrame())
            all.push_back(std::move(*frame));
        EXPECT_EQ(reader.value()->status(), ReaderStatus::completed);
        return all;
    }

    static uint32_t pixel(const VideoFrame& frame, int x, int y) {
        return frame.image->view().pixels(y)[x];
    }

    TestFolder logFolder;
    TestFolder folder;
};

int red(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xff);
}
int green(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xff);
}
int blue(uint32_t p) {
    return static_cast<int>(p & 0xff);
}

TEST_F(CheckrenderRun, overlayFollowsThePointerDataAndFramesKeepTheSourceTimes) {
    prepare(clickTrack());
    RenderOutcome outcome = runRender(folder);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    const CursorRenderer::Result& result = outcome.result.value();
    EXPECT_EQ(result.url, folder.path() / "test-output.mov");
    EXPECT_EQ(result.frames, 60);
    EXPECT_DOUBLE_EQ(result.seconds, 59.0 / 30.0);
    EXPECT_TRUE(outcome.deliveredOnMainThread);

    auto source = frames("source.mov");
    auto output = frames("test-output.mov");
    ASSERT_EQ(output.size(), source.size());
    for (size_t i = 0; i < output.size(); ++i)
        EXPECT_EQ(output[i].time, source[i].time) << "frame " << i;
    ASSERT_EQ(output.size(), 60u);
    EXPECT_EQ(output[0].image->width(), 320);
    EXPECT_EQ(output[0].image->height(), 240);

    // Frame 30 is shown at exactly 1.0 s, the click's time.
    const VideoFrame& click = output[30];
    ASSERT_DOUBLE_EQ(click.seconds(), 1.0);
    // The cursor's hot spot (the green square) sits on the pointer position ...
    uint32_t hot = pixel(click, 160, 120);
    EXPECT_GT(green(hot), 180);
    EXPECT_LT(red(hot), 80);
    // ... with the cursor's body around it.
    uint32_t body = pixel(click, 172, 132);
    EXPECT_GT(blue(body), 180);
    // The ring starts at 14 px around the click, in orange.
    uint32_t ring = pixel(click, 160 - 14, 120);
    EXPECT_GT(red(ring), 200);
    EXPECT_LT(blue(ring), 90);
    // The lamp is lit at the click and dark 0.2 s later.
    EXPECT_GT(red(pixel(click, 25, 25)), 220);
    EXPECT_LT(red(pixel(output[36], 25, 25)), 150);
    // The time text stands right of the lamp.
    BgraImage plain(320, 240);
    paintSource(plain, 30);
    EXPECT_GT(meanDifference(*click.image, plain, 48, 16, 80, 20), 15);
    // Far from everything the picture is the source's.
    EXPECT_LT(meanDifference(*click.image, plain, 200, 20, 100, 60), 3);
    // Between two move events the pointer is interpolated: at 0.2 s it is 40 % of the way.
    EXPECT_GT(green(pixel(output[0], 40, 40)), 180);
    EXPECT_GT(green(pixel(output[6], 64, 64)), 180);
    EXPECT_GT(green(pixel(output[15], 100, 100)), 180);

    // Progress: every 15th frame at most 0.95, then 1.0 once finished.
    ASSERT_EQ(outcome.progress.size(), 5u);
    EXPECT_NEAR(outcome.progress[0], (14.0 / 30.0) / 2.0, 1e-9);
    for (size_t i = 0; i + 1 < outcome.progress.size(); ++i) {
        EXPECT_LE(outcome.progress[i], 0.95);
        EXPECT_LE(outcome.progress[i], outcome.progress[i + 1]);
    }
    EXPECT_EQ(outcome.progress.back(), 1.0);

    Log::flush();
    std::string log = TestFolder::read(Log::url());
    EXPECT_NE(log.find("[Render] test-output.mov: 60 Bilder, 2.0 s\n"), std::string::npos) << log;
}

// The copied tracks are the source's packets, byte for byte and at the same times.
void expectSamePackets(const std::filesystem::path& sourceFile, int sourceStream,
                       const std::filesystem::path& outputFile, int outputStream) {
    auto source = AudioPacketReader::open(sourceFile, sourceStream);
    auto output = AudioPacketReader::open(outputFile, outputStream);
    ASSERT_TRUE(source && output);
    int count = 0;
    for (;; ++count) {
        auto a = source.value()->copyNextPacket();
        auto b = output.value()->copyNextPacket();
        ASSERT_EQ(a.has_value(), b.has_value()) << "packet " << count;
        if (!a)
            break;
        ASSERT_EQ(a->packet->size, b->packet->size) << "packet " << count;
        ASSERT_EQ(
            std::memcmp(a->packet->data, b->packet->data, static_cast<size_t>(a->packet->size)), 0)
            << "packet " << count;
        EXPECT_NEAR(a->presentationTime().seconds(), b->presentationTime().seconds(), 1e-6);
    }
    EXPECT_GT(count, 80); // 2 s of AAC at 48 kHz: about 94 packets
}

TEST_F(CheckrenderRun, everyAudioTrackIsCopiedPacketForPacketFromAnHevcSource) {
    SourceSpec spec;
    spec.encoder = VideoEncoder::libx265;
    spec.audioTracks = 2;
    prepare(clickTrack(), spec);
    RenderOutcome outcome = runRender(folder);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;

    auto sourceAsset = MovieAsset::open(folder.path() / "source.mov");
    auto outputAsset = MovieAsset::open(folder.path() / "test-output.mov");
    ASSERT_TRUE(sourceAsset && outputAsset);
    auto sourceAudio = sourceAsset.value().tracks(TrackType::audio);
    auto outputAudio = outputAsset.value().tracks(TrackType::audio);
    ASSERT_EQ(sourceAudio.size(), 2u);
    ASSERT_EQ(outputAudio.size(), 2u);
    auto outputVideo = outputAsset.value().tracks(TrackType::video);
    ASSERT_EQ(outputVideo.size(), 1u);
    EXPECT_EQ(outputVideo[0].codecName, "h264");
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        expectSamePackets(folder.path() / "source.mov", sourceAudio[i].streamIndex,
                          folder.path() / "test-output.mov", outputAudio[i].streamIndex);
    }
}

TEST_F(CheckrenderRun, withoutPointerEventsThePictureIsTheSourceAndThereIsNoAudioTrackToCopy) {
    PointerTrack track = clickTrack();
    track.events.clear();
    SourceSpec spec;
    spec.audioTracks = 0;
    prepare(track, spec);
    RenderOutcome outcome = runRender(folder);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(outcome.result.value().frames, 60);

    auto source = frames("source.mov");
    auto output = frames("test-output.mov");
    ASSERT_EQ(output.size(), source.size());
    for (size_t i = 0; i < output.size(); i += 7)
        EXPECT_LT(meanDifference(*output[i].image, *source[i].image, 0, 0, 320, 240), 1.5)
            << "frame " << i;
    auto asset = MovieAsset::open(folder.path() / "test-output.mov");
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset.value().tracks(TrackType::audio).empty());
}

TEST_F(CheckrenderRun, aSourceSmallerThanCaptureJsonSaysIsShownTopLeftOnBlack) {
    SourceSpec small;
    small.width = 160;
    small.height = 120;
    small.frames = 20;
    PointerTrack track = clickTrack();
    track.events.clear();
    prepare(track, small);
    SourceSpec full;
    full.frames = 20;
    captureInfoFor(full).save(folder);
    RenderOutcome outcome = runRender(folder);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    auto output = frames("test-output.mov");
    ASSERT_EQ(output.size(), 20u);
    ASSERT_EQ(output[5].image->width(), 320);
    BgraImage plain(160, 120);
    paintSource(plain, 5);
    const uint32_t inside = pixel(output[5], 80, 60);
    EXPECT_NEAR(green(inside), green(plain.view().pixels(60)[80]), 6);
    const uint32_t outside = pixel(output[5], 250, 200);
    EXPECT_LT(red(outside) + green(outside) + blue(outside), 20);
}

// Damaged or hostile folder contents that the render survives: skipped elements, and an old
// or planted test-output.mov that is replaced without writing through it.
TEST_F(CheckrenderRun, brokenCursorImagesDrawTheDotAndAPlantedOutputLinkIsReplaced) {
    PointerTrack track = clickTrack();
    track.cursorImages = {{"c0", "cursors/c0.png", 24, 24, 6, 6, 1, true}};
    prepare(track);
    folder.write("cursors/c0.png", "\x89PNG\r\n\x1a\n not really a png");
    TestFolder outside;
    const auto victim = outside.write("victim.mov", "keep me");
    std::filesystem::create_symlink(victim, folder.path() / "test-output.mov");

    RenderOutcome outcome = runRender(folder);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message;
    EXPECT_EQ(TestFolder::read(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "test-output.mov"));
    auto output = frames("test-output.mov");
    ASSERT_EQ(output.size(), 60u);
    // The white dot (radius 8) instead of the cursor at the click position.
    const uint32_t dot = pixel(output[30], 160 + 4, 120 + 4);
    EXPECT_GT(red(dot), 220);
    EXPECT_GT(green(dot), 220);
    EXPECT_GT(blue(dot), 220);
}

// Cancelled at frame 15: the completion says so once and an earlier check video stays as it
// was, with no temporary file beside it.
TEST_F(CheckrenderRun, cancelKeepsAnEarlierCheckVideoAndCompletesOnce) {
    prepare(clickTrack());
    const auto earlier = folder.write("test-output.mov", "an earlier check video");
    std::mutex mutex;
    std::condition_variable done;
    std::vector<spulwerk::Result<CursorRenderer::Result>> completions;
    {
        CursorRenderer renderer{Deliver()};
        renderer.render(
            folder, [&](double) { renderer.cancel(); },
            [&](spulwerk::Result<CursorRenderer::Result> result) {
                std::lock_guard lock(mutex);
                completions.push_back(std::move(result));
                done.notify_all();
            });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return !completions.empty(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_FALSE(completions[0]);
    EXPECT_EQ(completions[0].error().message, "Prüfvideo abgebrochen.");
    EXPECT_EQ(TestFolder::read(earlier), "an earlier check video");
    size_t outputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        outputs += entry.path().filename().string().starts_with("test-output.mov");
    EXPECT_EQ(outputs, 1u);
}

struct FailureCase {
    const char* name;
    std::function<void(const TestFolder&)> damage;
    std::string expected; // the start of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckrenderFailure : public CheckrenderRun,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CheckrenderFailure, endsWithAClearMessage) {
    SourceSpec spec;
    spec.frames = 30;
    prepare(clickTrack(), spec);
    GetParam().damage(folder);
    RenderOutcome outcome = runRender(folder);
    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().message.starts_with(GetParam().expected))
        << outcome.result.error().message;
    EXPECT_FALSE(outcome.result.error().message.empty());
    EXPECT_TRUE(outcome.deliveredOnMainThread);
    for (double p : outcome.progress)
        EXPECT_LE(p, 0.95);
    // Neither a broken check video nor its temporary file stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("test-output.mov"))
            << entry.path();
}

void writeCapture(const TestFolder& folder, const std::function<void(CaptureInfo&)>& change) {
    SourceSpec spec;
    spec.frames = 30;
    CaptureInfo info = captureInfoFor(spec);
    change(info);
    info.save(folder);
}

void damageMiddle(const TestFolder& folder) {
    const auto file = folder.path() / "source.mov";
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(size * 2 / 5);
    std::string garbage(static_cast<size_t>(size / 5), '\xa5');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

const FailureCase failureCases[] = {
    {"damagedPointerJson",
     [](const TestFolder& f) { f.write("pointer.json", R"({"version": 1, "events": [)"); },
     "pointer.json"},
    {"unknownPointerKind",
     [](const TestFolder& f) {
         f.write("pointer.json",
                 R"({"version":1,"cursorChanges":[],"cursorImages":[],"events":[{"t":0,"px":1,)"
                 R"("py":1,"nx":0,"ny":0,"kind":"hover"}]})");
     },
     "pointer.json"},
    {"missingPointerJson",
     [](const TestFolder& f) { std::filesystem::remove(f.path() / "pointer.json"); },
     "pointer.json fehlt im Aufnahmeordner"},
    {"missingCaptureJson",
     [](const TestFolder& f) { std::filesystem::remove(f.path() / "capture.json"); },
     "capture.json fehlt im Aufnahmeordner"},
    {"missingSource", [](const TestFolder& f) { std::filesystem::remove(f.path() / "source.mov"); },
     "source.mov fehlt im Aufnahmeordner"},
    {"sourceIsText", [](const TestFolder& f) { f.write("source.mov", "no movie at all"); },
     "source.mov lässt sich nicht öffnen."},
    {"truncatedSource",
     [](const TestFolder& f) {
         const auto file = f.path() / "source.mov";
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
     },
     "source.mov lässt sich nicht öffnen."},
    // Damage inside the picture data: where it begins and the decoder's own message, not a
    // shorter video.
    {"damagedSourceData", damageMiddle, "source.mov lässt sich ab Sekunde 0."},
    {"absurdPixelWidth",
     [](const TestFolder& f) { writeCapture(f, [](CaptureInfo& i) { i.pixelWidth = 1'000'000; }); },
     "capture.json nennt eine unbrauchbare Bildgröße (1000000 × 240)."},
    {"negativePixelHeight",
     [](const TestFolder& f) { writeCapture(f, [](CaptureInfo& i) { i.pixelHeight = -2; }); },
     "capture.json nennt eine unbrauchbare Bildgröße (320 × -2)."},
    {"oddPixelWidth",
     [](const TestFolder& f) { writeCapture(f, [](CaptureInfo& i) { i.pixelWidth = 321; }); },
     "Ungültige Bildgröße 321 × 240"},
    {"zeroFps", [](const TestFolder& f) { writeCapture(f, [](CaptureInfo& i) { i.fps = 0; }); },
     "capture.json nennt eine unbrauchbare Bildrate (0)."},
    {"absurdScale",
     [](const TestFolder& f) { writeCapture(f, [](CaptureInfo& i) { i.pointPixelScale = 1e9; }); },
     "capture.json nennt einen unbrauchbaren Maßstab"},
};

INSTANTIATE_TEST_SUITE_P(Folders, CheckrenderFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace spulwerk::test
