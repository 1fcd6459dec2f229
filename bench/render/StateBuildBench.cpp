// The rebuild of the render state after one settings change, per kind of change, at the
// 2560 x 1440 canvas and at a typical view size: what a slider report costs before the
// preview can compose its frame. Pin with taskset for the core count:
//   taskset -c 0,1 build/bench/render_state_build_bench
#include "SyntheticRecording.h"
#include "base/BandPool.h"
#include "render/Composition.h"
#include "render/RenderStateBuilder.h"
#include "render/StaticImages.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace spulwerk::bench {
namespace {

struct Inputs {
    std::filesystem::path folder;
    RenderInputs inputs;
    Inputs() : folder(writeSyntheticRecording(1, true)) {
        const Composition composition(folder);
        inputs.info = composition.info();
        inputs.track = composition.track();
        inputs.hasWebcam = true;
        inputs.canvasWidth = composition.canvasWidth();
        inputs.canvasHeight = composition.canvasHeight();
        inputs.ringImage = SharedImage<BgraImage>(makeRingImage());
        inputs.buildThreads = BandPool::availableCores();
    }
    ~Inputs() { std::filesystem::remove_all(folder); }
};

Inputs& fixture() {
    static Inputs inputs;
    return inputs;
}

// The change a slider report makes, alternating between two values so that every build has
// something to draw again.
enum Kind { padding, corner, background, webcamSize, volume };
void change(ProjectSettings& s, Kind kind, int i) {
    const bool odd = i % 2 != 0;
    switch (kind) {
    case padding:
        s.padding = odd ? 0.06 : 0.055;
        break;
    case corner:
        s.cornerRadius = odd ? 30 : 26;
        break;
    case background:
        s.backgroundRed = odd ? 0.2 : 0.13;
        break;
    case webcamSize:
        s.webcamSize = odd ? 0.28 : 0.26;
        break;
    case volume:
        s.systemVolume = odd ? 0.8 : 1;
        break;
    }
}

void rebuildAfterChange(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // 0: exact images (the export), 1: the editor's background rebuilds.
    const ImageDrawing drawing = state.range(2) ? ImageDrawing::preview : ImageDrawing::exact;
    const int width = height * 16 / 9;
    const RenderInputs& inputs = fixture().inputs;
    ProjectSettings settings;
    std::vector<ZoomSpec> zooms = zoomSpecsFor(inputs, settings);
    std::shared_ptr<const RenderState> current =
        buildRenderState(inputs, settings, zooms, width, height, nullptr);
    int i = 0;
    for (auto _ : state) {
        change(settings, kind, ++i);
        current = buildRenderState(inputs, settings, zooms, width, height, current.get(), drawing);
        benchmark::DoNotOptimize(current.get());
    }
}
BENCHMARK(rebuildAfterChange)
    ->ArgNames({"kind", "height", "preview"})
    ->ArgsProduct({{padding, corner, background, webcamSize, volume}, {1440, 540}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The static images on their own at the canvas size.
void shadowAlpha(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Rect screen{79.2, 79.2, 2401.6, 1281.6};
    for (auto _ : state) {
        AlphaImage image = makeShadowAlpha(2560, 1440, screen, 26, 1, threads);
        benchmark::DoNotOptimize(image.row(0));
    }
}
BENCHMARK(shadowAlpha)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void backgroundImage(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BgraImage image = makeBackground(2560, 1440, {0.13, 0.16, 0.21}, threads);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(backgroundImage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void previewBackgroundImage(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        BgraImage image = makePreviewBackground(2560, 1440, {0.13, 0.16, 0.21}, threads);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(previewBackgroundImage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void shadowedBase(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const BgraImage background = makeBackground(2560, 1440, {0.13, 0.16, 0.21});
    const AlphaImage shadow = makeShadowAlpha(2560, 1440, {79.2, 79.2, 2401.6, 1281.6}, 26);
    for (auto _ : state) {
        BgraImage image = composeShadowedBase(background, shadow, threads);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(shadowedBase)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace spulwerk::bench

BENCHMARK_MAIN();
