// The studio export: preparation, the video loop with its reader restarts, the audio loop,
// finishing. The video loop's state lives on the "compose.video" queue only; the error slot is
// the one thing both loops and the controlling thread share.
#include "render/StudioExport.h"

#include "base/BandPool.h"
#include "base/Log.h"
#include "media/CutComposition.h"
#include "media/ReadAhead.h"
#include "media/StoredFrames.h"
#include "render/Composition.h"
#include "render/SourceDamage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <semaphore>
#include <system_error>

namespace spulwerk {

namespace {

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// First error wins; the one exception (no pool) replaces whatever was recorded.
class ErrorSlot {
public:
    void record(Error error) {
        std::lock_guard lock(mutex_);
        if (!error_)
            error_ = std::move(error);
    }
    void replace(Error error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    std::optional<Error> get() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Error> error_; // guarded by mutex_
};

// Counts unfinished audio chains; wait() returns when none is left.
class ChainGroup {
public:
    void enter() {
        std::lock_guard lock(mutex_);
        ++open_;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--open_ == 0)
            empty_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        empty_.wait(lock, [&] { return open_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable empty_;
    int open_ = 0; // guarded by mutex_
};

// The screen reader and, when the cut has one, the webcam reader, both decoding ahead.
struct VideoReaders {
    std::unique_ptr<ReadAhead> screen;
    std::unique_ptr<ReadAhead> webcam;
};

Result<VideoReaders> makeVideoReader(const CutComposition& cut, double from,
                                     const StudioExport::Tuning& tuning) {
    auto open = [&](const CutTrack& track) -> Result<std::unique_ptr<ReadAhead>> {
        auto reader = CutVideoReader::open(track, std::max(0.0, from), tuning.decodeThreads);
        if (!reader) {
            if (reader.error().message.empty())
                return Error{"source.mov konnte nicht gelesen werden."};
            return reader.error();
        }
        return std::make_unique<ReadAhead>(std::move(reader).value(), tuning.readAheadFrames);
    };
    VideoReaders readers;
    auto screen = open(cut.videoTracks.front());
    if (!screen)
        return screen.error();
    readers.screen = std::move(screen).value();
    if (cut.videoTracks.size() > 1) {
        auto webcam = open(cut.videoTracks[1]);
        if (!webcam)
            return webcam.error();
        readers.webcam = std::move(webcam).value();
    }
    return readers;
}

// A pool that supplies no buffer for this long is stuck, not busy: the encoder returns every
// buffer within a frame's encoding time.
constexpr std::chrono::seconds poolStallLimit{30};

} // namespace

StudioExport::StudioExport(Composition& composition, Deliver deliver, Tuning tuning)
    : composition_(composition), deliver_(std::move(deliver)), tuning_(tuning) {}

StudioExport::~StudioExport() {
    if (worker_.joinable())
        worker_.join();
}

void StudioExport::deliver(std::function<void()> work) const {
    deliver_(std::move(work));
}

std::filesystem::path StudioExport::outputFile(const std::filesystem::path& folder,
                                               ExportFormat exportFormat) {
    return folder / (std::string(outputBaseName) + "." + std::string(fileExtension(exportFormat)));
}

VideoSettings StudioExport::videoSettings(int width, int height, int64_t fps) {
    VideoSettings video;
    video.encoder = VideoEncoder::libx264;
    video.width = width;
    video.height = height;
    video.averageBitRate =
        static_cast<int64_t>(static_cast<double>(width) * height * static_cast<double>(fps) * 0.1);
    video.maxKeyFrameInterval = static_cast<int>(fps * 2);
    video.expectedFrameRate = static_cast<double>(fps);
    video.allowFrameReordering = false;
    video.h264HighProfile = true;
    // Measured on 1440p60 exports of a 3024 x 1964 recording: "veryfast" keeps the export
    // ahead of real time on 16 cores (67 fps), at 0.4 dB below "faster" at this bit rate;
    // "faster" spends a third of all export CPU in trellis quantisation. On two cores the
    // export reaches 15 fps and the encoder takes 60 % of its CPU (the encoder alone there:
    // veryfast 19 fps, superfast 25, ultrafast 36).
    video.preset = "veryfast";
    // Frame n lies at n / fps; a timescale that fps divides keeps every time exact.
    if (fps > 0 && MediaTime::defaultTimescale % fps != 0)
        video.timescale = static_cast<int32_t>(std::lcm<int64_t>(600, fps));
    return video;
}

std::vector<double> StudioExport::trackVolumes(const ProjectSettings& settings, bool systemAudio,
                                               bool microphone) {
    std::vector<double> volumes;
    if (systemAudio)
        volumes.push_back(settings.systemVolume);
    if (microphone)
        volumes.push_back(settings.micVolume);
    return volumes;
}

std::string StudioExport::successText(const RenderResult& result) {
    if (result.damage.any()) {
        std::string text =
            format("Exportiert mit Lücken: %.1f s, %d Zooms – %s\n", result.seconds,
                   static_cast<int>(result.zoomCount), result.url.filename().string().c_str()) +
            result.damage.text();
        text.pop_back();
        return text;
    }
    return format("Fertig: %.1f s, %d Zooms – %s", result.seconds,
                  static_cast<int>(result.zoomCount), result.url.filename().string().c_str());
}

void StudioExport::renderMovie(std::function<void(double)> progress,
                               std::function<void(Result<RenderResult>)> completion) {
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread(
        [this, progress = std::move(progress), completion = std::move(completion)]() mutable {
            auto report = [this, progress](double fraction) {
                if (progress)
                    deliver([progress, fraction] { progress(fraction); });
            };
            Result<RenderResult> result = Error{""};
            try {
                result = renderMovieSync(report);
            } catch (const std::exception& error) {
                result = Error{error.what()};
            }
            deliver([completion = std::move(completion), result = std::move(result)]() mutable {
                if (completion)
                    completion(std::move(result));
            });
        });
}

Result<RenderResult> StudioExport::renderMovieSync(const std::function<void(double)>& progress) {
    Composition& composition = composition_;
    const CaptureInfo& info = composition.info();
    const ProjectSettings settings = composition.settings();
    if (info.fps < 1 || info.fps > 1000)
        return Error{"capture.json nennt keine brauchbare Bildrate (" + std::to_string(info.fps) +
                     ")."};
    const int width = composition.canvasWidth();
    const int height = composition.canvasHeight();
    const int64_t fps = info.fps;
    const std::vector<TimeSegment> segments = composition.keptSegments();

    // 1. The cut composition.
    CutSources sources;
    sources.sourceMovie = composition.sourceFile();
    if (settings.webcamEnabled && composition.hasWebcam()) {
        sources.webcamMovie = *composition.webcamFile();
        sources.webcamOffset = info.webcamOffset.value_or(0);
    }
    for (const TimeSegment& segment : segments)
        sources.kept.push_back({segment.start, segment.end});
    Result<CutComposition> cutMade = makeCutComposition(sources);
    if (!cutMade)
        return cutMade.error();
    CutComposition cut = std::move(cutMade).value();
    if (cut.videoTracks.empty())
        return Error{"Die Schnittfassung hat keine Videospur."};

    // 2. Length and frame count, bounded by the picture the movie holds: capture.json may
    // promise more than a cut-off or damaged source.mov has.
    SourceDamage damage;
    damage.recordingSeconds = info.duration;
    Result<StoredFrames> storedMade =
        storedFrames(cut.videoTracks.front().file, cut.videoTracks.front().streamIndex);
    if (!storedMade)
        return Error{"source.mov lässt sich nicht lesen: " + storedMade.error().message};
    const StoredFrames stored = std::move(storedMade).value();
    if (stored.times.empty())
        return Error{"source.mov enthält kein Bild."};
    // A last frame without a stored duration lasts one frame; an idle end (no new frames)
    // is covered by the track's own length.
    const double pictureEnd =
        std::max({stored.endSeconds, stored.times.back() + 1.0 / static_cast<double>(fps),
                  cut.videoTracks.front().fileSeconds});
    double total = composition.outputDuration();
    if (!sources.kept.empty() && pictureEnd < sources.kept.back().end - 0.5 / fps) {
        damage.pictureEnds = pictureEnd;
        std::erase_if(sources.kept, [&](const SourceRange& r) { return r.start >= pictureEnd; });
        if (!sources.kept.empty())
            sources.kept.back().end = std::min(sources.kept.back().end, pictureEnd);
        Result<CutComposition> bounded = makeCutComposition(sources);
        if (!bounded)
            return bounded.error();
        cut = std::move(bounded).value();
        total = std::min(total, cut.videoTracks.front().outputEnd());
    }
    const int64_t expectedFrames =
        std::max<int64_t>(1, static_cast<int64_t>(std::floor(total * static_cast<double>(fps))));
    // Source times of the screen frames that decoded, to find the stored ones that did not.
    std::vector<double> decodedTimes;
    decodedTimes.reserve(static_cast<size_t>(expectedFrames) + 16);

    // 3. The first video reader; it starts decoding at once.
    Result<VideoReaders> firstReaders = makeVideoReader(cut, 0, tuning_);
    if (!firstReaders)
        return firstReaders.error();

    // State shared with the writer's queues. Declared before the writer, so that the writer
    // (which owns those queues) is gone before any of this is destroyed.
    ErrorSlot errors;
    std::binary_semaphore videoDone{0};
    ChainGroup audioChains;
    VideoReaders readers = std::move(firstReaders).value();
    const int composeThreads =
        tuning_.composeThreads > 0 ? tuning_.composeThreads : BandPool::availableCores();
    BandPool bands(std::min(composeThreads, height));
    std::unique_ptr<AudioMixReader> mix;

    // 4. The output file and its writer.
    const std::filesystem::path output = outputFile(composition.folder(), settings.exportFormat);
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    auto created = MovieWriter::create(
        output, settings.exportFormat == ExportFormat::mp4 ? FileType::mpeg4 : FileType::quickTime);
    if (!created)
        return created.error();
    std::unique_ptr<MovieWriter> writer = std::move(created).value();
    MovieWriter* const movie = writer.get(); // for the queues' blocks

    // 5./6. Video input and its pool.
    const VideoSettings videoSettings = StudioExport::videoSettings(width, height, fps);
    auto videoAdded = writer->addVideoInput(videoSettings, DataTiming::pull);
    if (!videoAdded)
        return videoAdded.error();
    MovieWriterInput* videoInput = videoAdded.value();

    // 7./8. Volumes and audio.
    const std::vector<double> volumes = trackVolumes(settings, info.systemAudio, info.microphone);
    MovieWriterInput* audioInput = nullptr;
    if (!cut.audioTracks.empty()) {
        auto audioAdded =
            writer->addAudioInput(AudioSettings{48000, 2, 192000},
                                  PcmFormat{48000, 2, SampleFormat::float32}, DataTiming::pull);
        if (audioAdded) {
            audioInput = audioAdded.value();
            auto opened = AudioMixReader::open(cut.audioTracks, volumes);
            if (!opened)
                return opened.error();
            mix = std::move(opened).value();
        }
    }

    // 9. Start writing.
    if (!writer->startWriting()) {
        std::optional<Error> error = writer->error();
        return error && !error->message.empty()
                   ? *error
                   : Error{"studio-output.mov konnte nicht angelegt werden."};
    }
    writer->startSession(MediaTime{0, videoSettings.timescale});

    // 10. The audio chain.
    if (audioInput && mix) {
        audioChains.enter();
        auto finished = std::make_shared<bool>(false);
        audioInput->requestMediaDataWhenReady("compose.audio0", [&errors, &audioChains, movie,
                                                                 audioInput, finished,
                                                                 mixer = mix.get()] {
            if (*finished)
                return;
            auto stop = [&] {
                *finished = true;
                audioInput->markAsFinished();
                audioChains.leave();
            };
            while (audioInput->isReadyForMoreMediaData()) {
                // The mixer restores the peak gain itself (multiplied and clipped).
                std::optional<AudioMixReader::Buffer> buffer = mixer->copyNextBuffer();
                if (!buffer) {
                    if (mixer->status() == ReaderStatus::failed)
                        errors.record(mixer->error().value_or(
                            Error{"Der Ton konnte nicht gemischt werden."}));
                    stop();
                    return;
                }
                if (!audioInput->appendPcm(buffer->samples.data(), buffer->frames, buffer->time)) {
                    if (std::optional<Error> error = movie->error())
                        errors.record(*error);
                    stop();
                    return;
                }
            }
            if (movie->status() == WriterStatus::failed) {
                if (std::optional<Error> error = movie->error())
                    errors.record(*error);
                stop();
            }
        });
    }

    // 11. The first samples.
    std::optional<VideoFrame> pending = readers.screen->next();
    std::optional<VideoFrame> webcamPending;
    if (readers.webcam)
        webcamPending = readers.webcam->next();

    // 12. The video loop; everything below is touched only on "compose.video".
    std::optional<VideoFrame> held;
    std::optional<VideoFrame> webcamHeld;
    double lastSourceTime = -1;
    double lastWebcamTime = -1;
    int restarts = 0;
    int64_t n = 0;
    bool videoFinished = false;
    std::optional<std::chrono::steady_clock::time_point> poolEmptySince;
    const double frameRate = static_cast<double>(fps);
    const int bandCount = std::min(height, bands.threadCount() * 2);
    const int rowsPerBand = (height + bandCount - 1) / bandCount;

    auto finishVideo = [&] {
        videoFinished = true;
        videoInput->markAsFinished();
        videoDone.release();
    };
    // One frame slot; false when the loop must leave the block (finished or waiting for a
    // pool buffer).
    auto pass = [&]() -> bool {
        if (n >= expectedFrames) {
            finishVideo();
            return false;
        }
        const double t = static_cast<double>(n) / frameRate;
        while (pending && pending->seconds() <= t + 0.0001) {
            held = std::move(pending);
            lastSourceTime = held->seconds();
            if (std::optional<double> source = cut.videoTracks.front().sourceTime(lastSourceTime))
                decodedTimes.push_back(*source);
            pending = readers.screen->next();
        }
        if (!pending && readers.screen->status() == ReaderStatus::failed && t < total - 0.05) {
            if (restarts >= maxRestarts) {
                errors.record(
                    Error{format("Das Video lässt sich ab Sekunde %.0f nicht mehr dekodieren.",
                                 lastSourceTime)});
                finishVideo();
                return false;
            }
            const double skip = restarts <= 1 ? 0.001 : (restarts - 1) / 2.0;
            ++restarts;
            const double from = toCutTimescale(lastSourceTime + skip);
            const std::optional<Error> reason = readers.screen->error();
            Log::write("Studio",
                       format("Videoleser bei %.2f s neu gestartet (Versuch %d) - Grund: %s", from,
                              restarts, reason ? reason->message.c_str() : "kein Fehler gemeldet"));
            Result<VideoReaders> restarted = makeVideoReader(cut, from, tuning_);
            if (restarted) {
                readers = std::move(restarted).value();
                pending = readers.screen->next();
                webcamPending.reset();
                if (readers.webcam) {
                    webcamPending = readers.webcam->next();
                    while (webcamPending && webcamPending->seconds() <= lastWebcamTime)
                        webcamPending = readers.webcam->next();
                }
            }
        }
        if (readers.webcam)
            while (webcamPending && webcamPending->seconds() <= t + 0.0001) {
                webcamHeld = std::move(webcamPending);
                lastWebcamTime = webcamHeld->seconds();
                webcamPending = readers.webcam->next();
            }

        const std::optional<VideoFrame>& chosen = held ? held : pending;
        if (!chosen || !chosen->image) {
            ++n;
            return true;
        }
        std::shared_ptr<BgraImage> buffer = videoInput->makePixelBuffer();
        if (!buffer) {
            const auto now = std::chrono::steady_clock::now();
            if (!poolEmptySince)
                poolEmptySince = now;
            else if (now - *poolEmptySince > poolStallLimit) {
                errors.replace(Error{"Kein Speicher für die Ausgabebilder."});
                finishVideo();
            }
            return false;
        }
        poolEmptySince.reset();

        const BgraConstView source = chosen->image->view();
        std::optional<BgraConstView> webcam;
        if (webcamHeld && webcamHeld->image)
            webcam = webcamHeld->image->view();
        const double at = composition.sourceTime(t);
        const BgraView out = buffer->view();
        bands.run(bandCount, [&](int band) {
            const int first = band * rowsPerBand;
            const int rows = std::min(rowsPerBand, height - first);
            if (rows > 0)
                composition.compose(source, webcam ? &*webcam : nullptr, at, out, first, rows);
        });

        if (!videoInput->appendPixelBuffer(
                std::move(buffer),
                MediaTime{n * (videoSettings.timescale / fps), videoSettings.timescale})) {
            std::optional<Error> error = movie->error();
            errors.record(error ? *error : Error{"Ein Bild konnte nicht geschrieben werden."});
            finishVideo();
            return false;
        }
        ++n;
        if (n % 15 == 0 && progress)
            progress(std::min(static_cast<double>(n) / static_cast<double>(expectedFrames), 0.97));
        return true;
    };
    // The writer joins its queues when it goes; it must go before the loop state above does.
    struct WriterFirst {
        std::unique_ptr<MovieWriter>& writer;
        ~WriterFirst() { writer.reset(); }
    } writerFirst{writer};
    videoInput->requestMediaDataWhenReady("compose.video", [&] {
        if (videoFinished)
            return;
        try {
            while (!videoFinished && videoInput->isReadyForMoreMediaData())
                if (!pass())
                    break;
        } catch (const std::exception& error) {
            errors.record(Error{error.what()});
            finishVideo();
            return;
        }
        if (!videoFinished && movie->status() == WriterStatus::failed) {
            std::optional<Error> error = movie->error();
            errors.record(error ? *error : Error{"Ein Bild konnte nicht geschrieben werden."});
            finishVideo();
        }
    });

    // 13. Wait for the video, then for the audio.
    videoDone.acquire();
    audioChains.wait();

    // 14. A recorded error ends the export. The half-written movie is removed rather than
    // left behind under the finished video's name.
    if (std::optional<Error> error = errors.get()) {
        writer->cancelWriting();
        return *error;
    }

    // What could not be read. No more than one readable frame is no video: that fails.
    const int64_t recordedFrames =
        static_cast<int64_t>(std::floor(composition.outputDuration() * frameRate));
    if (decodedTimes.empty() || (decodedTimes.size() < 2 && recordedFrames >= 2)) {
        writer->cancelWriting();
        return Error{"source.mov enthält kein lesbares Video: höchstens ein Bild ließ sich "
                     "dekodieren."};
    }
    std::vector<SourceRange> shown;
    const double lastSlot = static_cast<double>(n - 1) / frameRate + 0.0001;
    for (const CutSegment& segment : cut.videoTracks.front().segments)
        if (segment.outputStart <= lastSlot)
            shown.push_back({segment.sourceStart,
                             std::min(segment.sourceEnd,
                                      segment.sourceStart + lastSlot - segment.outputStart)});
    damage.picture =
        mergedStretches(undecodedStretches(stored.times, stored.endSeconds, decodedTimes, shown,
                                           std::min(0.001, 0.25 / frameRate)),
                        0, 0);
    if (mix) {
        const std::vector<std::vector<SourceRange>> lost = mix->lostStretches();
        for (size_t i = 0; i < lost.size(); ++i) {
            // Sound tracks end a few packets before or after the picture: below 50 ms a
            // missing stretch is the recording's own edge, not damage.
            std::vector<SourceRange> stretches = mergedStretches(lost[i], 0.001, 0.05);
            if (stretches.empty())
                continue;
            const bool isSystem = info.systemAudio && i == 0;
            const bool isMicrophone = info.microphone && i == (info.systemAudio ? 1u : 0u);
            damage.sound.push_back({isSystem       ? "Systemton"
                                    : isMicrophone ? "Mikrofon"
                                                   : "Tonspur " + std::to_string(i + 1),
                                    std::move(stretches)});
        }
    }
    if (damage.any())
        Log::write("Studio", "source.mov beschädigt: " + damage.text());

    // 15. Finish.
    std::binary_semaphore written{0};
    writer->finishWriting([&written] { written.release(); });
    written.acquire();
    if (writer->status() == WriterStatus::failed) {
        std::optional<Error> error = writer->error();
        return error && !error->message.empty()
                   ? *error
                   : Error{"Das Studio-Video konnte nicht geschrieben werden."};
    }

    // 16.-18.
    if (progress)
        progress(1.0);
    const auto zoomCount = static_cast<int64_t>(composition.zoomCount());
    Log::write("Studio", "fertig: " + std::to_string(n) + " Bilder, " +
                             std::to_string(settings.cuts.size()) + " Schnitte, " +
                             std::to_string(zoomCount) + " Auto-Zooms");
    return RenderResult{output, n, static_cast<double>(n) / frameRate, zoomCount,
                        std::move(damage)};
}

} // namespace spulwerk
