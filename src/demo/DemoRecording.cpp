// Writes the demo recording folder: the two movies through MovieWriter (video pulled frame by
// frame from the painters, tones as PCM), then pointer.json, the cursor images and
// capture.json, in the order the screen recorder finishes a recording.
#include "demo/DemoRecording.h"

#include "base/HostClock.h"
#include "base/NumberFormat.h"
#include "demo/DemoDesktop.h"
#include "demo/DemoPointer.h"
#include "demo/FrameCounterBand.h"
#include "media/FfmpegHandles.h"
#include "media/MediaInit.h"
#include "recording/CaptureInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <latch>
#include <mutex>
#include <numbers>
#include <semaphore>
#include <thread>
#include <vector>

namespace spulwerk {

namespace {

constexpr int sampleRate = 48000;

std::string quoted(const std::filesystem::path& path) {
    return "„" + path.string() + "“";
}

// A steady sine with 5 ms ramps at both ends, so that the tracks start and stop without a click.
struct ToneTrack {
    MovieWriterInput* input = nullptr;
    int channels = 1;
    double frequency = 440;
    double amplitude = 0;
    int64_t totalFrames = 0;
    int64_t written = 0;
    bool finished = false;
};

// Everything one movie's pull blocks share. The blocks run on the inputs' own queues.
class MovieJob {
public:
    MovieJob(MovieWriter& writer, MovieWriterInput* video, int frames, int fps,
             std::function<BgraConstView(int, double)> paint, std::vector<ToneTrack> tones,
             std::function<void(double)> progress)
        : writer_(writer), video_(video), frames_(frames), fps_(fps), paint_(std::move(paint)),
          tones_(std::move(tones)), progress_(std::move(progress)),
          remaining_(static_cast<std::ptrdiff_t>(1 + tones_.size())) {}

    Result<void> run(double endSeconds) {
        writer_.startSession(MediaTime{0, fps_});
        video_->requestMediaDataWhenReady("spulwerk.demo.video", [this] { pullVideo(); });
        for (size_t i = 0; i < tones_.size(); ++i)
            tones_[i].input->requestMediaDataWhenReady("spulwerk.demo.audio" + std::to_string(i),
                                                       [this, i] { pullTone(tones_[i]); });
        remaining_.wait();
        if (auto failure = takeFailure()) {
            writer_.cancelWriting();
            return *failure;
        }
        writer_.endSession(MediaTime::fromSeconds(endSeconds));
        std::binary_semaphore done(0);
        writer_.finishWriting([&] { done.release(); });
        done.acquire();
        if (writer_.status() != WriterStatus::completed) {
            auto error = writer_.error();
            return error ? *error
                         : Error{"Die Filmdatei " + quoted(writer_.path().filename()) +
                                 " konnte nicht abgeschlossen werden."};
        }
        return {};
    }

private:
    void pullVideo() {
        if (videoFinished_)
            return;
        while (next_ < frames_ && video_->isReadyForMoreMediaData()) {
            std::shared_ptr<BgraImage> buffer = video_->makePixelBuffer();
            if (!buffer)
                return; // called again when a buffer comes back
            const MediaTime time{next_, fps_};
            const BgraConstView picture = paint_(next_, time.seconds());
            const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
            for (int y = 0; y < picture.height; ++y)
                std::memcpy(buffer->view().row(y), picture.row(y), rowBytes);
            if (!video_->appendPixelBuffer(std::move(buffer), time)) {
                fail(Error{"Bild " + std::to_string(next_) + " wurde nicht angenommen."});
                break;
            }
            ++next_;
            if (progress_ && (next_ % std::max(1, frames_ / 100) == 0 || next_ == frames_))
                progress_(static_cast<double>(next_) / frames_);
        }
        if (next_ >= frames_ || failed()) {
            videoFinished_ = true;
            video_->markAsFinished();
            remaining_.count_down();
        }
    }

    void pullTone(ToneTrack& tone) {
        if (tone.finished)
            return;
        constexpr int chunkFrames = 1024;
        std::vector<float> chunk(static_cast<size_t>(chunkFrames * tone.channels));
        const double ramp = 0.005 * sampleRate;
        while (tone.written < tone.totalFrames && tone.input->isReadyForMoreMediaData()) {
            const int n =
                static_cast<int>(std::min<int64_t>(chunkFrames, tone.totalFrames - tone.written));
            for (int s = 0; s < n; ++s) {
                const int64_t index = tone.written + s;
                const double envelope =
                    std::min({1.0, static_cast<double>(index) / ramp,
                              static_cast<double>(tone.totalFrames - index) / ramp});
                const auto value =
                    static_cast<float>(tone.amplitude * envelope *
                                       std::sin(2 * std::numbers::pi * tone.frequency *
                                                static_cast<double>(index) / sampleRate));
                for (int c = 0; c < tone.channels; ++c)
                    chunk[static_cast<size_t>(s * tone.channels + c)] = value;
            }
            if (!tone.input->appendPcm(chunk.data(), n, MediaTime{tone.written, sampleRate})) {
                fail(Error{"Der Ton wurde nicht angenommen."});
                break;
            }
            tone.written += n;
        }
        if (tone.written >= tone.totalFrames || failed()) {
            tone.finished = true;
            tone.input->markAsFinished();
            remaining_.count_down();
        }
    }

