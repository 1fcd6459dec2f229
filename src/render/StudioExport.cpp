// The studio export: the plan, the output movie, the video loop with its reader restarts, the
// audio loop, finishing. The video loop's state lives on the "spulwerk.compose.video" queue only;
// the pipeline's error slot is the one thing both loops and the controlling thread share.
#include "render/StudioExport.h"

#include "base/BandPool.h"
#include "base/Log.h"
#include "base/NumberFormat.h"
#include "base/OutputFile.h"
#include "media/CutComposition.h"
#include "media/I420Image.h"
#include "media/PullPipeline.h"
#include "media/ReadAhead.h"
#include "media/StoredFrames.h"
#include "render/FrameChanges.h"
#include "render/SourceDamage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

namespace spulwerk {

namespace {

// The screen reader and, when the cut has one, the webcam reader, both decoding ahead.
struct VideoReaders {
    std::unique_ptr<ReadAhead> screen;
    std::unique_ptr<ReadAhead> webcam;
};

Result<VideoReaders> makeVideoReader(const CutComposition& cut, double from,
                                     const StudioExport::Tuning& tuning) {
    auto open = [&](const CutTrack& track) -> Result<std::unique_ptr<ReadAhead>> {
        // Every decoder frame thread keeps pictures of its own; four decode a 1080p60 source
        // several times faster than the encoder takes the composed frames, more only hold memory.
        const int threads = tuning.decodeThreads > 0 ? tuning.decodeThreads
                                                     : std::min(4, BandPool::availableCores());
        auto reader = CutVideoReader::open(track, std::max(0.0, from), threads);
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

// What one export writes, fixed before anything is opened.
struct ExportPlan {
    CutComposition cut;
    double total = 0; // output seconds, bounded by the picture source.mov holds
    int64_t fps = 0;
    int64_t expectedFrames = 0;
    StoredFrames stored; // the screen track's stored frame times
    SourceDamage damage; // what is known before decoding
    VideoSettings video;
    std::vector<double> volumes;
    std::filesystem::path target;
};

Result<ExportPlan> planExport(const CompositionSnapshot& snapshot) {
    const CaptureInfo& info = snapshot.info();
    const ProjectSettings& settings = snapshot.settings();
    if (info.fps < 1 || info.fps > 1000)
        return Error{"capture.json nennt keine brauchbare Bildrate (" + std::to_string(info.fps) +
                     ")."};
    // Otherwise the empty timeline would read as if the user had cut everything away.
    if (!(info.duration > 0))
        return Error{"capture.json nennt keine brauchbare Dauer (" +
                     fixedDecimal(info.duration, 2) + " s)."};
    CutSources sources;
    sources.sourceMovie = snapshot.sourceFile();
    if (settings.webcamEnabled && snapshot.webcamFile()) {
        sources.webcamMovie = *snapshot.webcamFile();
        sources.webcamOffset = info.webcamOffset.value_or(0);
    }
    for (const TimeSegment& segment : snapshot.timeline().keptSegments())
        sources.kept.push_back({segment.start, segment.end});
    Result<CutComposition> cut = makeCutComposition(sources);
    if (!cut)
        return cut.error();

    ExportPlan plan;
    plan.cut = std::move(cut).value();
    if (plan.cut.videoTracks.empty())
        return Error{"Die Schnittfassung hat keine Videospur."};
    plan.fps = info.fps;
    const double fps = static_cast<double>(plan.fps);

    // The length is bounded by the picture the movie holds: capture.json may promise more
    // than a cut-off or damaged source.mov has.
    plan.damage.recordingSeconds = info.duration;
    Result<StoredFrames> stored =
        storedFrames(plan.cut.videoTracks.front().file, plan.cut.videoTracks.front().streamIndex);
    if (!stored)
        return Error{"source.mov lässt sich nicht lesen: " + stored.error().message};
    plan.stored = std::move(stored).value();
    if (plan.stored.times.empty())
        return Error{"source.mov enthält kein Bild."};
    // A last frame without a stored duration lasts one frame; an idle end (no new frames)
    // is covered by the track's own length.
    const double pictureEnd =
        std::max({plan.stored.endSeconds, plan.stored.times.back() + 1.0 / fps,
                  plan.cut.videoTracks.front().fileSeconds});
    plan.total = snapshot.timeline().outputDuration();
    if (!sources.kept.empty() && pictureEnd < sources.kept.back().end - 0.5 / fps) {
        plan.damage.pictureEnds = pictureEnd;
        std::erase_if(sources.kept, [&](const SourceRange& r) { return r.start >= pictureEnd; });
        if (!sources.kept.empty())
            sources.kept.back().end = std::min(sources.kept.back().end, pictureEnd);
        Result<CutComposition> bounded = makeCutComposition(sources);
        if (!bounded)
            return bounded.error();
        plan.cut = std::move(bounded).value();
        plan.total = std::min(plan.total, plan.cut.videoTracks.front().outputEnd());
    }
    plan.expectedFrames = std::max<int64_t>(
        1, static_cast<int64_t>(std::floor(plan.total * static_cast<double>(plan.fps))));
    plan.video =
        StudioExport::videoSettings(snapshot.canvasWidth(), snapshot.canvasHeight(), plan.fps);
    plan.volumes = StudioExport::trackVolumes(settings, info.systemAudio, info.microphone);
    plan.target = StudioExport::outputFile(snapshot.folder(), settings.exportFormat);
    return plan;
}

// The writer with its inputs, writing, its session open at time zero.
struct OutputMovie {
    std::unique_ptr<MovieWriter> writer;
    MovieWriterInput* video = nullptr;
    MovieWriterInput* audio = nullptr; // with `mix`, or neither
    std::unique_ptr<AudioMixReader> mix;
};

Result<OutputMovie> startMovie(const ExportPlan& plan, const std::filesystem::path& file,
                               ExportFormat format) {
    // The index at the front: the video plays while it downloads, and uploads need no rewrite.
    WriterOptions options;
    options.indexAtFront = true;
    auto created = MovieWriter::create(
        file, format == ExportFormat::mp4 ? FileType::mpeg4 : FileType::quickTime, options);
    if (!created)
        return created.error();
    OutputMovie movie;
    movie.writer = std::move(created).value();
    auto video = movie.writer->addVideoInput(plan.video, DataTiming::pull);
    if (!video)
        return video.error();
    movie.video = video.value();
    if (!plan.cut.audioTracks.empty()) {
        auto audio = movie.writer->addAudioInput(AudioSettings{48000, 2, 192000},
                                                 PcmFormat{48000, 2, SampleFormat::float32},
                                                 DataTiming::pull);
        if (audio) {
            auto mix = AudioMixReader::open(plan.cut.audioTracks, plan.volumes);
            if (!mix)
                return mix.error();
            movie.audio = audio.value();
            movie.mix = std::move(mix).value();
        }
    }
    if (!movie.writer->startWriting()) {
        std::optional<Error> error = movie.writer->error();
        return error && !error->message.empty()
                   ? *error
                   : Error{"studio-output.mov konnte nicht angelegt werden."};
    }
    movie.writer->startSession(MediaTime{0, plan.video.timescale});
    return movie;
}

// The mixed sound, on "spulwerk.compose.audio0". The mixer restores the peak gain itself
// (multiplied and clipped).
class AudioLoop {
public:
    explicit AudioLoop(OutputMovie& movie) : movie_(movie) {}

    void feedInto(PullPipeline& pipeline) {
        pipeline_ = &pipeline;
        pipeline.feed(
            movie_.audio, "spulwerk.compose.audio0", [this] { return step(); },
            "Das Studio-Video konnte nicht geschrieben werden.");
    }

private:
    PullPipeline::Step step() {
        std::optional<AudioMixReader::Buffer> buffer = movie_.mix->copyNextBuffer();
        if (!buffer) {
            if (movie_.mix->status() == ReaderStatus::failed)
                pipeline_->fail(
                    movie_.mix->error().value_or(Error{"Der Ton konnte nicht gemischt werden."}));
            return PullPipeline::Step::finished;
        }
        // The writer belongs to the pipeline by now: its error is asked of the pipeline.
        if (!movie_.audio->appendPcm(buffer->samples.data(), buffer->frames, buffer->time)) {
            if (std::optional<Error> error = pipeline_->writer().error())
                pipeline_->fail(*error);
            return PullPipeline::Step::finished;
        }
        return PullPipeline::Step::more;
    }

    OutputMovie& movie_;
    PullPipeline* pipeline_ = nullptr;
};

// The picture, one output frame slot per step on "spulwerk.compose.video": the source frames due by
// the slot's time, a restart of the readers after a decoding failure, the webcam frame of that
// time, then the frame composed and converted in bands into a pool picture and appended.
class VideoLoop {
public:
    VideoLoop(const CompositionSnapshot& snapshot, const ExportPlan& plan,
              const StudioExport::Tuning& tuning, VideoReaders readers, MovieWriterInput* input,
              const std::function<void(double)>& progress)
        : snapshot_(snapshot), plan_(plan), tuning_(tuning), readers_(std::move(readers)),
          input_(input), progress_(progress), frameRate_(static_cast<double>(plan.fps)),
          bands_(std::min(tuning.composeThreads > 0 ? tuning.composeThreads
                                                    : BandPool::availableCores(),
                          snapshot.canvasHeight())),
          rowsPerBand_(bandRows(snapshot.canvasHeight(), bands_.threadCount())),
          bandCount_((snapshot.canvasHeight() + rowsPerBand_ - 1) / rowsPerBand_) {
        decodedTimes_.reserve(static_cast<size_t>(plan.expectedFrames) + 16);
    }

    // Takes the first frames, then starts the loop.
    void feedInto(PullPipeline& pipeline) {
        pipeline_ = &pipeline;
        pending_ = readers_.screen->next();
        if (readers_.webcam)
            webcamPending_ = readers_.webcam->next();
        pipeline.feed(
            input_, "spulwerk.compose.video", [this] { return step(); },
            "Ein Bild konnte nicht geschrieben werden.");
    }

    // Read by the controlling thread once the inputs have ended.
    int64_t frames() const { return n_; }
    // Canvas pixels composed over all frames (each frame's size when every one is whole).
    int64_t composedPixels() const { return composedPixels_; }
    // Source times of the screen frames that decoded, to find the stored ones that did not.
    const std::vector<double>& decodedTimes() const { return decodedTimes_; }

private:
    PullPipeline::Step step() {
        if (n_ >= plan_.expectedFrames)
            return PullPipeline::Step::finished;
        const double t = static_cast<double>(n_) / frameRate_;
        takeScreenFramesUpTo(t);
        if (!pending_ && readers_.screen->status() == ReaderStatus::failed &&
            t < plan_.total - 0.05 && !restartReaders())
            return PullPipeline::Step::finished;
        takeWebcamFramesUpTo(t);
        const std::optional<VideoFrame>& chosen = held_ ? held_ : pending_;
        if (!chosen || !chosen->image) {
            ++n_;
            return PullPipeline::Step::more;
        }
        return composeFrame(*chosen, t);
    }

    void takeScreenFramesUpTo(double t) {
        while (pending_ && pending_->seconds() <= t + 0.0001) {
            held_ = std::move(pending_);
            noteScreenFrame(*held_);
            lastSourceTime_ = held_->seconds();
            if (std::optional<double> source =
                    plan_.cut.videoTracks.front().sourceTime(lastSourceTime_))
                decodedTimes_.push_back(*source);
            pending_ = readers_.screen->next();
        }
    }

    void takeWebcamFramesUpTo(double t) {
        if (!readers_.webcam)
            return;
        while (webcamPending_ && webcamPending_->seconds() <= t + 0.0001) {
            webcamHeld_ = std::move(webcamPending_);
            ++webcamFrames_;
            lastWebcamTime_ = webcamHeld_->seconds();
            webcamPending_ = readers_.webcam->next();
        }
    }

    // Opens the readers again a little past the last good frame, further each time; false
    // when the attempts are used up (the error is recorded).
    bool restartReaders() {
        if (restarts_ >= StudioExport::maxRestarts) {
            pipeline_->fail(Error{"Das Video lässt sich ab Sekunde " +
                                  fixedDecimal(lastSourceTime_, 0) + " nicht mehr dekodieren."});
            return false;
        }
        const double skip = restarts_ <= 1 ? 0.001 : (restarts_ - 1) / 2.0;
        ++restarts_;
        const double from = toCutTimescale(lastSourceTime_ + skip);
        const std::optional<Error> reason = readers_.screen->error();
        Log::write("Studio",
                   "Videoleser bei " + fixedDecimal(from, 2) + " s neu gestartet (Versuch " +
                       std::to_string(restarts_) +
                       ") - Grund: " + (reason ? reason->message : "kein Fehler gemeldet"));
        Result<VideoReaders> restarted = makeVideoReader(plan_.cut, from, tuning_);
        if (restarted) {
            readers_ = std::move(restarted).value();
            pending_ = readers_.screen->next();
            webcamPending_.reset();
            if (readers_.webcam) {
                webcamPending_ = readers_.webcam->next();
                while (webcamPending_ && webcamPending_->seconds() <= lastWebcamTime_)
                    webcamPending_ = readers_.webcam->next();
            }
        }
        return true;
    }

    // Rows of a band: two bands per thread, so that a thread that finds its band cheap (plain
    // background) takes another; an even number, as the chroma rows take pairs. The composer
    // hands each band over in chunks of a few rows from its own cache-sized buffer, and each
    // chunk is converted to 4:2:0 there: no BGRA canvas is written. More, smaller bands cost
    // more than they save: every compose call prepares the band's camera, sampling and
    // overlays anew (bands of a quarter of a megabyte, 45 per 1440p frame, took 6 % more CPU
    // on two cores than four bands).
    static int bandRows(int height, int threads) {
        const int bands = std::max(1, std::min(height / 2, threads * 2));
        const int rows = (height + bands - 1) / bands;
        return std::max(2, (rows + 1) / 2 * 2);
    }

    // The reader's changes of each screen frame taken, joined since the frame last composed.
    void noteScreenFrame(const VideoFrame& frame) {
        if (chainKnown_ && frame.changes && frame.reader == chainReader_ &&
            frame.serial == chainSerial_ + 1)
            chain_.add(*frame.changes);
        else
            chainKnown_ = false;
        chainReader_ = frame.reader;
        chainSerial_ = frame.serial;
    }

    // The tiles in which this screen frame differs from the one the previous frame showed:
    // the reader's changes of the frames since, or else compared on the band threads; all of
    // them for the first frame or a change of size.
    TileChanges screenChanges(const VideoFrame& chosen) {
        const std::shared_ptr<const BgraImage>& image = chosen.image;
        TileChanges changes;
        const std::shared_ptr<const BgraImage> previous = std::exchange(previousScreen_, image);
        const bool chained = chainKnown_ && chosen.reader == chainReader_ &&
                             chosen.serial == chainSerial_ && chain_.width() == image->width() &&
                             chain_.height() == image->height();
        TileChanges since = std::move(chain_);
        // The next frame's changes are counted from this one.
        chain_.reset(image->width(), image->height());
        chainKnown_ = true;
        chainReader_ = chosen.reader;
        chainSerial_ = chosen.serial;
        if (!previous || previous->width() != image->width() ||
            previous->height() != image->height())
            return changes;
        changes.reset(image->width(), image->height());
        if (previous == image)
            return changes;
        if (chained)
            return since;
        const int tileRows = changes.tileRows();
        const int parts = std::min(tileRows, bands_.threadCount() * 4);
        const BgraConstView a = previous->view(), b = image->view();
        bands_.run(parts, [&](int part) {
            changes.compare(a, b, part * tileRows / parts, (part + 1) * tileRows / parts);
        });
        return changes;
    }

    PullPipeline::Step composeFrame(const VideoFrame& chosen, double t) {
        std::shared_ptr<I420Image> buffer = input_->makeI420Buffer();
        if (!buffer) {
            const auto now = std::chrono::steady_clock::now();
            if (!poolEmptySince_) {
                poolEmptySince_ = now;
            } else if (now - *poolEmptySince_ > poolStallLimit) {
                pipeline_->replaceError(Error{"Kein Speicher für die Ausgabebilder."});
                return PullPipeline::Step::finished;
            }
            return PullPipeline::Step::wait;
        }
        poolEmptySince_.reset();

        const BgraConstView source = chosen.image->view();
        std::optional<BgraConstView> webcam;
        if (webcamHeld_ && webcamHeld_->image)
            webcam = webcamHeld_->image->view();
        const double at = snapshot_.timeline().sourceTime(t);
        I420Image& out = *buffer;
        const int height = snapshot_.canvasHeight();
        auto convert = [&out](BgraConstView rows, int first, int /*count*/) {
            convertBgraRowsToI420(rows, out, first);
        };
        CanvasTiles wanted = CanvasTiles::every();
        if (tuning_.incremental) {
            const RenderState& state = snapshot_.renderState();
            const int64_t webcamKey = webcam ? webcamFrames_ : -1;
            wanted = history_.next(state, buffer.get(),
                                   frameInputs(state, at, source.width, source.height, webcamKey),
                                   screenChanges(chosen));
        }
        auto spans = [&wanted](int first, int count, std::vector<ColumnSpan>& chunkSpans) {
            wanted.spans(first, count, chunkSpans);
        };
        auto convertSpan = [&out](BgraConstView rows, int first, int /*count*/, int column) {
            convertBgraSpanToI420(rows, out, first, column);
        };
        bands_.run(bandCount_, [&](int band) {
            const int first = band * rowsPerBand_;
            const int rows = std::min(rowsPerBand_, height - first);
            if (rows <= 0)
                return;
            if (wanted.all())
                snapshot_.compose(source, webcam ? &*webcam : nullptr, at, first, rows, convert);
            else
                snapshot_.compose(source, webcam ? &*webcam : nullptr, at, first, rows, convertSpan,
                                  spans);
        });
        if (tuning_.incremental)
            history_.written(buffer.get());
        composedPixels_ +=
            wanted.all() ? int64_t{height} * snapshot_.canvasWidth() : wanted.markedPixels();

        const int32_t timescale = plan_.video.timescale;
        if (!input_->appendI420Buffer(std::move(buffer),
                                      MediaTime{n_ * (timescale / plan_.fps), timescale})) {
            pipeline_->fail(pipeline_->writerError("Ein Bild konnte nicht geschrieben werden."));
            return PullPipeline::Step::finished;
        }
        ++n_;
        if (n_ % 15 == 0 && progress_)
            progress_(std::min(static_cast<double>(n_) / static_cast<double>(plan_.expectedFrames),
                               0.97));
        return PullPipeline::Step::more;
    }

    const CompositionSnapshot& snapshot_;
    const ExportPlan& plan_;
    const StudioExport::Tuning& tuning_;
    VideoReaders readers_;
    MovieWriterInput* const input_;
    const std::function<void(double)>& progress_;
    const double frameRate_;
    BandPool bands_;
    const int rowsPerBand_;
    const int bandCount_;
    PullPipeline* pipeline_ = nullptr;

    std::optional<VideoFrame> pending_;
    std::optional<VideoFrame> held_;
    std::optional<VideoFrame> webcamPending_;
    std::optional<VideoFrame> webcamHeld_;
    int64_t webcamFrames_ = 0; // webcam frames taken: the held one's identity
    std::shared_ptr<const BgraImage> previousScreen_;
    TileChanges chain_; // what the screen frames taken changed since previousScreen_
    bool chainKnown_ = false;
    uint64_t chainReader_ = 0, chainSerial_ = 0;
    PictureHistory history_;
    double lastSourceTime_ = -1;
    double lastWebcamTime_ = -1;
    int restarts_ = 0;
    int64_t n_ = 0;
    int64_t composedPixels_ = 0;
    std::vector<double> decodedTimes_;
    std::optional<std::chrono::steady_clock::time_point> poolEmptySince_;
};

// How many distinct stored frames the segments show, counted up to two: the one on screen at
// each segment's start and those that begin inside it. A still screen stores one frame for the
// whole recording; that is a picture, not damage.
size_t shownStoredFrames(const std::vector<double>& times,
                         const std::vector<CutSegment>& segments) {
    size_t count = 0;
    std::optional<size_t> last;
    for (const CutSegment& segment : segments) {
        const auto begin = std::upper_bound(times.begin(), times.end(), segment.sourceStart + 1e-4);
        const auto end = std::lower_bound(times.begin(), times.end(), segment.sourceEnd);
        for (auto it = begin == times.begin() ? begin : begin - 1; it < end; ++it) {
            const auto index = static_cast<size_t>(it - times.begin());
            if (last == index)
                continue;
            last = index;
            if (++count >= 2)
                return count;
        }
    }
    return count;
}

// What could not be read, once the loops have ended; an error when no frame decoded, or only
// one of the several the kept stretches hold (that is no video).
Result<SourceDamage> assessDamage(const ExportPlan& plan, const CaptureInfo& info,
                                  const VideoLoop& video, const AudioMixReader* mix) {
    const std::vector<double>& decoded = video.decodedTimes();
    // One frame that lasts to the end is a still screen; one that breaks off is not a video.
    if (decoded.empty() ||
        (decoded.size() < 2 &&
         (plan.damage.pictureEnds ||
          shownStoredFrames(plan.stored.times, plan.cut.videoTracks.front().segments) >= 2)))
        return Error{"source.mov enthält kein lesbares Video: höchstens ein Bild ließ sich "
                     "dekodieren."};
    const double frameRate = static_cast<double>(plan.fps);
    SourceDamage damage = plan.damage;
    std::vector<SourceRange> shown;
    const double lastSlot = static_cast<double>(video.frames() - 1) / frameRate + 0.0001;
    for (const CutSegment& segment : plan.cut.videoTracks.front().segments)
        if (segment.outputStart <= lastSlot)
            shown.push_back({segment.sourceStart,
                             std::min(segment.sourceEnd,
                                      segment.sourceStart + lastSlot - segment.outputStart)});
    damage.picture =
        mergedStretches(undecodedStretches(plan.stored.times, plan.stored.endSeconds, decoded,
                                           shown, std::min(0.001, 0.25 / frameRate)),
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
    return damage;
}

Result<RenderResult> exportMovie(const CompositionSnapshot& snapshot,
                                 const StudioExport::Tuning& tuning, const CancelFlag& cancel,
                                 const std::function<void(double)>& progress) {
    Result<ExportPlan> planned = planExport(snapshot);
    if (!planned)
        return planned.error();
    const ExportPlan plan = std::move(planned).value();
    // The first video reader; it starts decoding at once.
    Result<VideoReaders> readers = makeVideoReader(plan.cut, 0, tuning);
    if (!readers)
        return readers.error();
    Result<OutputFile> file = OutputFile::create(plan.target);
    if (!file)
        return file.error();
    OutputFile output = std::move(file).value();
    Result<OutputMovie> started =
        startMovie(plan, output.temporary(), snapshot.settings().exportFormat);
    if (!started)
        return started.error();
    OutputMovie movie = std::move(started).value();

    // The loops before the pipeline: the pipeline releases the writer, whose queues run them,
    // before they go.
    std::optional<AudioLoop> audio;
    if (movie.audio && movie.mix)
        audio.emplace(movie);
    VideoLoop video(snapshot, plan, tuning, std::move(readers).value(), movie.video, progress);
    PullPipeline pipeline(std::move(movie.writer), cancel, StudioExport::cancelledMessage);
    if (audio)
        audio->feedInto(pipeline);
    video.feedInto(pipeline);

    pipeline.waitForInputs();
    std::optional<SourceDamage> damage;
    // A cancelled export decoded only what it got to: there is nothing to judge.
    if (!pipeline.error() && !cancel.cancelled()) {
        Result<SourceDamage> assessed = assessDamage(plan, snapshot.info(), video, movie.mix.get());
        if (assessed)
            damage = std::move(assessed).value();
        else
            pipeline.fail(assessed.error());
    }
    // A recorded error or a cancel abandons the movie; the earlier one stays as it was.
    if (Result<void> finished =
            pipeline.finish("Das Studio-Video konnte nicht geschrieben werden.");
        !finished)
        return finished.error();
    if (Result<void> committed = output.commit(); !committed)
        return committed.error();

    if (progress)
        progress(1.0);
    const int64_t n = video.frames();
    const auto zoomCount = static_cast<int64_t>(snapshot.zoomCount());
    Log::write("Studio", "fertig: " + std::to_string(n) + " Bilder, " +
                             std::to_string(snapshot.settings().cuts.size()) + " Schnitte, " +
                             std::to_string(zoomCount) + " Auto-Zooms");
    if (tuning.composedShare && n > 0)
        tuning.composedShare(
            static_cast<double>(video.composedPixels()) /
            (static_cast<double>(n) * snapshot.canvasHeight() * snapshot.canvasWidth()));
    return RenderResult{plan.target, n, static_cast<double>(n) / static_cast<double>(plan.fps),
                        zoomCount, std::move(*damage)};
}

} // namespace

StudioExport::StudioExport(std::shared_ptr<const CompositionSnapshot> snapshot, Deliver deliver,
                           Tuning tuning)
    : snapshot_(std::move(snapshot)), tuning_(tuning), job_(std::move(deliver)) {}

StudioExport::~StudioExport() = default;

void StudioExport::cancel() {
    job_.cancel();
}

void StudioExport::renderMovie(std::function<void(double)> progress,
                               std::function<void(Result<RenderResult>)> completion) {
    job_.startReporting<RenderResult>(
        [snapshot = snapshot_, tuning = tuning_](const CancelFlag& cancel,
                                                 const std::function<void(double)>& report) {
            return exportMovie(*snapshot, tuning, cancel, report);
        },
        std::move(progress), std::move(completion), busyMessage);
}

Result<RenderResult> StudioExport::renderMovieSync(const std::function<void(double)>& progress) {
    std::optional<Result<RenderResult>> result;
    if (!job_.runHere([&](const CancelFlag& cancel) {
            result = exportMovie(*snapshot_, tuning_, cancel, progress);
        }))
        return Error{busyMessage};
    return std::move(*result);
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
    // The encoder reads one output picture while the compose threads fill the next; one more
    // queued between them is all the encoder ever takes in time (it waits on x264, not on the
    // pool), and each picture is 5.5 MB at 1440p and 12 MB at 2160p.
    video.queueDepth = 1;
    // x264 picks 1.5 frame threads per core the process may use, each holding whole pictures:
    // 22 threads on 15 cores held 1.1 GB at 1440p and 2.2 GB at 2160p. Large pictures get at
    // most 16 threads' worth of 1440p pictures (16 at 1440p: 0.88 GB), and never fewer than
    // eight (2160p: 1.2 GB). With the colour conversion off the encoder's worker, 16 threads
    // took about 0.7 of the time eight took for 1440p60 on 15 (busy) cores. Smaller pictures keep
    // x264's choice: their memory is small, and fewer threads change how it spreads a low bit rate
    // over the first frames.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > int64_t{1920} * 1080) {
        const auto limit = static_cast<int>(std::max<int64_t>(
            minEncoderThreads, encoderThreadPixels / std::max<int64_t>(1, pixels)));
        if (BandPool::availableCores() * 3 / 2 > limit)
            video.encoderThreads = limit;
    }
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
    const std::string summary = fixedDecimal(result.seconds, 1) + " s, " +
                                std::to_string(result.zoomCount) + " Zooms – " +
                                result.url.filename().string();
    if (result.damage.any()) {
        std::string text = "Exportiert mit Lücken: " + summary + "\n" + result.damage.text();
        text.pop_back();
        return text;
    }
    return "Fertig: " + summary;
}

} // namespace spulwerk
