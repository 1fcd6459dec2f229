// Test movie generator on MovieWriter.
#include "TestMovies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <semaphore>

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
    WriterOptions options;
    options.movieFragmentInterval = spec.fragmentInterval;
    auto created = MovieWriter::create(path, spec.fileType, options);
    ASSERT_TRUE(created) << created.error().message;
    MovieWriter& writer = *created.value();
    VideoSettings video;
    video.width = spec.width;
    video.height = spec.height;
    video.averageBitRate = spec.bitRate;
    video.maxKeyFrameInterval = spec.keyFrameInterval;
    video.expectedFrameRate = spec.fps;
    auto videoInput = writer.addVideoInput(video, DataTiming::pull);
    ASSERT_TRUE(videoInput) << videoInput.error().message;
    std::vector<MovieWriterInput*> audioInputs;
    for (size_t i = 0; i < spec.toneAmplitudes.size(); ++i) {
        auto input = writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::pull);
        ASSERT_TRUE(input) << input.error().message;
        audioInputs.push_back(input.value());
    }
    ASSERT_TRUE(writer.startWriting()) << writer.error()->message;
    writer.startSession(frameTime(spec, 0));

    std::latch done(static_cast<std::ptrdiff_t>(1 + audioInputs.size()));
    int next = 0;
    MovieWriterInput* in = videoInput.value();
    in->requestMediaDataWhenReady("test.video", [&] {
        while (in->isReadyForMoreMediaData() && next < spec.frames) {
            auto buffer = in->makePixelBuffer();
            if (!buffer)
                return;
            paintFrame(*buffer, next);
            if (!in->appendPixelBuffer(std::move(buffer), frameTime(spec, next)))
                break;
            ++next;
        }
        if (next >= spec.frames || writer.status() == WriterStatus::failed) {
            in->markAsFinished();
            done.count_down();
        }
    });
    const int64_t totalSamples = static_cast<int64_t>(spec.frames) * 48000 / spec.fps;
    std::vector<int64_t> written(audioInputs.size(), 0);
    for (size_t i = 0; i < audioInputs.size(); ++i) {
        MovieWriterInput* audio = audioInputs[i];
        float amplitude = spec.toneAmplitudes[i];
        audio->requestMediaDataWhenReady(
            "test.audio" + std::to_string(i), [&, audio, amplitude, i] {
                std::vector<float> chunk(2 * 1000);
                while (audio->isReadyForMoreMediaData() && written[i] < totalSamples) {
                    int n = static_cast<int>(std::min<int64_t>(1000, totalSamples - written[i]));
                    for (int s = 0; s < n; ++s) {
                        double t = static_cast<double>(written[i] + s) / 48000.0;
                        auto v = static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * t));
                        chunk[2 * static_cast<size_t>(s)] = v;
                        chunk[2 * static_cast<size_t>(s) + 1] = v;
                    }
                    MediaTime at = frameTime(spec, 0) + MediaTime{written[i], 48000};
                    if (!audio->appendPcm(chunk.data(), n, at))
                        break;
                    written[i] += n;
                }
                if (written[i] >= totalSamples || writer.status() == WriterStatus::failed) {
                    audio->markAsFinished();
                    done.count_down();
                }
            });
    }
    done.wait();
    std::binary_semaphore finished(0);
    writer.finishWriting([&] { finished.release(); });
    finished.acquire();
    ASSERT_EQ(writer.status(), WriterStatus::completed)
        << (writer.error() ? writer.error()->message : "");
}

} // namespace spulwerk::test
