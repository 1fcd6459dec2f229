// The check render's run: read the folder, start the writer, feed video (decoded, overlay drawn
// in place into the writer's pool frames) and pass-through audio in parallel, finish.
#include "checkrender/CursorRenderer.h"

#include "base/Log.h"
#include "base/NumberFormat.h"
#include "base/OutputFile.h"
#include "checkrender/CheckOverlay.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "media/MovieWriter.h"
#include "media/PullPipeline.h"
#include "media/RecordingRecovery.h"
#include "media/VideoReader.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "recording/RecordingFolder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace spulwerk {

namespace {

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

Error writerErrorOr(const MovieWriter& writer, const char* fallback) {
    if (std::optional<Error> error = writer.error(); error && !error->message.empty())
        return *error;
    return Error{fallback};
}

// The folder's contents the check video shows, read and checked.
struct CheckSource {
    CaptureInfo info;
    std::filesystem::path movie; // source.mov
    TrackInfo videoTrack;
    std::vector<TrackInfo> audioTracks;
    std::unique_ptr<CheckOverlay> overlay;
};

spulwerk::Result<CheckSource> readFolder(const std::filesystem::path& folder) {
    CheckSource source;
    source.info = CaptureInfo::load(folder);
    PointerTrack track = PointerTrack::load(folder);
    if (std::optional<std::string> invalid = source.info.implausibility())
        return Error{*invalid};

    source.movie = folder / "source.mov";
    // One that is there must follow the folder's rule; a missing one is named below.
    std::error_code unused;
    if (std::filesystem::exists(std::filesystem::symlink_status(source.movie, unused)))
        if (spulwerk::Result<std::filesystem::path> inside = folderFile(folder, "source.mov");
            !inside)
            return inside.error();
    // Missing or unopenable says so, as the export does; FFmpeg's reason goes to the log.
    spulwerk::Result<MovieAsset> asset = MovieAsset::open(source.movie);
    if (!asset) {
        Log::write("Render", "source.mov lässt sich nicht öffnen: " + asset.error().message);
        return MovieAsset::openFailure(source.movie);
    }
    const std::vector<TrackInfo> videoTracks = asset.value().tracks(TrackType::video);
    if (videoTracks.empty())
        return Error{"In source.mov ist keine Videospur."};
    source.videoTrack = videoTracks.front();
    source.audioTracks = asset.value().tracks(TrackType::audio);

    CursorAssetTable assets = loadCursorImages(track, folder);
    source.overlay =
        std::make_unique<CheckOverlay>(std::move(track), std::move(assets),
                                       source.info.pointPixelScale, source.info.cursorInPicture());
    return source;
}

// The writer with the picture's input and one pass-through input per sound track it took,
// writing, its session open at time zero.
struct CheckMovie {
    std::unique_ptr<MovieWriter> writer;
    MovieWriterInput* video = nullptr;
    std::vector<std::pair<MovieWriterInput*, int>> audio; // input, stream index
};

spulwerk::Result<CheckMovie> startMovie(const CheckSource& source,
                                        const std::filesystem::path& file) {
    auto created = MovieWriter::create(file, FileType::quickTime);
    if (!created)
        return created.error();
    CheckMovie movie;
    movie.writer = std::move(created).value();

    const CaptureInfo& info = source.info;
    VideoSettings video;
    video.encoder = VideoEncoder::libx264;
    video.width = static_cast<int>(info.pixelWidth);
    video.height = static_cast<int>(info.pixelHeight);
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
    auto videoInput = movie.writer->addVideoInput(video, DataTiming::pull);
    if (!videoInput)
        return videoInput.error();
    movie.video = videoInput.value();

    for (const TrackInfo& audioTrack : source.audioTracks) {
        auto input = movie.writer->addPassThroughInput(audioTrack.format, DataTiming::pull);
        if (input)
            movie.audio.emplace_back(input.value(), audioTrack.streamIndex);
    }

    if (!movie.writer->startWriting())
        return writerErrorOr(*movie.writer, "test-output.mov konnte nicht angelegt werden.");
    movie.writer->startSession(MediaTime{0, MediaTime::defaultTimescale});
    return movie;
}

// One sound track copied packet for packet, on "spulwerk.render.audio<i>". A track that
// breaks off is an error, not a shorter copy.
class SoundCopy {
public:
    SoundCopy(MovieWriterInput* input, std::unique_ptr<AudioPacketReader> reader)
        : input_(input), reader_(std::move(reader)) {}

