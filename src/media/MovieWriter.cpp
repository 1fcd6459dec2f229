// MovieWriter on libavformat: one muxer behind a lock, one encoder worker thread per input.
#include "media/MovieWriter.h"

#include "media/MediaInit.h"
#include "media/MovieWriterImpl.h"
#include "media/PassThroughInput.h"
#include "media/PcmAudioInput.h"
#include "media/VideoEncoderInput.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

namespace {

// With muxMutex held. A fragmented movie keeps each track's samples in a run of its own
// within the fragment, so packets go to the muxer at once: the interleaving queue would hold
// the sound back for as long as the picture pauses (up to ten seconds), unseen by the fragment
// timing.
int muxOne(MovieWriter::Impl& w, AVPacket* packet) {
    if (!w.cutsFragments) {
        int ret = av_interleaved_write_frame(w.format.get(), packet);
        if (ret >= 0 && w.options.movieFragmentInterval)
            avio_flush(w.format->pb);
        return ret;
    }
    // av_write_frame may adjust the packet's fields.
    const int streamIndex = packet->stream_index;
    const int64_t pts = packet->pts, duration = packet->duration;
    int ret = av_write_frame(w.format.get(), packet);
    if (ret >= 0)
        w.noteFragmentPacket(streamIndex, pts, duration);
    return ret;
}

} // namespace

void MovieWriter::Impl::fail(Error e) {
    {
        std::lock_guard lock(stateMutex);
        if (status == WriterStatus::failed || status == WriterStatus::cancelled)
            return;
        status = WriterStatus::failed;
        error = std::move(e);
    }
    failed = true;
    readinessChanged();
}

void MovieWriter::Impl::writePacket(int streamIndex, ff::Packet packet, bool holdBack) {
    std::lock_guard lock(muxMutex);
    if (failed.load() || discarding.load())
        return;
    AVPacket* toWrite = packet.get();
    ff::Packet previous;
    if (holdBack) {
        ff::Packet& held = heldPackets[static_cast<size_t>(streamIndex)];
        if (held && packet->pts > held->pts)
            held->duration = packet->pts - held->pts;
        previous = std::move(held);
        held = std::move(packet);
        toWrite = previous.get();
        if (!toWrite)
            return;
    }
    int ret = muxOne(*this, toWrite);
    if (ret < 0) {
        // fail() takes stateMutex only; no lock order problem with muxMutex.
        fail(ff::error(ret));
    }
}

void MovieWriter::Impl::noteFragmentPacket(int streamIndex, int64_t pts, int64_t duration) {
    if (pts == AV_NOPTS_VALUE)
        return;
    const AVStream* stream = format->streams[streamIndex];
    const double start = sessionStart.seconds();
    const double end = start + static_cast<double>(pts + std::max<int64_t>(duration, 0)) *
                                   av_q2d(stream->time_base);
    muxedEnd = std::max(muxedEnd, end);
    streamHasData[static_cast<size_t>(streamIndex)] = true;
    // What was handed to the writer and is still in the encoders counts too: the movie on
    // disk must never lag the newest sample by more than the interval, so the fragment is cut
    // that much earlier than the muxer's own fragment duration would cut it.
    double appended = -std::numeric_limits<double>::infinity();
    for (const auto& input : inputs)
        appended = std::max(appended, input->lastEnqueuedSeconds());
    beginLateTracks();
    // The first fragment, with the movie's index, goes out as soon as every track has begun,
    // so that a recording cut short in its first seconds keeps its first pictures.
    const bool allStarted =
        std::all_of(streamHasData.begin(), streamHasData.end(), [](bool has) { return has; });
    // A sample reaches the writer a little after it was taken (the capture's own delay):
    // the fragment is cut that much early, so a kill never loses more than the interval and
    // the frame held back.
    constexpr double captureDelayAllowance = 0.1;
    if ((!indexWritten && allStarted) ||
        appended - std::max(flushedEnd, start) >= fragmentInterval() - captureDelayAllowance)
        flushFragment();
}

double MovieWriter::Impl::fragmentInterval() const {
    // The first seconds of a recording are cut in eighths of a fragment: a take killed at one
    // second keeps most of it, not only the first fragment's few frames.
    const double interval = *options.movieFragmentInterval;
    return flushedEnd - sessionStart.seconds() < interval ? interval / 8 : interval;
}

