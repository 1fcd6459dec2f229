// Cost of the motion engines on a one-hour recording: building the cursor path, and the
// per-frame look-ups, which must not allocate (counted by a replaced global operator new).
#include "motion/CursorEngine.h"
#include "motion/ZoomEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t> allocationCount{0};

} // namespace

// g++ takes the free() in the replaced operator delete for a mismatch with inlined new calls.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace spulwerk;

constexpr double sourceWidth = 1920;
constexpr double sourceHeight = 1080;
constexpr double oneHour = 3600;

// A small fixed-seed generator, so every run measures the same recording.
struct Random {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    double next() { // 0 ... 1
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    }
};

// 100 000 pointer events over one hour, every hundredth a click (1 000 clicks); the pointer
// wanders over the picture.
std::vector<PointerSample> oneHourOfPointer() {
    Random random;
    std::vector<PointerSample> events;
    constexpr int count = 100000;
    double x = sourceWidth / 2, y = sourceHeight / 2;
    for (int i = 0; i < count; ++i) {
        PointerSample s;
        s.t = oneHour * i / count;
        x = std::clamp(x + (random.next() - 0.5) * 80, 0.0, sourceWidth);
        y = std::clamp(y + (random.next() - 0.5) * 80, 0.0, sourceHeight);
        s.px = x;
        s.py = y;
        s.kind = i % 100 == 50 ? PointerKind::down : PointerKind::move;
        events.push_back(s);
    }
    return events;
}

// 200 bursts of four clicks, far enough apart to pan, one burst every 18 s.
std::vector<PointerSample> twoHundredBursts() {
    Random random;
    std::vector<PointerSample> clicks;
    for (int burst = 0; burst < 200; ++burst) {
        for (int i = 0; i < 4; ++i) {
            PointerSample s;
            s.t = burst * 18.0 + i * 1.5;
            s.px = random.next() * sourceWidth;
            s.py = random.next() * sourceHeight;
            s.kind = PointerKind::down;
            clicks.push_back(s);
        }
    }
    return clicks;
}

// Look-up times: random over the hour (and a little beyond both ends), the hard case for
// caches and branch prediction; or in frame order at 60 fps from a random start, as export
// and playback ask.
std::vector<double> queryTimes(bool inFrameOrder) {
    Random random;
    std::vector<double> times(4096);
    const double start = random.next() * (oneHour - 100);
    for (size_t i = 0; i < times.size(); ++i)
        times[i] = inFrameOrder ? start + static_cast<double>(i) / 60
                                : random.next() * (oneHour + 20) - 10;
    return times;
}

void BM_CursorEngineBuild(benchmark::State& state) {
    const auto events = oneHourOfPointer();
    for (auto _ : state) {
        CursorEngine engine(events, oneHour, 0.88);
        benchmark::DoNotOptimize(engine);
    }
    state.counters["samples"] =
        static_cast<double>(CursorEngine(events, oneHour, 0.88).sampleCount());
}
BENCHMARK(BM_CursorEngineBuild)->Unit(benchmark::kMillisecond);

void BM_CursorPosition(benchmark::State& state) {
    const CursorEngine engine(oneHourOfPointer(), oneHour, 0.88);
    const auto times = queryTimes(state.range(0) != 0);
    size_t i = 0;
    const uint64_t before = allocationCount.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.position(times[i]));
        i = (i + 1) & (times.size() - 1);
    }
    state.counters["allocations"] = static_cast<double>(allocationCount.load() - before);
}
BENCHMARK(BM_CursorPosition)->ArgName("frameOrder")->Arg(0)->Arg(1);

void BM_ZoomCamera(benchmark::State& state) {
    const ZoomEngine::Parameters parameters;
    const auto specs =
        ZoomEngine::autoSpecs(twoHundredBursts(), sourceWidth, sourceHeight, parameters);
    const ZoomEngine engine(specs, sourceWidth, sourceHeight, parameters);
    const auto times = queryTimes(state.range(0) != 0);
    size_t i = 0;
    const uint64_t before = allocationCount.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.camera(times[i]));
        i = (i + 1) & (times.size() - 1);
    }
    state.counters["allocations"] = static_cast<double>(allocationCount.load() - before);
    state.counters["zooms"] = static_cast<double>(engine.events().size());
}
BENCHMARK(BM_ZoomCamera)->ArgName("frameOrder")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
