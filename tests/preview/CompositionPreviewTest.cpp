// The preview item, video composition and audio mix a composition builds for the player, and
// the compositor's refusals.
#include "media/FrameGrabber.h"
#include "preview/PreviewTestRecording.h"
#include "render/DualSourceCompositor.h"

#include <gtest/gtest.h>

namespace spulwerk {
namespace {

using test::PreviewRecording;

struct WebcamOffsetCase {
    double offset;
    bool placed;
    double at, mediaStart, duration;
};

// A 2 s recording with a webcam movie of 1.5 s (the demo's offset 0.5 when it was written).
class WebcamPlacement : public ::testing::TestWithParam<WebcamOffsetCase> {};

TEST_P(WebcamPlacement, followsTheOffsetAndLeavesOutShortStretches) {
    DemoOptions options = test::previewDemo(2, 30);
    options.webcam = true;
    options.audio = false;
    static PreviewRecording recording(options);
    const WebcamOffsetCase c = GetParam();
    recording.setWebcamOffset(c.offset);

    PlayerItem item = recording.composition->makePlayerItem();
    ASSERT_TRUE(item.screen);
    EXPECT_EQ(item.screen->at, 0);
    EXPECT_DOUBLE_EQ(item.screen->duration, 2);
    EXPECT_DOUBLE_EQ(item.duration, 2);
    EXPECT_EQ(recording.composition->previewScreenTrackID(), item.screen->trackID);
    ASSERT_EQ(item.webcam.has_value(), c.placed);
    EXPECT_EQ(recording.composition->previewWebcamTrackID().has_value(), c.placed);
    const auto& instruction = dynamic_cast<const SpulwerkCompositionInstruction&>(
        *item.videoComposition->instructions.at(0));
    EXPECT_EQ(instruction.webcamTrackID.has_value(), c.placed);
    EXPECT_EQ(instruction.requiredSourceTrackIDs().size(), c.placed ? 2u : 1u);
    if (!c.placed)
        return;
    EXPECT_NEAR(item.webcam->at, c.at, 1e-9);
    EXPECT_NEAR(item.webcam->mediaStart, c.mediaStart, 1e-9);
    EXPECT_NEAR(item.webcam->duration, c.duration, 0.02);
    // Source time t shows webcam time t − offset.
    EXPECT_NEAR(item.webcam->mediaTime(1.2), 1.2 - c.offset, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Offsets, WebcamPlacement,
                         ::testing::Values(WebcamOffsetCase{0.8, true, 0.8, 0, 1.2},
                                           WebcamOffsetCase{-0.5, true, 0, 0.5, 1.0},
                                           WebcamOffsetCase{0, true, 0, 0, 1.5},
                                           // Exactly 0.1 s left at the recording's end, and
                                           // at the webcam movie's end.
                                           WebcamOffsetCase{1.9, false, 0, 0, 0},
                                           WebcamOffsetCase{-1.4, false, 0, 0, 0}));

TEST(CompositionPreview, itemSpansTheWholeRecordingWhateverTheTrimAndCuts) {
    PreviewRecording recording(test::previewDemo(1.5, 30));
    ProjectSettings settings = recording.composition->settings();
    settings.trimStart = 0.4;
    settings.trimEnd = 1.2;
    settings.cuts = {CutRange{0.6, 0.8}};
    recording.composition->setSettings(settings);
    PlayerItem item = recording.composition->makePlayerItem();
    ASSERT_TRUE(item.screen);
    EXPECT_EQ(item.screen->at, 0);
    EXPECT_DOUBLE_EQ(item.screen->duration, 1.5);
    ASSERT_EQ(item.audio.size(), 2u);
    for (const PreviewTrack& audio : item.audio)
        EXPECT_DOUBLE_EQ(audio.duration, 1.5);
    const VideoComposition& video = *item.videoComposition;
    EXPECT_EQ(video.renderWidth, test::previewSourceWidth);
    EXPECT_EQ(video.frameRate, 30);
    ASSERT_EQ(video.instructions.size(), 1u);
    EXPECT_DOUBLE_EQ(video.instructions[0]->timeRange.duration, 2.5);
}

TEST(CompositionPreview, audioMixCarriesTheVolumesUnchangedAlsoBeforeAnyItem) {
    PreviewRecording recording(test::previewDemo(1, 30));
    ProjectSettings settings = recording.composition->settings();
    settings.systemVolume = 1.4;
    settings.micVolume = 0.25;
    recording.composition->setSettings(settings);

    // Before makePlayerItem: source.mov's own tracks.
    std::shared_ptr<const AudioMix> early = recording.composition->makeAudioMix();
    ASSERT_EQ(early->inputParameters.size(), 2u);
    EXPECT_FLOAT_EQ(early->inputParameters[0].volume, 1.4f);
    EXPECT_FLOAT_EQ(early->inputParameters[1].volume, 0.25f);
    EXPECT_EQ(early->inputParameters[0].file, recording.composition->sourceFile());

    PlayerItem item = recording.composition->makePlayerItem();
    ASSERT_EQ(item.audio.size(), 2u);
    // The early mix names the same tracks as the item.
    EXPECT_FLOAT_EQ(early->volume(item.audio[0]), 1.4f);
    EXPECT_FLOAT_EQ(early->volume(item.audio[1]), 0.25f);
    EXPECT_EQ(item.audioMix->inputParameters[1].trackID, item.audio[1].trackID);

    // A capture with a microphone only: its one track gets micVolume.
    CaptureInfo info = CaptureInfo::load(recording.recording);
    info.systemAudio = false;
    info.save(recording.recording);
    recording.open();
    settings.micVolume = 0.5;
    recording.composition->setSettings(settings);
    std::shared_ptr<const AudioMix> micOnly = recording.composition->makeAudioMix();
    EXPECT_FLOAT_EQ(micOnly->inputParameters.at(0).volume, 0.5f);
    EXPECT_FLOAT_EQ(micOnly->inputParameters.at(1).volume, 1.0f);
}

TEST(DualSourceCompositor, refusesWhatItCannotCompose) {
    PreviewRecording recording(test::previewDemo(0.5, 30));
    std::shared_ptr<Composition> composition = recording.composition;
    composition->makePlayerItem();
    std::shared_ptr<const VideoComposition> video = composition->makeVideoComposition();
    const VideoCompositionInstruction* ours = video->instructions.at(0).get();
    const VideoCompositionInstruction foreign(TimeRange{0, 10});

    BgraImage source(test::previewSourceWidth, test::previewSourceHeight);
    BgraImage out(test::previewSourceWidth, test::previewSourceHeight);
    const BgraConstView sourceView = source.view();
    struct Case {
        const char* name;
        const VideoCompositionInstruction* instruction;
        bool screenFrame;
        bool outputBuffer;
        bool composed;
    };
    const Case cases[] = {
        {"composes", ours, true, true, true},
        {"foreign instruction", &foreign, true, true, false},
        {"no screen frame", ours, false, true, false},
        {"no output buffer", ours, true, false, false},
    };
    const DualSourceCompositor compositor;
    for (const Case& c : cases) {
        VideoCompositionRequest request;
        request.instruction = c.instruction;
        request.compositionTime = 0.2;
        request.sourceFrame = [&](TrackID id) -> const BgraConstView* {
            return c.screenFrame && id == composition->previewScreenTrackID() ? &sourceView
                                                                              : nullptr;
        };
        request.renderWidth = out.width();
        request.renderHeight = out.height();
        request.newPixelBuffer = [&] {
            return c.outputBuffer ? out.view() : BgraView{};
        };
        Result<BgraView> result = compositor.startRequest(request);
        EXPECT_EQ(result.ok(), c.composed) << c.name;
        if (!result.ok()) {
            EXPECT_EQ(result.error().message, "Vorschaubild konnte nicht gebaut werden.") << c.name;
        }
    }

    // The instruction does not keep its composition alive.
    const std::weak_ptr<Composition> weak = composition;
    composition.reset();
    recording.composition.reset();
    EXPECT_TRUE(weak.expired());
    VideoCompositionRequest request;
    request.instruction = ours;
    request.sourceFrame = [&](TrackID) {
        return &sourceView;
    };
    request.renderWidth = out.width();
    request.renderHeight = out.height();
    request.newPixelBuffer = [&] {
        return out.view();
    };
    Result<BgraView> gone = compositor.startRequest(request);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, "Vorschaubild konnte nicht gebaut werden.");
}

TEST(FrameGrabber, grabsTheFrameShownAtEachTimeInAnyOrder) {
    PreviewRecording recording(test::previewDemo(3, 30));
    FrameGrabber grabber(recording.composition->sourceFile());
    // On from the previous grab, the same again, back across a key frame, far ahead, between
    // two frames (the earlier one is shown), beyond the end.
    const std::pair<double, int> cases[] = {{0.5, 15}, {0.6, 18},  {0.6, 18}, {0.1, 3},
                                            {2.5, 75}, {2.51, 75}, {1.0, 30}, {29.0 / 30, 29},
                                            {5.0, 89}, {0.0, 0}};
    for (auto [time, expected] : cases) {
        Result<VideoFrame> frame = grabber.grab(time);
        ASSERT_TRUE(frame) << time << ": " << frame.error().message;
        EXPECT_EQ(frameCounterAt(frame.value().image->view()), expected) << time;
    }
    FrameGrabber missing(recording.folder.path() / "missing.mov");
    EXPECT_FALSE(missing.grab(0));
}

} // namespace
} // namespace spulwerk
