// Speed of one composed 2560 x 1440 frame from a 3024 x 1964 source, at zoom 1 and 2, on one,
// two and four threads, with and without a webcam bubble, against a plain copy of the canvas.
// The cold forms start every timed step with nothing of its memory in any cache, as a frame of
// the export meets it: the yardstick is the cold copy.
#include "SyntheticRecording.h"
#include "base/BandPool.h"
#include "render/Composition.h"
#include "render/CompositionSnapshot.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace spulwerk::bench {
namespace {

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<Composition> composition;
    explicit Fixture(double zoom, bool withWebcam = false)
        : folder(writeSyntheticRecording(zoom, withWebcam)) {
        composition = std::make_unique<Composition>(folder);
    }
    ~Fixture() {
        composition.reset();
        std::filesystem::remove_all(folder);
    }
};

const BgraImage& source() {
    static const BgraImage image = syntheticDesktop();
    return image;
}

// A webcam frame of the demo recording's size.
const BgraImage& webcamFrame() {
    static const BgraImage image = [] {
        BgraImage frame(1280, 720);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                frame.view().pixels(y)[x] = bgra(40 + x / 10, 120, 200 - y / 4);
        return frame;
    }();
    return image;
}

// Takes memory out of all caches before a timed step: the buffers the step reads and writes
// line by line, and everything else (the composition's own images) by reading a buffer several
// times larger than the last-level cache a core shares.
class ColdCaches {
public:
    ColdCaches() : sweep_(std::size_t{128} << 20, 1) {}

    void evict(std::initializer_list<BgraConstView> buffers) {
        uint64_t sum = 0;
        for (std::size_t i = 0; i < sweep_.size(); i += 64)
            sum += sweep_[i];
        benchmark::DoNotOptimize(sum);
        for (const BgraConstView& buffer : buffers) {
            const uint8_t* begin = buffer.data;
            const uint8_t* end = buffer.row(buffer.height);
            for (const uint8_t* line = begin; line < end; line += 64)
                _mm_clflush(line);
        }
        _mm_mfence();
    }

private:
    std::vector<uint8_t> sweep_;
};

void composeFrame(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Fixture fixture(zoom);
    BgraImage out(2560, 1440);
    for (auto _ : state) {
        fixture.composition->composeParallel(source().view(), nullptr, clickTime, out.view(),
                                             threads);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(composeFrame)
    ->ArgNames({"zoom", "threads"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({1, 4})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bubble's share: the same frame with a 1280 x 720 webcam picture in it.
void composeFrameWithWebcam(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    Fixture fixture(zoom, true);
    BgraImage out(2560, 1440);
    const BgraConstView webcam = webcamFrame().view();
    for (auto _ : state) {
        fixture.composition->compose(source().view(), &webcam, clickTime, out.view());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(composeFrameWithWebcam)
    ->ArgName("zoom")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread, from cold memory: the source frame, the webcam frame, the output and the
// composition's images all outside the caches when the frame starts.
void composeFrameCold(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    const bool withWebcam = state.range(1) != 0;
    Fixture fixture(zoom, withWebcam);
    BgraImage out(2560, 1440);
    const BgraConstView webcam = webcamFrame().view();
    ColdCaches caches;
    for (auto _ : state) {
        state.PauseTiming();
        caches.evict({source().view(), webcam, out.view()});
        state.ResumeTiming();
        fixture.composition->compose(source().view(), withWebcam ? &webcam : nullptr, clickTime,
                                     out.view());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(composeFrameCold)
    ->ArgNames({"zoom", "webcam"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same, handed to a row sink chunk by chunk instead of written to a canvas buffer (the
// sink only touches each chunk): what a caller that converts the rows in the cache pays.
void composeFrameColdToSink(benchmark::State& state) {
    const bool withWebcam = state.range(0) != 0;
    Fixture fixture(1, withWebcam);
    const BgraConstView webcam = webcamFrame().view();
    const auto snapshot = fixture.composition->snapshot();
    ColdCaches caches;
    uint32_t seen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        caches.evict({source().view(), webcam});
        state.ResumeTiming();
        snapshot->compose(source().view(), withWebcam ? &webcam : nullptr, clickTime, 0, 1440,
                          [&](BgraConstView rows, int, int) { seen += rows.pixels(0)[0]; });
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(composeFrameColdToSink)
    ->ArgName("webcam")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// As the export composes: bands on a persistent pool, twice as many bands as threads, each band
// through Composition::compose (which copies the render state per band).
void composeFramePooled(benchmark::State& state) {
    const double zoom = static_cast<double>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Fixture fixture(zoom);
    BgraImage out(2560, 1440);
    BandPool bands(threads);
    const int bandCount = threads * 2;
    const int rows = (out.height() + bandCount - 1) / bandCount;
    for (auto _ : state) {
        bands.run(bandCount, [&](int band) {
            const int first = band * rows;
            fixture.composition->compose(source().view(), nullptr, clickTime, out.view(), first,
                                         std::min(rows, out.height() - first));
        });
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(composeFramePooled)
    ->ArgNames({"zoom", "threads"})
    ->Args({1, 2})
    ->Args({2, 2})
    ->Args({1, 4})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The memory bandwidth the frame has to live with: one canvas copy, split into one band per
// thread, the buffers as warm as the step before left them.
void copyCanvas(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    BgraImage from(2560, 1440), to(2560, 1440);
    std::memset(from.data(), 0x40, static_cast<size_t>(from.stride()) * from.height());
    const size_t band = static_cast<size_t>(from.stride()) * (1440 / threads);
    for (auto _ : state) {
        std::vector<std::jthread> workers;
        for (int t = 1; t < threads; ++t)
            workers.emplace_back(
                [&, t] { std::memcpy(to.data() + t * band, from.data() + t * band, band); });
        std::memcpy(to.data(), from.data(), band);
        workers.clear();
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copyCanvas)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick of the cold compose: one thread copies the canvas with neither buffer in any
// cache.
void copyCanvasCold(benchmark::State& state) {
    BgraImage from(2560, 1440), to(2560, 1440);
    std::memset(from.data(), 0x40, static_cast<size_t>(from.stride()) * from.height());
    std::memset(to.data(), 0, static_cast<size_t>(to.stride()) * to.height());
    const size_t bytes = static_cast<size_t>(from.stride()) * from.height();
    ColdCaches caches;
    for (auto _ : state) {
        state.PauseTiming();
        caches.evict({from.view(), to.view()});
        state.ResumeTiming();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copyCanvasCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference the composer is measured against: pixman's bilinear scale of the whole source
// into the 1973 x 1282 screen rectangle, nothing else.
void pixmanScaleOnly(benchmark::State& state) {
    BgraImage out(2560, 1440);
    const BgraImage& image = source();
    pixman_image_t* src = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, image.width(), image.height(),
        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.data())), image.stride());
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, out.width(), out.height(),
                                 reinterpret_cast<uint32_t*>(out.data()), out.stride());
    const double scale = 1281.6 / sourceHeight;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(1 / scale),
                                pixman_double_to_fixed(1 / scale));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    const int width = static_cast<int>(sourceWidth * scale), height = 1281;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 293, 79, width,
                                 height);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(pixmanScaleOnly)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace spulwerk::bench

BENCHMARK_MAIN();
