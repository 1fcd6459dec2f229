// Studio export of a 30 s, 3024 × 1964, 60 fps demo recording to 1440p: frames per second and
// the ratio to real time. The folder is SPULWERK_EXPORT_BENCH_FOLDER when set (made once with
// `spulwerk-cli demo DIR --seconds 30 --size 3024x1964`), else a fresh demo in a temporary
// folder. For the comparison with FFmpeg time the command-line export against
// bench/export/peer-export.sh on the same folder, side by side in one run, e.g. for a
// `spulwerk-cli demo D --seconds 30 --webcam` folder: `spulwerk-cli export D --height 1440`
// against `peer-export.sh D yuv420p 1440` (and `bgra`, and `yuv420p-zoom`, the one that moves
// the camera as the export does); pin both with taskset -c 0,1 for the 2-core figure.
#include "demo/DemoRecording.h"
#include "render/Composition.h"
#include "render/StudioExport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace spulwerk;

std::filesystem::path benchFolder() {
    if (const char* given = std::getenv("SPULWERK_EXPORT_BENCH_FOLDER"))
        return given;
    static const std::filesystem::path made = [] {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "spulwerk-export-bench";
        if (!std::filesystem::exists(folder / "capture.json")) {
            std::filesystem::remove_all(folder);
            DemoOptions options;
            options.seconds = 30;
            options.width = 3024;
            options.height = 1964;
            options.fps = 60;
            if (!writeDemoRecording(folder, options))
                std::abort();
        }
        return folder;
    }();
    return made;
}

void BM_StudioExport1440p(benchmark::State& state) {
    const std::filesystem::path folder = benchFolder();
    Composition composition(folder, 2560, 1440);
    ProjectSettings settings = composition.settings();
    settings.exportFormat = ExportFormat::mp4;
    composition.setSettings(settings);
    StudioExportTuning tuning;
    tuning.composeThreads = static_cast<int>(state.range(0));
    int64_t frames = 0;
    double seconds = 0;
    double wall = 0;
    for (auto _ : state) {
        StudioExport studio(composition.snapshot(), {}, tuning);
        const auto start = std::chrono::steady_clock::now();
        Result<RenderResult> result = studio.renderMovieSync();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        frames += result.value().frames;
        seconds += result.value().seconds;
    }
    state.counters["fps"] = static_cast<double>(frames) / wall;
    state.counters["xRealTime"] = seconds / wall;
}
// 0: every core the process may use (the export's default).
BENCHMARK(BM_StudioExport1440p)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