void MovieWriter::Impl::beginLateTracks() {
    // Sound that begins a second or two after the picture (a sound server slow to start its
    // stream) would otherwise hold the movie's index, and every picture with it, off the disk,
    // and a take killed before it began would end with a picture longer than its sound. Such a
    // track is given silence up to a little before the picture handed to the writer, from a
    // fifth of a second of picture on and for as long as its first samples have not come
    // (sound servers deliver in pieces of a few hundredths); the samples that do come go
    // behind it. The first lead-in is long enough for the sound encoder's first packets.
    constexpr double lateAfter = 0.2, leadInMargin = 0.15, shortestLeadIn = 0.1, step = 0.05;
    const double start = sessionStart.seconds();
    double appended = -std::numeric_limits<double>::infinity();
    for (const auto& input : inputs)
        appended = std::max(appended, input->lastEnqueuedSeconds());
    if (!(appended - start >= lateAfter))
        return;
    const double until = std::max(appended - leadInMargin, start + shortestLeadIn);
    leadInEnd.resize(inputs.size(), -std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < inputs.size(); ++i) {
        media::InputBase& input = *inputs[i];
        if (std::isfinite(input.lastEnqueuedSeconds()) || !(until >= leadInEnd[i] + step))
            continue; // its own samples came, or the lead-in is as long as it needs to be
        if (input.beginWithSilence(until))
            leadInEnd[i] = until;
    }
}

void MovieWriter::Impl::flushFragment() {
    if (fragmentsClosed || failed.load() || discarding.load() || !(muxedEnd > flushedEnd))
        return;
    // The movie's index goes out with the first fragment and needs every track's start; a
    // track that stays silent is waited for a second interval, then left without a start.
    const bool allStarted =
        std::all_of(streamHasData.begin(), streamHasData.end(), [](bool has) { return has; });
    if (!allStarted && muxedEnd - sessionStart.seconds() < 2 * *options.movieFragmentInterval)
        return;
    // The muxer's first flush writes only the delayed index; the samples follow with the
    // second.
    int ret = av_write_frame(format.get(), nullptr);
    if (ret >= 0 && !indexWritten) {
        indexWritten = true;
        ret = av_write_frame(format.get(), nullptr);
    }
    if (ret < 0) {
        fail(ff::error(ret));
        return;
    }
    avio_flush(format->pb);
    if (format->pb->error < 0) {
        fail(ff::error(format->pb->error));
        return;
    }
    flushedEnd = muxedEnd;
    lastFlush = std::chrono::steady_clock::now();
}

void MovieWriter::Impl::startFragmentTimer() {
    lastFlush = std::chrono::steady_clock::now();
    // A paused picture without sound gives no packet that could cut the fragment: what was
    // muxed before the pause goes out after one interval all the same.
    fragmentTimer = std::thread([this] {
        std::unique_lock lock(timerMutex);
        while (!timerWake.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return timerStopping; })) {
            lock.unlock();
            {
                std::lock_guard mux(muxMutex);
                if (!fragmentsClosed && !failed.load() && !discarding.load())
                    beginLateTracks();
                if (std::chrono::steady_clock::now() - lastFlush >=
                    std::chrono::duration<double>(fragmentInterval()))
                    flushFragment();
            }
            lock.lock();
        }
    });
}

void MovieWriter::Impl::stopFragmentTimer() {
    {
        std::lock_guard lock(timerMutex);
        timerStopping = true;
    }
    timerWake.notify_all();
    if (fragmentTimer.joinable())
        fragmentTimer.join();
}

void MovieWriter::Impl::flushHeld(int streamIndex, int64_t defaultDuration) {
    std::lock_guard lock(muxMutex);
    ff::Packet& held = heldPackets[static_cast<size_t>(streamIndex)];
    if (!held || failed.load() || discarding.load())
        return;
    AVStream* stream = format->streams[streamIndex];
    held->duration = defaultDuration;
    if (auto end = endTime()) {
        int64_t endTicks = media::toTicks(*end, stream->time_base) -
                           media::toTicks(sessionStart, stream->time_base);
        if (endTicks > held->pts)
            held->duration = endTicks - held->pts;
    }
    int ret = muxOne(*this, held.get());
    held.reset();
    if (ret < 0)
        fail(ff::error(ret));
}