    void feedInto(PullPipeline& pipeline, const std::string& queueLabel) {
        pipeline_ = &pipeline;
        pipeline.feed(
            input_, queueLabel, [this] { return step(); },
            "Das Prüfvideo konnte nicht geschrieben werden.");
    }

private:
    PullPipeline::Step step() {
        std::optional<EncodedPacket> packet = reader_->copyNextPacket();
        if (!packet) {
            if (reader_->status() == ReaderStatus::failed && reader_->error())
                pipeline_->fail(*reader_->error());
            return PullPipeline::Step::finished;
        }
        if (!input_->appendPacket(*packet)) {
            if (std::optional<Error> error = pipeline_->writer().error())
                pipeline_->fail(*error);
            return PullPipeline::Step::finished;
        }
        return PullPipeline::Step::more;
    }

    MovieWriterInput* const input_;
    const std::unique_ptr<AudioPacketReader> reader_;
    PullPipeline* pipeline_ = nullptr;
};

// The picture, on "spulwerk.render.video": each decoded source frame copied into a pool
// buffer, the overlay drawn over it in place, appended at the source frame's time. A damaged
// source ends in an error, not in a shorter check video.
class PictureFeed {
public:
    PictureFeed(MovieWriterInput* input, std::unique_ptr<VideoReader> reader, CheckOverlay& overlay,
                double duration, const std::function<void(double)>& progress)
        : input_(input), reader_(std::move(reader)), overlay_(overlay), duration_(duration),
          progress_(progress) {}

    void feedInto(PullPipeline& pipeline) {
        pipeline_ = &pipeline;
        pipeline.feed(
            input_, "spulwerk.render.video", [this] { return step(); },
            "Das Prüfvideo konnte nicht geschrieben werden.");
    }

    // Read by the controlling thread once the pipeline has finished.
    int64_t frames() const { return frames_; }
    double lastTime() const { return lastTime_; }

private:
    PullPipeline::Step step() {
        // The pool runs dry while the encoder holds its frames; the step runs again when one
        // comes back, so no source frame is lost.
        std::shared_ptr<BgraImage> buffer = input_->makePixelBuffer();
        if (!buffer)
            return PullPipeline::Step::wait;
        std::optional<VideoFrame> frame = reader_->copyNextFrame();
        if (!frame) {
            // Where the picture broke off is what the user needs to know: the decoder's own
            // message does not say.
            if (reader_->status() == ReaderStatus::failed && reader_->error())
                pipeline_->fail(Error{"source.mov lässt sich ab Sekunde " +
                                      fixedDecimal(frames_ > 0 ? lastTime_ : 0.0, 2) +
                                      " nicht mehr lesen: " + reader_->error()->message});
            return PullPipeline::Step::finished;
        }
        if (!frame->image)
            return PullPipeline::Step::more;
        const MediaTime time = frame->time;
        const double t = time.seconds();
        copyPicture(*frame->image, *buffer);
        frame.reset(); // back to the reader's pool before the next decode
        overlay_.draw(buffer->view(), t);
        if (!input_->appendPixelBuffer(std::move(buffer), time)) {
            pipeline_->fail(pipeline_->writerError("Ein Bild konnte nicht geschrieben werden."));
            return PullPipeline::Step::finished;
        }
        ++frames_;
        lastTime_ = t;
        if (frames_ % 15 == 0 && progress_)
            progress_(std::min(t / duration_, 0.95));
        return PullPipeline::Step::more;
    }

