// The preview shrunk far below the canvas: each shown pixel is the mean of the canvas pixels it
// covers (as near as a bilinear pass at half the shrink allows), so that a screen recording's
// text stays legible instead of breaking apart into the pixels a plain bilinear pass hits.
#include "preview/HalfScale.h"
#include "preview/PreviewPlayer.h"
#include "render/PreviewImage.h"

#include "PreviewTestRecording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace spulwerk {
namespace {

TEST(PreviewHalfScale, EachPixelIsTheRoundedMeanOfItsBlock) {
    // Odd widths leave a scalar tail beside the pairs; the last column and row are unused.
    BgraImage in(11, 5);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width() * 4; ++x)
            in.data()[y * in.stride() + x] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
    BgraImage out(5, 2);
    halveInto(in.view(), out.view());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5 * 4; ++x) {
            const uint8_t* top = in.data() + 2 * y * in.stride();
            const uint8_t* bottom = top + in.stride();
            const int c = x % 4, px = x / 4;
            const int sum =
                top[8 * px + c] + top[8 * px + 4 + c] + bottom[8 * px + c] + bottom[8 * px + 4 + c];
            EXPECT_EQ(out.data()[y * out.stride() + x], (sum + 2) / 4) << x << "," << y;
        }
}

// Mean absolute difference per channel between the shown frame and the canvas averaged over
// 4 × 4 blocks (the view is a quarter of the canvas each way).
double differenceFromAreaMean(const BgraImage& shown, const BgraImage& canvas) {
    double sum = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                int area = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        area +=
                            canvas.data()[(4 * y + dy) * canvas.stride() + 4 * (4 * x + dx) + c];
                sum += std::abs(shown.data()[y * shown.stride() + 4 * x + c] - area / 16.0);
            }
    return sum / (3.0 * shown.width() * shown.height());
}

TEST(PreviewDownscale, AQuarterSizedPreviewShowsTheMeanOfTheCanvasPixels) {
    setenv("PULSE_SERVER", "unix:/nonexistent/spulwerk-no-server", 1);
    // A source larger than the canvas's screen rectangle shown at a quarter: its text is
    // drawn with strokes one or two source pixels wide.
    DemoOptions options = test::previewDemo(0.5, 30);
    options.width = 1920;
    options.height = 1080;
    test::PreviewRecording recording(options);
    // The editor's canvas, with its padding and rounded corners.
    recording.composition = std::make_shared<Composition>(recording.recording, 2560, 1440);

    PreviewPlayer player;
    player.setViewSize(640, 360);
    player.replaceCurrentItem(
        std::make_shared<PlayerItem>(recording.composition->makePlayerItem()));
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    player.seek(0.2, [&](bool) {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; }));
    }
    const std::shared_ptr<const PreviewFrame> frame = player.latestFrame();
    ASSERT_TRUE(frame && frame->image);
    ASSERT_EQ(frame->image->width(), 640);
    ASSERT_EQ(frame->image->height(), 360);
    const std::optional<BgraImage> canvas = previewImage(*recording.composition, 0.2);
    ASSERT_TRUE(canvas);
    // Measured: a bilinear pass straight to the view's size is 1.56 levels off the mean on
    // average over the whole picture (most of it flat), composing at twice the size and
    // halving 0.44.
    EXPECT_LT(differenceFromAreaMean(*frame->image, *canvas), 0.9);
}

} // namespace
} // namespace spulwerk