void MovieWriter::Impl::readinessChanged() {
    for (auto& input : inputs)
        input->trySchedulePull();
}

void MovieWriter::Impl::stopInputs(bool discard) {
    if (discard)
        discarding = true;
    for (auto& input : inputs)
        input->joinWorker();
}

void MovieWriter::Impl::closeFile() {
    std::lock_guard lock(muxMutex);
    fragmentsClosed = true;
    if (format && format->pb && !(format->oformat->flags & AVFMT_NOFILE))
        avio_closep(&format->pb);
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieWriter::~MovieWriter() {
    impl_->stopFragmentTimer();
    if (impl_->finishThread.joinable()) {
        if (impl_->finishThread.get_id() == std::this_thread::get_id())
            impl_->finishThread.detach();
        else
            impl_->finishThread.join();
    }
    bool wasWriting;
    {
        std::lock_guard lock(impl_->stateMutex);
        wasWriting =
            impl_->status == WriterStatus::writing || impl_->status == WriterStatus::failed;
    }
    impl_->stopInputs(true);
    if (wasWriting)
        impl_->closeFile();
    impl_->inputs.clear();
}

Result<std::unique_ptr<MovieWriter>> MovieWriter::create(const std::filesystem::path& path,
                                                         FileType type, WriterOptions options) {
    media::initialize();
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->fileType = type;
    impl->options = options;
    AVFormatContext* format = nullptr;
    std::string file = path.string();
    int ret = avformat_alloc_output_context2(
        &format, nullptr, type == FileType::quickTime ? "mov" : "mp4", file.c_str());
    if (ret < 0 || !format)
        return ff::error(ret < 0 ? ret : AVERROR(ENOMEM));
    impl->format.reset(format);
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

template <typename Input, typename... Args>
static Result<MovieWriterInput*> addInput(MovieWriter::Impl& w, std::unique_ptr<Input> input,
                                          Args&&... args) {
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status != WriterStatus::unknown)
            return Error{"Eine Spur kann nur vor dem Schreiben angelegt werden."};
    }
    // open() creates the stream only once everything else has worked, so a refused input
    // leaves no stream behind.
    Result<void> opened = input->open(w.format.get(), std::forward<Args>(args)...);
    if (!opened)
        return opened.error();
    MovieWriterInput* raw = input.get();
    w.inputs.push_back(std::move(input));
    w.heldPackets.resize(w.format->nb_streams);
    return raw;
}

Result<MovieWriterInput*> MovieWriter::addVideoInput(const VideoSettings& settings,
                                                     DataTiming timing) {
    return addInput(*impl_, std::make_unique<media::VideoEncoderInput>(*impl_, timing, settings));
}

Result<MovieWriterInput*> MovieWriter::addAudioInput(const AudioSettings& settings,
                                                     const PcmFormat& source, DataTiming timing) {
    return addInput(*impl_,
                    std::make_unique<media::PcmAudioInput>(*impl_, timing, settings, source));
}

Result<MovieWriterInput*> MovieWriter::addPassThroughInput(const EncodedFormat& hint,
                                                           DataTiming timing) {
    return addInput(*impl_, std::make_unique<media::PassThroughInput>(*impl_, timing), hint);
}

