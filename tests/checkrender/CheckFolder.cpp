// Fixture folders for the check render's tests.
#include "CheckFolder.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <semaphore>

namespace spulwerk::test {

void paintSource(BgraImage& image, int frame) {
    const int base = 40 + (frame * 3) % 120;
    for (int y = 0; y < image.height(); ++y) {
        uint32_t* row = image.view().pixels(y);
        for (int x = 0; x < image.width(); ++x) {
            const auto b = static_cast<uint32_t>(base + x * 60 / image.width());
            const auto g = static_cast<uint32_t>(base + y * 60 / image.height());
            const auto r = static_cast<uint32_t>(base);
            row[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
}

MediaTime sourceFrameTime(const SourceSpec& spec, int frame) {
    return MediaTime{static_cast<int64_t>(frame) * 90000 / spec.fps, 90000};
}

void writeSourceMovie(const std::filesystem::path& path, const SourceSpec& spec) {
    auto created = MovieWriter::create(path, FileType::quickTime);
    ASSERT_TRUE(created) << created.error().message;
    MovieWriter& writer = *created.value();
    VideoSettings video;
    video.encoder = spec.encoder;
    video.width = spec.width;
    video.height = spec.height;
    video.averageBitRate = 2'000'000;
    video.maxKeyFrameInterval = spec.fps;
    video.expectedFrameRate = spec.fps;
    video.preset = "veryfast";
    auto videoInput = writer.addVideoInput(video, DataTiming::pull);
    ASSERT_TRUE(videoInput) << videoInput.error().message;
    std::vector<MovieWriterInput*> audioInputs;
    for (int i = 0; i < spec.audioTracks; ++i) {
        auto input = writer.addAudioInput(AudioSettings{}, PcmFormat{}, DataTiming::pull);
        ASSERT_TRUE(input) << input.error().message;
        audioInputs.push_back(input.value());
    }
    ASSERT_TRUE(writer.startWriting()) << writer.error()->message;
    writer.startSession(MediaTime{0, 90000});

    std::latch done(static_cast<std::ptrdiff_t>(1 + audioInputs.size()));
    int next = 0;
    MovieWriterInput* in = videoInput.value();
    in->requestMediaDataWhenReady("test.video", [&] {
        while (in->isReadyForMoreMediaData() && next < spec.frames) {
            auto buffer = in->makePixelBuffer();
            if (!buffer)
                return;
            paintSource(*buffer, next);
            if (!in->appendPixelBuffer(std::move(buffer), sourceFrameTime(spec, next)))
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
        const double frequency = 440.0 * static_cast<double>(i + 1);
        audio->requestMediaDataWhenReady("test.audio" + std::to_string(i), [&, audio, frequency,
                                                                            i] {
            std::vector<float> chunk(2 * 1024);
            while (audio->isReadyForMoreMediaData() && written[i] < totalSamples) {
                const int n = static_cast<int>(std::min<int64_t>(1024, totalSamples - written[i]));
                for (int s = 0; s < n; ++s) {
                    const double t = static_cast<double>(written[i] + s) / 48000.0;
                    const auto v = static_cast<float>(0.3 * std::sin(2 * M_PI * frequency * t));
                    chunk[2 * static_cast<size_t>(s)] = v;
                    chunk[2 * static_cast<size_t>(s) + 1] = v;
                }
                if (!audio->appendPcm(chunk.data(), n, MediaTime{written[i], 48000}))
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

CaptureInfo captureInfoFor(const SourceSpec& spec, double pointPixelScale) {
    CaptureInfo info;
    info.createdAt = "2025-03-14T08:27:41Z";
    info.displayWidth = spec.width / pointPixelScale;
    info.displayHeight = spec.height / pointPixelScale;
    info.contentWidth = info.displayWidth;
    info.contentHeight = info.displayHeight;
    info.pointPixelScale = pointPixelScale;
    info.pixelWidth = spec.width;
    info.pixelHeight = spec.height;
    info.fps = spec.fps;
    info.systemAudio = spec.audioTracks > 0;
    info.duration = static_cast<double>(spec.frames) / spec.fps;
    info.framesWritten = spec.frames;
    info.sourceKind = "display";
    return info;
}

void writeCursorPng(const std::filesystem::path& file, int width, int height, int hotspotX,
                    int hotspotY) {
    std::filesystem::create_directories(file.parent_path());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0, 0, 1, 1);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 1, 0, 1);
    cairo_rectangle(cr, hotspotX - 1, hotspotY - 1, 3, 3);
    cairo_fill(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

RenderOutcome runRender(const std::filesystem::path& folder) {
    static int argc = 1;
    static char name[] = "checkrender_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    RenderOutcome outcome;
    bool completed = false;
    QThread* mainThread = QThread::currentThread();
    CursorRenderer::render(
        folder,
        [&](double fraction) {
            outcome.deliveredOnMainThread &= QThread::currentThread() == mainThread;
            outcome.progress.push_back(fraction);
        },
        [&](spulwerk::Result<CursorRenderer::Result> result) {
            outcome.deliveredOnMainThread &= QThread::currentThread() == mainThread;
            outcome.result = std::move(result);
            completed = true;
            QCoreApplication::quit();
        });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::quit(); });
    timeout.start(120'000);
    app->exec();
    timeout.stop();
    EXPECT_TRUE(completed) << "the render did not complete within two minutes";
    return outcome;
}

double meanDifference(const BgraImage& a, const BgraImage& b, int x, int y, int width, int height) {
    double sum = 0;
    int count = 0;
    for (int row = y; row < y + height; ++row)
        for (int col = x; col < x + width; ++col) {
            const uint8_t* p = a.view().row(row) + col * 4;
            const uint8_t* q = b.view().row(row) + col * 4;
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(static_cast<int>(p[c]) - static_cast<int>(q[c]));
                ++count;
            }
        }
    return count ? sum / count : 0;
}

} // namespace spulwerk::test
