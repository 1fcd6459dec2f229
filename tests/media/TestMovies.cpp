// The media tests' movies: the marker pictures, and a MovieSpec handed to the shared writer.
#include "TestMovies.h"

#include "support/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace spulwerk::test {

void paintFrame(BgraImage& image, int frame) {
    // Moderate noise: enough detail to use the bit rate, not so much that the encoder
    // overshoots it at its highest quantiser.
    uint32_t seed = 0x9e3779b9u * static_cast<uint32_t>(frame + 1);
    for (int y = 0; y < image.height(); ++y) {
        uint32_t* row = image.view().pixels(y);
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t v = 96 + ((seed >> 24) & 0x3f);
            row[x] = 0xff000000u | (v << 16) | (v << 8) | v;
        }
    }
    // Two flat blocks: the frame number's high and low digit in base 16.
    const int block = std::min(32, std::min(image.width() / 2, image.height()));
    for (int part = 0; part < 2; ++part) {
        const auto level = static_cast<uint32_t>(markerLevel(part == 0 ? frame / 16 : frame % 16));
        for (int y = 0; y < block; ++y) {
            uint32_t* row = image.view().pixels(y) + part * block;
            for (int x = 0; x < block; ++x)
                row[x] = 0xff000000u | (level << 16) | (level << 8) | level;
        }
    }
}

int frameFromMarker(const BgraImage& image, int frames) {
    const int block = std::min(32, std::min(image.width() / 2, image.height()));
    int digits[2];
    for (int part = 0; part < 2; ++part) {
        const uint8_t* p = image.view().row(block / 2) + (part * block + block / 2) * 4;
        int green = p[1];
        int digit = (green - 16 + 7) / 14;
        if (digit < 0 || digit > 15 || std::abs(markerLevel(digit) - green) > 4)
            return -1;
        digits[part] = digit;
    }
    int n = digits[0] * 16 + digits[1];
    return n < frames ? n : -1;
}

MediaTime frameTime(const MovieSpec& spec, int frame) {
    return MediaTime::fromSeconds(spec.startSeconds, 90000) +
           MediaTime{static_cast<int64_t>(frame) * 90000 / spec.fps, 90000};
}

double rms(const float* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

void writeMovie(const std::filesystem::path& path, const MovieSpec& spec) {
    TestMovie movie;
    movie.fileType = spec.fileType;
    movie.options.movieFragmentInterval = spec.fragmentInterval;
    movie.video.width = spec.width;
    movie.video.height = spec.height;
    movie.video.averageBitRate = spec.bitRate;
    movie.video.maxKeyFrameInterval = spec.keyFrameInterval;
    movie.fps = spec.fps;
    movie.frames = spec.frames;
    movie.start = frameTime(spec, 0);
    for (float amplitude : spec.toneAmplitudes)
        movie.tones.push_back(TestTone{440, amplitude});
    movie.paint = paintFrame;
    writeTestMovie(path, movie);
}

void writeThenGetKilled(const std::function<int()>& write) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (const int failed = write())
            _exit(failed);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
}

} // namespace spulwerk::test