bool MovieWriter::startWriting() {
    Impl& w = *impl_;
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status != WriterStatus::unknown)
            return w.status == WriterStatus::writing;
    }
    auto failToStart = [&w](int code) {
        std::lock_guard lock(w.stateMutex);
        w.status = WriterStatus::failed;
        w.error = ff::error(code);
        w.failed = true;
        return false;
    };
    AVFormatContext* format = w.format.get();
    std::string file = w.path.string();
    int ret = avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0)
        return failToStart(ret);
    {
        std::lock_guard lock(w.stateMutex);
        w.createdFile = true;
    }
    AVDictionary* opts = nullptr;
    // A track that starts after the session start begins with an empty edit, counted in the
    // movie's timescale: at the muxer's default of 1/1000 s every picture of a video track that
    // starts off the millisecond grid would move. The video track's own timescale keeps them.
    for (const auto& input : w.inputs)
        if (auto* video = dynamic_cast<media::VideoEncoderInput*>(input.get())) {
            av_dict_set_int(&opts, "movie_timescale", video->timescale(), 0);
            break;
        }
    if (w.options.movieFragmentInterval) {
        // The AAC encoder's first packet (its priming) lies before the session start. Without
        // an edit list the fragmented muxer shifts every track to start at zero and stretches
        // the first video frame by the priming; delay_moov writes the index with the first
        // fragment, when every track's start is known, so that edit lists can say where each
        // track begins and where the AAC priming ends, and all times stay as given.
        // A recorder's movie (real-time data, stamped by the host clock) cuts its fragments
        // itself (frag_custom, see noteFragmentPacket); a rendered one, whose data comes as
        // fast as it is made, leaves that to the muxer.
        w.cutsFragments = std::any_of(w.inputs.begin(), w.inputs.end(), [](const auto& input) {
            return input->timing() == DataTiming::realTime;
        });
        if (w.cutsFragments) {
            av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+delay_moov+frag_custom",
                        0);
        } else {
            av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
            av_dict_set_int(&opts, "frag_duration",
                            std::max<int64_t>(
                                static_cast<int64_t>(*w.options.movieFragmentInterval * 1e6), 1000),
                            0);
        }
    } else if (w.options.indexAtFront) {
        av_dict_set(&opts, "movflags", "+faststart", 0);
    }
    ret = avformat_write_header(format, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        w.closeFile();
        return failToStart(ret);
    }
    {
        std::lock_guard lock(w.stateMutex);
        w.status = WriterStatus::writing;
    }
    w.streamHasData.assign(format->nb_streams, false);
    if (w.cutsFragments)
        w.startFragmentTimer();
    for (auto& input : w.inputs)
        input->start();
    return true;
}

void MovieWriter::startSession(MediaTime sourceTime) {
    if (impl_->sessionStarted.load())
        return;
    impl_->sessionStart = sourceTime;
    impl_->sessionStarted = true;
    impl_->readinessChanged();
}

void MovieWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(impl_->endMutex);
    impl_->sessionEnd = sourceTime;
}

void MovieWriter::finishWriting(std::function<void()> completion) {
    Impl& w = *impl_;
    if (w.finishThread.joinable()) // a second finish: the first one's completion is the answer
        return;
    w.finishThread = std::thread([&w, completion = std::move(completion)] {
        bool writing;
        {
            std::lock_guard lock(w.stateMutex);
            writing = w.status == WriterStatus::writing;
            if (w.status == WriterStatus::unknown) {
                w.status = WriterStatus::failed;
                w.error = Error{"Das Schreiben wurde nie begonnen."};
            }
        }
        if (writing) {
            for (auto& input : w.inputs)
                input->markAsFinished();
            w.stopInputs(false);
            for (auto& input : w.inputs) {
                media::InputBase* in = input.get();
                int64_t duration = 1;
                if (auto* video = dynamic_cast<media::VideoEncoderInput*>(in))
                    duration = video->defaultDuration();
                w.flushHeld(in->streamIndex_, duration);
            }
            w.stopFragmentTimer();
            if (!w.failed.load()) {
                std::lock_guard lock(w.muxMutex);
                w.fragmentsClosed = true;
                int ret = av_write_trailer(w.format.get());
                if (ret < 0)
                    w.fail(ff::error(ret));
            }
            w.closeFile();
            std::lock_guard lock(w.stateMutex);
            if (w.status == WriterStatus::writing)
                w.status = WriterStatus::completed;
        }
        if (completion)
            completion();
    });
}

void MovieWriter::cancelWriting() {
    Impl& w = *impl_;
    if (w.finishThread.joinable())
        w.finishThread.join();
    bool removeFile;
    {
        std::lock_guard lock(w.stateMutex);
        if (w.status == WriterStatus::completed || w.status == WriterStatus::cancelled)
            return;
        removeFile = w.createdFile;
        w.status = WriterStatus::cancelled;
    }
    w.stopFragmentTimer();
    w.stopInputs(true);
    w.closeFile();
    if (removeFile) {
        std::error_code ignored;
        std::filesystem::remove(w.path, ignored);
    }
}

WriterStatus MovieWriter::status() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->status;
}

std::optional<Error> MovieWriter::error() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->error;
}

const std::filesystem::path& MovieWriter::path() const {
    return impl_->path;
}

} // namespace spulwerk
