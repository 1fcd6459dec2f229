// The test movie writer: one pull loop for the pictures, one per tone, then the finish.
#include "TestMovieWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <semaphore>
#include <string>

namespace spulwerk::test {

MediaTime testFrameTime(const TestMovie& movie, int frame) {
    return movie.start + MediaTime{static_cast<int64_t>(frame) * 90000 / movie.fps, 90000};
}

void writeTestMovie(const std::filesystem::path& path, const TestMovie& movie) {
    auto created = MovieWriter::create(path, movie.fileType, movie.options);
    ASSERT_TRUE(created) << created.error().message;
    MovieWriter& writer = *created.value();
    VideoSettings video = movie.video;
    video.expectedFrameRate = movie.fps;
    auto videoInput = writer.addVideoInput(video, DataTiming::pull);
    ASSERT_TRUE(videoInput) << videoInput.error().message;
    std::vector<MovieWriterInput*> audioInputs;
    for (size_t i = 0; i < movie.tones.size(); ++i) {
        auto input = writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::pull);
        ASSERT_TRUE(input) << input.error().message;
        audioInputs.push_back(input.value());
    }
    ASSERT_TRUE(writer.startWriting()) << writer.error()->message;
    writer.startSession(movie.start);

    std::latch done(static_cast<std::ptrdiff_t>(1 + audioInputs.size()));
    int next = 0;
    MovieWriterInput* in = videoInput.value();
    in->requestMediaDataWhenReady("test.video", [&] {
        while (in->isReadyForMoreMediaData() && next < movie.frames) {
            auto buffer = in->makePixelBuffer();
            if (!buffer)
                return;
            movie.paint(*buffer, next);
            const MediaTime time =
                movie.frameTime ? movie.frameTime(next) : testFrameTime(movie, next);
            // A refused picture (a time that does not increase, as some tests paint on
            // purpose) is left out; the loop goes on so that it always reaches the end.
            in->appendPixelBuffer(std::move(buffer), time);
            ++next;
            if (writer.status() == WriterStatus::failed)
                break;
        }
        if (next >= movie.frames || writer.status() == WriterStatus::failed) {
            in->markAsFinished();
            done.count_down();
        }
    });
    const int64_t totalSamples = static_cast<int64_t>(movie.frames) * 48000 / movie.fps;
    std::vector<int64_t> written(audioInputs.size(), 0);
    for (size_t i = 0; i < audioInputs.size(); ++i) {
        MovieWriterInput* audio = audioInputs[i];
        const TestTone tone = movie.tones[i];
        written[i] = std::llround(tone.startSeconds * 48000);
        audio->requestMediaDataWhenReady("test.audio" + std::to_string(i), [&, audio, tone, i] {
            std::vector<float> chunk(2 * 1024);
            while (audio->isReadyForMoreMediaData() && written[i] < totalSamples) {
                const int n = static_cast<int>(std::min<int64_t>(1024, totalSamples - written[i]));
                for (int s = 0; s < n; ++s) {
                    // The sine on the session's clock, wherever the track begins.
                    const double t = static_cast<double>(written[i] + s) / 48000.0;
                    const auto v = static_cast<float>(tone.amplitude *
                                                      std::sin(2 * M_PI * tone.frequency * t));
                    chunk[2 * static_cast<size_t>(s)] = v;
                    chunk[2 * static_cast<size_t>(s) + 1] = v;
                }
                audio->appendPcm(chunk.data(), n, movie.start + MediaTime{written[i], 48000});
                written[i] += n;
                if (writer.status() == WriterStatus::failed)
                    break;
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
