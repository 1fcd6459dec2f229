// MovieWriter on libavformat: one muxer behind a lock, one encoder worker thread per input.
#include "media/MovieWriter.h"

#include "media/MediaInit.h"
#include "media/MovieWriterImpl.h"
#include "media/PassThroughInput.h"
#include "media/PcmAudioInput.h"
#include "media/VideoEncoderInput.h"

#include <algorithm>

namespace spulwerk {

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
    int ret = av_interleaved_write_frame(format.get(), toWrite);
    if (ret >= 0 && options.movieFragmentInterval)
        avio_flush(format->pb);
    if (ret < 0) {
        // fail() takes stateMutex only; no lock order problem with muxMutex.
        fail(ff::error(ret));
    }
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
    int ret = av_interleaved_write_frame(format.get(), held.get());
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
    if (format && format->pb && !(format->oformat->flags & AVFMT_NOFILE))
        avio_closep(&format->pb);
}

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieWriter::~MovieWriter() {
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
        auto micros = static_cast<int64_t>(*w.options.movieFragmentInterval * 1e6);
        // The AAC encoder's first packet (its priming) lies before the session start. Without
        // an edit list the fragmented muxer shifts every track to start at zero and stretches
        // the first video frame by the priming; delay_moov writes the index with the first
        // fragment, when every track's start is known, so that edit lists can say where each
        // track begins and where the AAC priming ends, and all times stay as given.
        av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
        av_dict_set_int(&opts, "frag_duration", std::max<int64_t>(micros, 1000), 0);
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
            if (!w.failed.load()) {
                std::lock_guard lock(w.muxMutex);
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
