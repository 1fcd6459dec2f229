// The check render's run: prepare the writer and readers, feed video (decoded, overlay drawn
// in place into the writer's pool frames) and pass-through audio in parallel, finish.
#include "checkrender/CursorRenderer.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "checkrender/CheckOverlay.h"
#include "checkrender/CheckText.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/MovieWriter.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <latch>
#include <mutex>
#include <new>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace spulwerk {

namespace {

void onMainThread(std::function<void()> work) {
    mainThreadDeliver()(std::move(work));
}

// The output frame shows the decoded picture unscaled at its top-left corner; where the
// picture does not reach (a source smaller than capture.json says) it is black.
void copyPicture(const BgraImage& source, BgraImage& target) {
    const int rows = std::min(source.height(), target.height());
    const size_t bytes = static_cast<size_t>(std::min(source.width(), target.width())) * 4;
    const size_t targetBytes = static_cast<size_t>(target.width()) * 4;
    if (source.stride() == target.stride() && source.width() == target.width()) {
        std::memcpy(target.data(), source.data(), static_cast<size_t>(rows) * target.stride());
    } else {
        for (int y = 0; y < rows; ++y) {
            std::memcpy(target.view().row(y), source.view().row(y), bytes);
            if (bytes < targetBytes)
                std::memset(target.view().row(y) + bytes, 0, targetBytes - bytes);
        }
    }
    if (bytes < targetBytes) // opaque black: alpha 255
        for (int y = 0; y < rows; ++y)
            for (uint32_t *p = target.view().pixels(y) + bytes / 4,
                          *end = target.view().pixels(y) + target.width();
                 p != end; ++p)
                *p = 0xff000000u;
    for (int y = rows; y < target.height(); ++y)
        std::fill_n(target.view().pixels(y), target.width(), 0xff000000u);
}

// What the feeding queues share with the run.
class RunState {
public:
    // The first error wins; later ones are consequences.
    void storeError(Error error) {
        std::lock_guard lock(mutex_);
        if (!error_)
            error_ = std::move(error);
    }
    std::optional<Error> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Written only by the video queue, read by the run after videoDone.
    int64_t frames = 0;
    double lastTime = 0;
    std::binary_semaphore videoDone{0};

private:
    std::mutex mutex_;
    std::optional<Error> error_; // protected by mutex_
};

Error writerErrorOr(const MovieWriter& writer, const char* fallback) {
    if (std::optional<Error> error = writer.error(); error && !error->message.empty())
        return *error;
    return Error{fallback};
}

// Feeds one pass-through audio input from its own packet reader.
struct AudioFeed {
    MovieWriterInput* input = nullptr;
    std::unique_ptr<AudioPacketReader> reader;
    bool done = false; // its queue only
};

} // namespace

void CursorRenderer::render(const std::filesystem::path& folder,
                            std::function<void(double)> progress,
                            std::function<void(spulwerk::Result<Result>)> completion) {
    std::thread([folder, progress = std::move(progress),
                 completion = std::move(completion)]() mutable {
        auto result = std::make_shared<spulwerk::Result<Result>>(renderSync(folder, progress));
        progress = nullptr;
        auto deliver =
            std::make_shared<std::function<void(spulwerk::Result<Result>)>>(std::move(completion));
        onMainThread([deliver, result] { (*deliver)(std::move(*result)); });
    }).detach();
}

std::string CursorRenderer::successText(const Result& result) {
    return "Prüfvideo fertig: " + std::to_string(result.frames) + " Bilder, " +
           fixedDecimal(result.seconds, 1) + " s\n" + result.url.filename().string() +
           "\n\nBeim Ansehen prüfen: Sitzt der Ring genau auf dem angeklickten\nKnopf, und "
           "knackt der Klick im Ton im selben Moment?";
}