    MovieWriterInput* const input_;
    const std::unique_ptr<VideoReader> reader_;
    CheckOverlay& overlay_;
    const double duration_;
    const std::function<void(double)>& progress_;
    PullPipeline* pipeline_ = nullptr;
    int64_t frames_ = 0;
    double lastTime_ = 0;
};

spulwerk::Result<CursorRenderer::Result> renderCheck(const std::filesystem::path& folder,
                                                     const std::function<void(double)>& progress,
                                                     const CancelFlag& cancel) {
    spulwerk::Result<CheckSource> read = readFolder(folder);
    if (!read)
        return read.error();
    CheckSource source = std::move(read).value();
    const std::filesystem::path target = folder / CursorRenderer::outputFileName;
    spulwerk::Result<OutputFile> file = OutputFile::create(target);
    if (!file)
        return file.error();
    OutputFile output = std::move(file).value();
    spulwerk::Result<CheckMovie> started = startMovie(source, output.temporary());
    if (!started)
        return started.error();
    CheckMovie movie = std::move(started).value();

    auto picture = VideoReader::open(source.movie, source.videoTrack.streamIndex);
    if (!picture) {
        if (picture.error().message.empty())
            return Error{"source.mov konnte nicht gelesen werden."};
        return picture.error();
    }
    // The feeds before the pipeline: the pipeline releases the writer, whose queues run them,
    // before they go.
    std::vector<std::unique_ptr<SoundCopy>> sounds;
    for (const auto& [input, streamIndex] : movie.audio) {
        auto reader = AudioPacketReader::open(source.movie, streamIndex);
        if (reader) // otherwise the track stays silent in the output
            sounds.push_back(std::make_unique<SoundCopy>(input, std::move(reader).value()));
    }
    PictureFeed pictureFeed(movie.video, std::move(picture).value(), *source.overlay,
                            std::max(source.info.duration, 0.001), progress);
    PullPipeline pipeline(std::move(movie.writer), cancel, CursorRenderer::cancelledMessage);
    for (size_t i = 0; i < sounds.size(); ++i)
        sounds[i]->feedInto(pipeline, "spulwerk.render.audio" + std::to_string(i));
    pictureFeed.feedInto(pipeline);

    if (Result<void> finished = pipeline.finish("Das Prüfvideo konnte nicht geschrieben werden.");
        !finished)
        return finished.error();
    if (Result<void> committed = output.commit(); !committed)
        return committed.error();

    if (progress)
        progress(1.0);
    Log::write("Render", std::string(CursorRenderer::outputFileName) + ": " +
                             std::to_string(pictureFeed.frames()) + " Bilder, " +
                             fixedDecimal(pictureFeed.lastTime(), 1) + " s");
    return CursorRenderer::Result{target, pictureFeed.frames(), pictureFeed.lastTime()};
}

} // namespace

CursorRenderer::CursorRenderer(Deliver deliver) : job_(std::move(deliver)) {}

CursorRenderer::~CursorRenderer() = default;

void CursorRenderer::cancel() {
    job_.cancel();
}

void CursorRenderer::render(const std::filesystem::path& folder,
                            std::function<void(double)> progress,
                            std::function<void(spulwerk::Result<Result>)> completion) {
    job_.startReporting<Result>(
        [folder](const CancelFlag& cancel, const std::function<void(double)>& report) {
            return renderSync(folder, report, cancel);
        },
        std::move(progress), std::move(completion), busyMessage);
}

std::string CursorRenderer::successText(const Result& result) {
    return "Prüfvideo fertig: " + std::to_string(result.frames) + " Bilder, " +
           fixedDecimal(result.seconds, 1) + " s\n" + result.url.filename().string() +
           "\n\nBeim Ansehen prüfen: Sitzt der Ring genau auf dem angeklickten\nKnopf, und "
           "knackt der Klick im Ton im selben Moment?";
}

spulwerk::Result<CursorRenderer::Result>
CursorRenderer::renderSync(const std::filesystem::path& folder,
                           const std::function<void(double)>& progress, const CancelFlag& cancel) {
    try {
        // A recording cut short is completed first, like every tool that opens a folder does.
        if (auto completed = completeUnfinishedRecording(folder); !completed)
            return completed.error();
        return renderCheck(folder, progress, cancel);
    } catch (const std::bad_alloc&) {
        return Error{"Kein Speicher für die Ausgabebilder."};
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

} // namespace spulwerk
