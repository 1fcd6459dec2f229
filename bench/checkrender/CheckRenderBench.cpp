// Check render speed on demo recordings (1920 x 1080, 60 fps, two AAC tracks, a pointer that
// clicks and changes cursors): frames per second for an HEVC and an H.264 source. Run under
// `taskset -c 0,1` to see the two-core figure.
#include "checkrender/CursorRenderer.h"
#include "demo/DemoRecording.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

using namespace spulwerk;

constexpr double demoSeconds = 5;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The demo folders, made once per source codec and removed at exit.
struct DemoFolders {
    std::map<VideoEncoder, std::filesystem::path> byEncoder;
    ~DemoFolders() {
        std::error_code ignored;
        for (const auto& [encoder, folder] : byEncoder)
            std::filesystem::remove_all(folder.parent_path(), ignored);
    }
};

const std::filesystem::path& demoFolder(VideoEncoder encoder) {
    static DemoFolders folders;
    auto found = folders.byEncoder.find(encoder);
    if (found != folders.byEncoder.end())
        return found->second;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "spulwerk-checkbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path folder = std::filesystem::path(pattern) / "recording";
    DemoOptions options;
    options.seconds = demoSeconds;
    options.encoder = encoder;
    Result<void> written = writeDemoRecording(folder, options);
    if (!written)
        throw std::runtime_error(written.error().message);
    return folders.byEncoder[encoder] = folder;
}

void BM_CheckRender(benchmark::State& state, VideoEncoder encoder) {
    static int argc = 1;
    static char name[] = "checkrender_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const std::filesystem::path& folder = demoFolder(encoder);
    int64_t frames = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        CursorRenderer renderer;
        renderer.render(folder, {}, [&](Result<CursorRenderer::Result> result) {
            if (result)
                frames += result.value().frames;
            else
                state.SkipWithError(result.error().message.c_str());
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        cpuSeconds += processCpuSeconds() - cpuBefore;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // CPU of all threads per frame: less disturbed by other load than the wall clock, and
    // 2000 / this is what two fully used cores could reach.
    state.counters["cpu_ms_per_frame"] =
        frames > 0 ? 1000.0 * cpuSeconds / static_cast<double>(frames) : 0.0;
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 60.0, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_CheckRender, hevc1080p60, VideoEncoder::libx265)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_CheckRender, h264_1080p60, VideoEncoder::libx264)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace

BENCHMARK_MAIN();