spulwerk::Result<CursorRenderer::Result>
CursorRenderer::renderSync(const std::filesystem::path& folder,
                           const std::function<void(double)>& progress) {
    auto report = std::make_shared<const std::function<void(double)>>(progress);
    auto reportProgress = [report](double fraction) {
        if (*report)
            onMainThread([report, fraction] { (*report)(fraction); });
    };

    // Declared before the writer: the writer's queues run the feeding blocks, which use all of
    // these, so the writer (and with it its queues) must go first on every way out.
    RunState state;
    std::unique_ptr<CheckOverlay> overlay;
    std::unique_ptr<VideoReader> videoReader;
    std::vector<AudioFeed> audioFeeds;
    std::optional<std::latch> audioDone; // counts down once per fed audio input
    bool videoFinished = false;          // the video queue only
    std::unique_ptr<MovieWriter> writer;

    try {
        const CaptureInfo info = CaptureInfo::load(folder);
        PointerTrack track = PointerTrack::load(folder);
        if (std::optional<std::string> invalid = info.implausibility())
            return Error{*invalid};

        const std::filesystem::path sourcePath = folder / "source.mov";
        // A source that cannot be opened has no loadable tracks, so it has no video track.
        const char* const noVideo = "In source.mov ist keine Videospur.";
        spulwerk::Result<MovieAsset> asset = MovieAsset::open(sourcePath);
        if (!asset)
            return Error{noVideo};
        const std::vector<TrackInfo> videoTracks = asset.value().tracks(TrackType::video);
        if (videoTracks.empty())
            return Error{noVideo};
        const TrackInfo& videoTrack = videoTracks.front();

        CursorAssetTable assets = loadCursorImages(track, folder);
        const double scale = info.pointPixelScale;
        overlay = std::make_unique<CheckOverlay>(std::move(track), std::move(assets), scale);

        const std::filesystem::path outputPath = folder / outputFileName;
        std::error_code ignored;
        std::filesystem::remove(outputPath, ignored);

        auto created = MovieWriter::create(outputPath, FileType::quickTime);
        if (!created)
            return created.error();
        writer = std::move(created).value();

        const int width = static_cast<int>(info.pixelWidth);
        const int height = static_cast<int>(info.pixelHeight);
        VideoSettings video;
        video.encoder = VideoEncoder::libx264;
        video.width = width;
        video.height = height;
        video.averageBitRate = static_cast<int64_t>(static_cast<double>(info.pixelWidth) *
                                                    static_cast<double>(info.pixelHeight) *
                                                    static_cast<double>(info.fps) * 0.1);
        video.maxKeyFrameInterval = static_cast<int>(2 * info.fps);
        video.expectedFrameRate = static_cast<double>(info.fps);
        video.allowFrameReordering = false;
        video.h264HighProfile = true;
        // The check video is looked at, not kept: the fastest preset that still codes High
        // profile (CABAC, 8x8 transforms) at the given bit rate.
        video.preset = "superfast";
        auto videoInput = writer->addVideoInput(video, DataTiming::pull);
        if (!videoInput)
            return videoInput.error();
        MovieWriterInput* videoIn = videoInput.value();

        std::vector<std::pair<MovieWriterInput*, int>> audioInputs; // input, stream index
        for (const TrackInfo& audioTrack : asset.value().tracks(TrackType::audio)) {
            auto input = writer->addPassThroughInput(audioTrack.format, DataTiming::pull);
            if (input)
                audioInputs.emplace_back(input.value(), audioTrack.streamIndex);
        }

        if (!writer->startWriting())
            return writerErrorOr(*writer, "test-output.mov konnte nicht angelegt werden.");
        writer->startSession(MediaTime{0, MediaTime::defaultTimescale});

        auto openedVideo = VideoReader::open(sourcePath, videoTrack.streamIndex);
        if (!openedVideo) {
            if (openedVideo.error().message.empty())
                return Error{"source.mov konnte nicht gelesen werden."};
            return openedVideo.error();
        }
        videoReader = std::move(openedVideo).value();

        const double duration = std::max(info.duration, 0.001);

        for (const auto& [input, streamIndex] : audioInputs) {
            auto reader = AudioPacketReader::open(sourcePath, streamIndex);
            if (reader) // otherwise the track stays silent in the output
                audioFeeds.push_back(AudioFeed{input, std::move(reader).value()});
        }
        audioDone.emplace(static_cast<std::ptrdiff_t>(audioFeeds.size()));
        MovieWriter* w = writer.get();
        for (size_t i = 0; i < audioFeeds.size(); ++i) {
            AudioFeed* feed = &audioFeeds[i];
            feed->input->requestMediaDataWhenReady(
                "vuduzazu.render.audio" + std::to_string(i), [feed, w, &state, &audioDone] {
                    if (feed->done)
                        return;
                    auto finish = [&] {
                        feed->input->markAsFinished();
                        feed->done = true;
                        audioDone->count_down();
                    };
                    try {
                        while (feed->input->isReadyForMoreMediaData()) {
                            std::optional<EncodedPacket> packet = feed->reader->copyNextPacket();
                            if (!packet) {
                                // A track that breaks off is an error, not a shorter copy.
                                if (feed->reader->status() == ReaderStatus::failed &&
                                    feed->reader->error())
                                    state.storeError(*feed->reader->error());
                                finish();
                                return;
                            }
                            if (!feed->input->appendPacket(*packet)) {
                                if (std::optional<Error> error = w->error())
                                    state.storeError(*error);
                                finish();
                                return;
                            }
                        }
                        if (w->status() == WriterStatus::failed) {
                            state.storeError(writerErrorOr(*w, "Das Prüfvideo konnte nicht "
                                                               "geschrieben werden."));
                            finish();
                        }
                    } catch (const std::exception& e) {
                        state.storeError(Error{e.what()});
                        finish();
                    }
                });
        }

        VideoReader* reader = videoReader.get();
        CheckOverlay* painter = overlay.get();
        videoIn->requestMediaDataWhenReady(
            "vuduzazu.render.video", [&, reader, painter, w, videoIn, duration] {
                if (videoFinished)
                    return;
                auto finish = [&] {
                    videoIn->markAsFinished();
                    videoFinished = true;
                    state.videoDone.release();
                };
                try {
                    while (videoIn->isReadyForMoreMediaData()) {
                        // The pool runs dry while the encoder holds its frames; this block runs
                        // again when one comes back, so no source frame is lost.
                        std::shared_ptr<BgraImage> buffer = videoIn->makePixelBuffer();
                        if (!buffer)
                            return;
                        std::optional<VideoFrame> frame = reader->copyNextFrame();
                        if (!frame) {
                            // A damaged source ends in an error, not in a shorter check video.
                            if (reader->status() == ReaderStatus::failed && reader->error())
                                state.storeError(*reader->error());
                            finish();
                            return;
                        }
                        if (!frame->image)
                            continue;
                        const MediaTime time = frame->time;
                        const double t = time.seconds();
                        copyPicture(*frame->image, *buffer);
                        frame.reset(); // back to the reader's pool before the next decode
                        painter->draw(buffer->view(), t);
                        if (!videoIn->appendPixelBuffer(std::move(buffer), time)) {
                            state.storeError(
                                writerErrorOr(*w, "Ein Bild konnte nicht geschrieben werden."));
                            finish();
                            return;
                        }
                        ++state.frames;
                        state.lastTime = t;
                        if (state.frames % 15 == 0)
                            reportProgress(std::min(t / duration, 0.95));
                    }
                    if (w->status() == WriterStatus::failed) {
                        state.storeError(
                            writerErrorOr(*w, "Das Prüfvideo konnte nicht geschrieben werden."));
                        finish();
                    }
                } catch (const std::bad_alloc&) {
                    state.storeError(Error{"Kein Speicher für die Ausgabebilder."});
                    finish();
                } catch (const std::exception& e) {
                    state.storeError(Error{e.what()});
                    finish();
                }
            });

        state.videoDone.acquire();
        audioDone->wait();

        if (std::optional<Error> error = state.error())
            return *error;

        std::binary_semaphore finished(0);
        writer->finishWriting([&finished] { finished.release(); });
        finished.acquire();
        if (writer->status() != WriterStatus::completed)
            return writerErrorOr(*writer, "Das Prüfvideo konnte nicht geschrieben werden.");

        reportProgress(1.0);
        Log::write("Render", std::string(outputFileName) + ": " + std::to_string(state.frames) +
                                 " Bilder, " + fixedDecimal(state.lastTime, 1) + " s");
        return Result{outputPath, state.frames, state.lastTime};
    } catch (const std::bad_alloc&) {
        return Error{"Kein Speicher für die Ausgabebilder."};
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

} // namespace spulwerk
