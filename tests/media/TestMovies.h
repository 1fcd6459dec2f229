// Test movies made with our own writer: frames whose top-left blocks carry the frame number as
// grey levels (readable after lossy coding), noise elsewhere so the encoder spends its bit
// rate, and sine tones for the audio tracks.
#pragma once

#include "media/MovieWriter.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace spulwerk::test {

struct MovieSpec {
    FileType fileType = FileType::quickTime;
    int width = 320;
    int height = 240;
    int fps = 30;
    int frames = 60;
    int64_t bitRate = 1'000'000;
    int keyFrameInterval = 30;
    double startSeconds = 0; // the first frame's time and the session start
    // One entry per audio track: the sine's amplitude (0: silence) at 440 Hz.
    std::vector<float> toneAmplitudes;
    std::optional<double> fragmentInterval;
};

// Grey level of one base-16 digit of the frame number in the marker blocks.
inline int markerLevel(int digit) {
    return 16 + digit * 14;
}
// Frame number whose marker level is closest to the one read, among 0..frames-1.
int frameFromMarker(const BgraImage& image, int frames);
void paintFrame(BgraImage& image, int frame);

// The time of frame n: startSeconds + n / fps on the 90 kHz grid.
MediaTime frameTime(const MovieSpec& spec, int frame);

// Writes the movie (video pulled through requestMediaDataWhenReady, audio as PCM) and
// finishes it; fails the current test on any error.
void writeMovie(const std::filesystem::path& path, const MovieSpec& spec);

double rms(const float* samples, size_t count);

// Runs `write` in a child process, which then lets the encoder work for half a second and dies
// by SIGKILL, as a killed recorder does. `write` returns 0 when it wrote, else the exit status
// that tells why not. Fails the current test unless the child died so.
void writeThenGetKilled(const std::function<int()>& write);

} // namespace spulwerk::test
