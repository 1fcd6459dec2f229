// Speed of one composed 2560 x 1440 frame from a 3024 x 1964 source, at zoom 1 and 2, on one
// and on four threads, against a plain copy of the canvas.
#include "SyntheticRecording.h"
#include "render/Composition.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace spulwerk::bench {
namespace {

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<Composition> composition;
    Fixture(double zoom) : folder(writeSyntheticRecording(zoom)) {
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
    ->Args({1, 4})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void copyCanvas(benchmark::State& state) {
    BgraImage from(2560, 1440), to(2560, 1440);
    std::memset(from.data(), 0x40, static_cast<size_t>(from.stride()) * from.height());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), static_cast<size_t>(from.stride()) * from.height());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copyCanvas)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace spulwerk::bench

BENCHMARK_MAIN();