    void fail(Error error) {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = std::move(error);
    }
    bool failed() {
        if (writer_.status() == WriterStatus::failed)
            return true;
        std::lock_guard lock(mutex_);
        return failure_.has_value();
    }
    std::optional<Error> takeFailure() {
        if (writer_.status() == WriterStatus::failed) {
            auto error = writer_.error();
            return error ? *error : Error{"Die Filmdatei konnte nicht geschrieben werden."};
        }
        std::lock_guard lock(mutex_);
        return failure_;
    }

    MovieWriter& writer_;
    MovieWriterInput* video_;
    const int frames_;
    const int fps_;
    std::function<BgraConstView(int, double)> paint_;
    std::vector<ToneTrack> tones_;
    std::function<void(double)> progress_;
    // Only the video block touches these two.
    int next_ = 0;
    bool videoFinished_ = false;
    std::latch remaining_;
    std::mutex mutex_;
    std::optional<Error> failure_; // guarded by mutex_
};

Result<std::unique_ptr<MovieWriter>> openWriter(const std::filesystem::path& path,
                                                bool fragmented) {
    WriterOptions writerOptions;
    if (fragmented)
        writerOptions.movieFragmentInterval = 2.0;
    return MovieWriter::create(path, FileType::quickTime, writerOptions);
}

Result<void> writeSourceMovie(const std::filesystem::path& folder, const DemoOptions& options,
                              demo::DemoDesktop& desktop, std::function<void(double)> progress) {
    auto created = openWriter(folder / "source.mov", options.fragmented);
    if (!created)
        return created.error();
    MovieWriter& writer = *created.value();
    VideoSettings video;
    video.encoder = options.encoder;
    video.width = options.width;
    video.height = options.height;
    video.averageBitRate = static_cast<int64_t>(static_cast<double>(options.width) *
                                                options.height * options.fps * 0.08);
    video.maxKeyFrameInterval =
        options.keyFrameInterval > 0 ? options.keyFrameInterval : 2 * options.fps;
    video.expectedFrameRate = options.fps;
    video.allowFrameReordering = false;
    video.h264HighProfile = false;
    video.preset = "ultrafast";
    auto videoInput = writer.addVideoInput(video, DataTiming::pull);
    if (!videoInput)
        return videoInput.error();

    std::vector<ToneTrack> tones;
    if (options.audio) {
        const auto totalFrames = static_cast<int64_t>(std::llround(options.seconds * sampleRate));
        struct Track {
            int channels;
            int64_t bitRate;
            double frequency, levelDb;
        };
        for (Track track : {Track{2, 192000, demoSystemAudioFrequency, demoSystemAudioLevelDb},
                            Track{1, 128000, demoMicrophoneFrequency, demoMicrophoneLevelDb}}) {
            auto input = writer.addAudioInput(
                AudioSettings{sampleRate, track.channels, track.bitRate},
                PcmFormat{sampleRate, track.channels, SampleFormat::float32}, DataTiming::pull);
            if (!input)
                return input.error();
            ToneTrack tone;
            tone.input = input.value();
            tone.channels = track.channels;
            tone.frequency = track.frequency;
            tone.amplitude = std::pow(10.0, track.levelDb / 20);
            tone.totalFrames = totalFrames;
            tones.push_back(tone);
        }
    }
    if (!writer.startWriting()) {
        auto error = writer.error();
        return error ? *error : Error{"source.mov konnte nicht geöffnet werden."};
    }
    MovieJob job(
        writer, videoInput.value(), demoFrameCount(options), options.fps,
        [&desktop](int n, double t) { return desktop.paint(n, t); }, std::move(tones),
        std::move(progress));
    return job.run(options.seconds);
}

Result<void> writeWebcamMovie(const std::filesystem::path& folder, const DemoOptions& options) {
    const DemoWebcamSize size = demoWebcamSize(options);
    auto created = openWriter(folder / "webcam.mov", true);
    if (!created)
        return created.error();
    MovieWriter& writer = *created.value();
    VideoSettings video;
    video.encoder = VideoEncoder::libx264;
    video.width = size.width;
    video.height = size.height;
    // 8 Mbit/s at 1080p, in proportion to the pixels.
    video.averageBitRate = std::max<int64_t>(
        500000, static_cast<int64_t>(8e6 * size.width * size.height / (1920.0 * 1080.0)));
    video.expectedFrameRate = options.webcamFps;
    video.allowFrameReordering = false;
    video.preset = "veryfast";
    auto videoInput = writer.addVideoInput(video, DataTiming::pull);
    if (!videoInput)
        return videoInput.error();
    if (!writer.startWriting()) {
        auto error = writer.error();
        return error ? *error : Error{"webcam.mov konnte nicht geöffnet werden."};
    }
    const double webcamSeconds = options.seconds - options.webcamOffset;
    const int frames =
        std::max(1, static_cast<int>(std::ceil(webcamSeconds * options.webcamFps - 1e-9)));
    demo::DemoWebcam camera(size.width, size.height);
    MovieJob job(writer, videoInput.value(), frames, options.webcamFps,
                 [&camera](int n, double t) { return camera.paint(n, t); }, {}, {});
    return job.run(webcamSeconds);
}

// The folder was empty or missing when this started, so undoing means emptying it again, or
// removing the outermost folder that was created for it.
void clearFolder(const std::filesystem::path& folder,
                 const std::optional<std::filesystem::path>& createdRoot) {
    std::error_code ignored;
    if (createdRoot) {
        std::filesystem::remove_all(*createdRoot, ignored);
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

} // namespace

std::optional<Error> validateDemoOptions(const DemoOptions& o) {
    if (!(o.fps >= 1 && o.fps <= 240))
        return Error{"Die Bildrate muss zwischen 1 und 240 Bildern pro Sekunde liegen."};
    if (!std::isfinite(o.seconds) || o.seconds < 0.1 || o.seconds > 1000)
        return Error{"Die Dauer muss zwischen 0,1 und 1000 Sekunden liegen."};
    if (o.width % 2 || o.height % 2 || o.width < 320 || o.height < 180 || o.width > 7680 ||
        o.height > 4320)
        return Error{"Die Bildgröße muss gerade sein und zwischen 320 × 180 und 7680 × 4320 "
                     "liegen."};
    if (o.webcam) {
        if (!std::isfinite(o.webcamOffset) || o.webcamOffset < 0 ||
            o.webcamOffset >= o.seconds - 0.05)
            return Error{"Die Kamera muss vor dem Ende der Aufnahme beginnen."};
        if (!(o.webcamFps >= 1 && o.webcamFps <= 120))
            return Error{"Die Bildrate der Kamera muss zwischen 1 und 120 liegen."};
        const DemoWebcamSize size = demoWebcamSize(o);
        if (size.width % 2 || size.height % 2 || size.width > 1920 || size.height > 1080 ||
            !FrameCounterBand::fits(size.width, size.height))
            return Error{"Die Bildgröße der Kamera muss gerade sein und zwischen 288 × 48 und "
                         "1920 × 1080 liegen."};
    }
    if (o.keyFrameInterval < 0)
        return Error{"Der Abstand der Schlüsselbilder darf nicht negativ sein."};
    if (o.corruptVideo &&
        !(o.corruptVideo->startSeconds >= 0 && o.corruptVideo->endSeconds <= o.seconds &&
          o.corruptVideo->startSeconds < o.corruptVideo->endSeconds))
        return Error{"Der beschädigte Bereich muss innerhalb der Aufnahme liegen."};
    return std::nullopt;
}

DemoWebcamSize demoWebcamSize(const DemoOptions& options) {
    if (options.webcamWidth > 0 || options.webcamHeight > 0)
        return {options.webcamWidth, options.webcamHeight};
    const int width = std::min(1280, options.width) / 2 * 2;
    return {width, width * 9 / 16 / 2 * 2};
}

int demoFrameCount(const DemoOptions& options) {
    return std::max(1, static_cast<int>(std::ceil(options.seconds * options.fps - 1e-9)));
}

Result<void> writeDemoRecording(const std::filesystem::path& folder, const DemoOptions& options,
                                std::function<void(double)> progress) {
    if (auto invalid = validateDemoOptions(options))
        return *invalid;
    media::initialize();

    std::error_code ec;
    std::optional<std::filesystem::path> createdRoot;
    if (std::filesystem::exists(folder, ec)) {
        if (!std::filesystem::is_directory(folder, ec))
            return Error{quoted(folder) + " ist kein Ordner."};
        if (!std::filesystem::is_empty(folder, ec) || ec)
            return Error{"Der Ordner " + quoted(folder) + " ist nicht leer."};
    } else {
        std::filesystem::path root = std::filesystem::absolute(folder, ec).lexically_normal();
        if (!root.has_filename())
            root = root.parent_path();
        while (root.has_relative_path() && !std::filesystem::exists(root.parent_path(), ec))
            root = root.parent_path();
        if (!std::filesystem::create_directories(folder, ec) || ec) {
            const std::string reason = ec.message();
            clearFolder(folder, root);
            return Error{"Der Ordner " + quoted(folder) + " kann nicht angelegt werden: " + reason};
        }
        createdRoot = root;
    }
    auto fail = [&](const Error& error) -> Result<void> {
        clearFolder(folder, createdRoot);
        return error;
    };

    // Time zero as if the first frame had just been captured; the first sample was handled a
    // few milliseconds later, as on a real machine.
    const double t0 = hostClockSeconds();
    demo::DemoDesktop desktop(options.width, options.height, options.seconds);

    // The webcam movie is written beside the screen movie, on threads of its own.
    std::optional<Result<void>> webcamResult;
    std::thread webcamThread;
    if (options.webcam)
        webcamThread = std::thread([&] { webcamResult = writeWebcamMovie(folder, options); });
    Result<void> source = writeSourceMovie(folder, options, desktop, std::move(progress));
    if (webcamThread.joinable())
        webcamThread.join();
    if (!source)
        return fail(source.error());
    if (webcamResult && !*webcamResult)
        return fail(webcamResult->error());
    if (options.corruptVideo) {
        auto hit = corruptVideoFrames(folder / "source.mov", options.corruptVideo->startSeconds,
                                      options.corruptVideo->endSeconds);
        if (!hit)
            return fail(hit.error());
    }

    const PointerTrack track = demo::makeDemoPointerTrack(desktop.layout(), options.width,
                                                          options.height, options.seconds);
    try {
        if (auto written = demo::writeDemoCursorImages(folder, track.cursorImages); !written)
            return fail(written.error());
        track.save(folder);

        CaptureInfo info;
        info.version = 1;
        info.createdAt = CaptureInfo::createdAtNow();
        info.displayID = 1;
        info.displayWidth = info.contentWidth = options.width;
        info.displayHeight = info.contentHeight = options.height;
        info.pointPixelScale = 1;
        info.pixelWidth = options.width;
        info.pixelHeight = options.height;
        info.fps = options.fps;
        info.systemAudio = options.audio;
        info.microphone = options.audio;
        info.t0HostClock = t0;
        info.t0MediaTime = t0 + 0.0042;
        info.duration = options.seconds;
        info.framesWritten = demoFrameCount(options);
        info.pointerEvents = static_cast<int64_t>(track.events.size());
        if (options.webcam) {
            info.webcamFile = "webcam.mov";
            info.webcamOffset = options.webcamOffset;
        }
        info.sourceKind = "display";
        info.save(folder);
    } catch (const std::exception& error) {
        return fail(Error{error.what()});
    }
    return {};
}

Result<int> corruptVideoFrames(const std::filesystem::path& movie, double startSeconds,
                               double endSeconds) {
    media::initialize();
    struct Span {
        int64_t position;
        int size;
    };
    std::vector<Span> spans;
    {
        AVFormatContext* raw = nullptr;
        int ret = avformat_open_input(&raw, movie.c_str(), nullptr, nullptr);
        if (ret < 0)
            return ff::error(ret);
        ff::InputFormat format(raw);
        if ((ret = avformat_find_stream_info(format.get(), nullptr)) < 0)
            return ff::error(ret);
        const int stream =
            av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            return ff::error(stream);
        const AVRational timeBase = format->streams[stream]->time_base;
        ff::Packet packet = ff::makePacket();
        while ((ret = av_read_frame(format.get(), packet.get())) >= 0) {
            if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE &&
                packet->pos >= 0) {
                const double t = static_cast<double>(packet->pts) * av_q2d(timeBase);
                if (t >= startSeconds && t < endSeconds)
                    spans.push_back({packet->pos, packet->size});
            }
            av_packet_unref(packet.get());
        }
        if (ret != AVERROR_EOF)
            return ff::error(ret);
    }
    if (spans.empty())
        return Error{"Zwischen " + fixedDecimal(startSeconds, 6) + " s und " +
                     fixedDecimal(endSeconds, 6) + " s liegt kein Videobild."};
    std::fstream file(movie, std::ios::in | std::ios::out | std::ios::binary);
    if (!file)
        return Error{"Die Filmdatei " + quoted(movie) + " kann nicht geöffnet werden."};
    uint32_t noise = 0x2545f491u;
    std::vector<char> bytes;
    for (const Span& span : spans) {
        bytes.resize(static_cast<size_t>(span.size));
        for (char& byte : bytes) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            byte = static_cast<char>(noise & 0xff);
        }
        file.seekp(span.position);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    file.flush();
    if (!file)
        return Error{"Die Filmdatei " + quoted(movie) + " kann nicht geschrieben werden."};
    return static_cast<int>(spans.size());
}

} // namespace spulwerk
