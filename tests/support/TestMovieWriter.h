// Small movies for tests, made with our own MovieWriter: pictures the test paints, pulled frame
// by frame, and a sine tone per audio track as PCM.
#pragma once

#include "base/BgraImage.h"
#include "media/MovieWriter.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace spulwerk::test {

struct TestTone {
    double frequency = 440;  // Hz
    float amplitude = 0.5f;  // 0: silence
    double startSeconds = 0; // the track's first sample, after the session start
};

struct TestMovie {
    FileType fileType = FileType::quickTime;
    WriterOptions options;
    // Width, height, encoder and its settings; the frame rate comes from fps.
    VideoSettings video;
    int fps = 30;
    int frames = 60;
    MediaTime start{0, 90000};   // the first frame's time and the session start
    std::vector<TestTone> tones; // one audio track each, 48 kHz stereo
    std::function<void(BgraImage& image, int frame)> paint;
    // The time of frame n; empty: testFrameTime(). Gaps make a movie like a recording, which
    // stores a frame only when the screen changed.
    std::function<MediaTime(int frame)> frameTime;
};

// The time of frame n: start + n / fps on the 90 kHz grid.
MediaTime testFrameTime(const TestMovie& movie, int frame);

// Writes and finishes the movie; fails the current test (ASSERT) on any writer error.
void writeTestMovie(const std::filesystem::path& path, const TestMovie& movie);

} // namespace spulwerk::test
