// A synthetic recording folder, as the screen recorder would leave it, for trying the studio
// without recording and as the tests' fixture: source.mov (a desktop picture in HEVC with a
// frame counter, system audio and microphone tones), an optional webcam.mov, pointer.json with
// cursor images, and capture.json.
#pragma once

#include "base/Result.h"
#include "media/MovieWriter.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace spulwerk {

// The tones, as peak levels of a sine (dBFS): the system audio track (stereo) and the
// microphone track (mono) differ in both, so that a test can tell them apart in a mix.
constexpr double demoSystemAudioFrequency = 440;
constexpr double demoSystemAudioLevelDb = -12;
constexpr double demoMicrophoneFrequency = 660;
constexpr double demoMicrophoneLevelDb = -18;

// The source frames whose presentation times lie in [startSeconds, endSeconds) are stored in
// source.mov but their bytes are overwritten with noise after the movie was finished: the
// container stays intact, decoding fails at the first of them (a reader can restart behind
// the range, at the next key frame).
struct DemoCorruption {
    double startSeconds = 0;
    double endSeconds = 0;
};

struct DemoOptions {
    double seconds = 10; // recording time; frame n is shown at n / fps, the movie ends here
    int width = 1920;    // source pixels, even, 320 × 180 … 7680 × 4320
    int height = 1080;
    int fps = 60;
    bool audio = true; // system audio and microphone tracks
    bool webcam = false;
    // HEVC as the recorders' hardware encoder writes it; libx264 for faster fixtures.
    VideoEncoder encoder = VideoEncoder::libx265;
    // Frames from one key frame to the next at most; 0: 2 × fps, as the recorder asks for.
    int keyFrameInterval = 0;
    // Store source.mov in 2-second fragments as the recorder does.
    bool fragmented = true;
    // The webcam's first frame lies this far after the screen's time zero (webcamOffset).
    double webcamOffset = 0.5;
    int webcamFps = 30;
    // 0 × 0: 16:9 within 1280 × 720 and not wider than the screen.
    int webcamWidth = 0;
    int webcamHeight = 0;
    std::optional<DemoCorruption> corruptVideo;
};

// Empty when the options can be written, else a German message naming what is wrong.
std::optional<Error> validateDemoOptions(const DemoOptions& options);

// The webcam movie's size for these options.
struct DemoWebcamSize {
    int width = 0;
    int height = 0;
};
DemoWebcamSize demoWebcamSize(const DemoOptions& options);

// Number of video frames in source.mov: every n with n / fps < seconds.
int demoFrameCount(const DemoOptions& options);

// Writes the recording into `folder`, which must not exist yet (it is created with its
// parents) or be an empty folder. `progress` receives the share of source frames encoded
// (0 … 1), on a worker thread of the writer. On failure the folder is left as it was found
// (emptied again, or removed when it was created here) and the error carries a German message
// or the media library's own.
Result<void> writeDemoRecording(const std::filesystem::path& folder, const DemoOptions& options,
                                std::function<void(double)> progress = {});

// Overwrites the stored bytes of the first video track's frames whose presentation times lie
// in [startSeconds, endSeconds) with noise; returns how many frames were hit. An error when
// the movie cannot be read or written, or no frame lies in the range.
Result<int> corruptVideoFrames(const std::filesystem::path& movie, double startSeconds,
                               double endSeconds);

} // namespace spulwerk
