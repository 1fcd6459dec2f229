// Fixture folders for the check render's tests.
#include "CheckFolder.h"

#include "support/TestMovieWriter.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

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

void writeSourceMovie(const std::filesystem::path& path, const SourceSpec& spec) {
    TestMovie movie;
    movie.video.encoder = spec.encoder;
    movie.video.width = spec.width;
    movie.video.height = spec.height;
    movie.video.averageBitRate = 2'000'000;
    movie.video.maxKeyFrameInterval = spec.fps;
    movie.video.preset = "veryfast";
    movie.fps = spec.fps;
    movie.frames = spec.frames;
    for (int i = 0; i < spec.audioTracks; ++i)
        movie.tones.push_back(TestTone{440.0 * (i + 1), 0.3f});
    movie.paint = paintSource;
    writeTestMovie(path, movie);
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
    CursorRenderer renderer;
    renderer.render(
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
