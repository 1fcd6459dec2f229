// The export's hot path: encoding 1440p60 BGRA frames to H.264 at the export settings (per
// x264 preset, with the PSNR each reaches at that bit rate), and decoding a 3024 × 1964 HEVC
// 60 fps recording to BGRA.
#include "media/MovieWriter.h"
#include "media/VideoReader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <latch>
#include <semaphore>
#include <unistd.h>

namespace spulwerk {
namespace {

std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("spulwerk-bench-" + std::to_string(getpid()) + "-" + name);
}

// Screen-like content: a light desktop with dark text-like strokes, a coloured panel and a
// window that moves (colour only in larger areas, as on real screens).
void paintScreen(BgraImage& image, int frame) {
    for (int y = 0; y < image.height(); ++y) {
        uint32_t* row = image.view().pixels(y);
        for (int x = 0; x < image.width(); ++x) {
            bool stroke = (y % 24) < 14 && (y % 24) > 3 && ((x * 7 + (y / 24) * 13) % 11) < 3;
            uint32_t v = stroke ? 30 : 235;
            if (x < image.width() / 5)
                row[x] = stroke ? 0xff202020u : 0xff3050a0u;
            else
                row[x] = 0xff000000u | (v << 16) | (v << 8) | v;
        }
    }
    int wx = (frame * 13) % (image.width() / 2);
    int wy = (frame * 7) % (image.height() / 2);
    for (int y = wy; y < wy + image.height() / 3; ++y) {
        uint32_t* row = image.view().pixels(y);
        for (int x = wx; x < wx + image.width() / 3; ++x)
            row[x] = ((x + frame) / 3 % 9 == 0) ? 0xff101010u : 0xffe0c080u;
    }
}

double psnr(const BgraImage& a, const BgraImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* p = a.view().row(y);
        const uint8_t* q = b.view().row(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            if (x % 4 == 3)
                continue;
            double d = static_cast<double>(p[x]) - q[x];
            sum += d * d;
        }
    }
    double mse = sum / (3.0 * a.width() * a.height());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

constexpr int kWidth = 2560, kHeight = 1440, kFps = 60, kFrames = 120;

// Writes kFrames frames pulled by the writer, as the export does; the frames are painted in
// advance so that only conversion and encoding are measured.
void writeExport(const std::filesystem::path& path, const std::string& preset,
                 const std::vector<BgraImage>& frames) {
    auto writer = MovieWriter::create(path, FileType::mpeg4).value();
    VideoSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.expectedFrameRate = kFps;
    settings.averageBitRate =
        static_cast<int64_t>(kWidth) * kHeight * kFps / 10; // 0.1 bit per pixel
    settings.maxKeyFrameInterval = 2 * kFps;
    settings.preset = preset;
    MovieWriterInput* input = writer->addVideoInput(settings, DataTiming::pull).value();
    writer->startWriting();
    writer->startSession(MediaTime{0, 600});
    std::latch done(1);
    int n = 0;
    input->requestMediaDataWhenReady("bench.video", [&] {
        while (input->isReadyForMoreMediaData() && n < kFrames) {
            auto buffer = input->makePixelBuffer();
            if (!buffer)
                return;
            const BgraImage& src = frames[static_cast<size_t>(n) % frames.size()];
            std::memcpy(buffer->data(), src.data(),
                        static_cast<size_t>(src.stride()) * src.height());
            input->appendPixelBuffer(std::move(buffer),
                                     MediaTime{static_cast<int64_t>(n) * 600 / kFps, 600});
            ++n;
        }
        if (n >= kFrames) {
            input->markAsFinished();
            done.count_down();
        }
    });
    done.wait();
    std::binary_semaphore finished(0);
    writer->finishWriting([&] { finished.release(); });
    finished.acquire();
}

void BM_Encode1440p60H264(benchmark::State& state, const char* preset) {
    std::vector<BgraImage> frames;
    for (int i = 0; i < 8; ++i) {
        frames.emplace_back(kWidth, kHeight);
        paintScreen(frames.back(), i * 15);
    }
    auto path = scratch(std::string(preset) + ".mp4");
    for (auto _ : state)
        writeExport(path, preset, frames);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                               benchmark::Counter::kIsRate);
    state.counters["Mbit/s"] = static_cast<double>(std::filesystem::file_size(path)) * 8 /
                               (kFrames / static_cast<double>(kFps)) / 1e6;
    // Quality at that bit rate: PSNR of the decoded frames against the painted ones.
    auto reader = VideoReader::open(path).value();
    double sum = 0;
    int count = 0;
    while (auto frame = reader->copyNextFrame()) {
        if (count % 10 == 0)
            sum += psnr(*frame->image, frames[static_cast<size_t>(count) % frames.size()]);
        ++count;
    }
    state.counters["PSNR"] = sum / ((count + 9) / 10);
    std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_Encode1440p60H264, ultrafast, "ultrafast")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode1440p60H264, superfast, "superfast")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode1440p60H264, veryfast, "veryfast")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode1440p60H264, faster, "faster")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode1440p60H264, fast, "fast")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode1440p60H264, medium, "medium")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_DecodeHevc3024x1964ToBgra(benchmark::State& state) {
    constexpr int w = 3024, h = 1964, frames = 120;
    auto path = scratch("hevc.mov");
    {
        auto writer = MovieWriter::create(path, FileType::quickTime).value();
        VideoSettings settings;
        settings.encoder = VideoEncoder::libx265;
        settings.width = w;
        settings.height = h;
        settings.expectedFrameRate = 60;
        settings.averageBitRate = static_cast<int64_t>(w * h * 60 * 0.08);
        settings.maxKeyFrameInterval = 120;
        settings.preset = "ultrafast";
        MovieWriterInput* input = writer->addVideoInput(settings, DataTiming::realTime).value();
        writer->startWriting();
        writer->startSession(MediaTime{0, 600});
        BgraImage image(w, h);
        for (int n = 0; n < frames;) {
            if (!input->isReadyForMoreMediaData()) {
                usleep(1000);
                continue;
            }
            paintScreen(image, n);
            input->appendPixels(image.view(), MediaTime{n * 10, 600});
            ++n;
        }
        std::binary_semaphore finished(0);
        writer->finishWriting([&] { finished.release(); });
        finished.acquire();
    }
    int64_t decoded = 0;
    for (auto _ : state) {
        auto reader = VideoReader::open(path).value();
        while (auto frame = reader->copyNextFrame()) {
            benchmark::DoNotOptimize(frame->image->data());
            ++decoded;
        }
    }
    state.SetItemsProcessed(decoded);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}

BENCHMARK(BM_DecodeHevc3024x1964ToBgra)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
} // namespace spulwerk

BENCHMARK_MAIN();
