// What every writer input shares: the bounded queue its worker drains, the pull callback
// and the step from an encoder's packets to the muxer.
#include "media/MovieWriterImpl.h"

#include <chrono>

namespace spulwerk::media {

void InputBase::start() {
    worker_ = std::thread([this] { run(); });
}

void InputBase::joinWorker() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    std::unique_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = std::move(pullQueue_);
    }
    queue.reset(); // runs a block still queued, outside the lock
}

bool InputBase::isReadyForMoreMediaData() const {
    if (!writer_.sessionStarted.load() || writer_.failed.load() || writer_.discarding.load())
        return false;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || static_cast<int>(queue_.size()) >= depth_)
            return false;
    }
    return !tooFarAhead();
}

void InputBase::requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        pullBlock_ = std::move(block);
        pullQueue_ = std::make_unique<SerialQueue>(std::move(queueLabel));
    }
    pulling_ = true;
    trySchedulePull();
}

void InputBase::markAsFinished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    writer_.readinessChanged();
}

bool InputBase::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void InputBase::trySchedulePull() {
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!pullBlock_ || !pullQueue_ || finished_)
            return;
        queue = pullQueue_.get();
    }
    bool failureToDeliver = writer_.failed.load() && !failureDelivered_.load();
    if (!failureToDeliver && !isReadyForMoreMediaData())
        return;
    bool expected = false;
    if (!pullScheduled_.compare_exchange_strong(expected, true))
        return;
    if (failureToDeliver)
        failureDelivered_ = true;
    queue->async([this] {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            block = pullBlock_;
        }
        uint64_t before = appendCount_.load();
        if (block)
            block();
        bool appended = appendCount_.load() != before;
        pullScheduled_ = false;
        if (!appended) {
            // The block returned while still ready without appending (e.g. no pool frame
            // was free): try again shortly instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        trySchedulePull();
    });
}

bool InputBase::enqueue(Item item, double seconds) {
    // Only the hard limits refuse an append. The pacing between pull inputs (tooFarAhead)
    // steers readiness alone: another input may start pulling between a "ready" and the
    // append that follows it, and an append refused for that, with no error, would read to
    // the caller as the end of its track.
    if (!writer_.sessionStarted.load() || writer_.failed.load() || writer_.discarding.load())
        return false;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || static_cast<int>(queue_.size()) >= depth_)
            return false;
        queue_.push_back(std::move(item));
    }
    lastEnqueued_ = seconds;
    ++appendCount_;
    wake_.notify_all();
    writer_.readinessChanged();
    return true;
}

bool InputBase::tooFarAhead() const {
    // Pull inputs are kept within a second of each other so that the muxer's
    // interleaving buffer stays small; real-time inputs follow the clock anyway.
    if (timing_ != DataTiming::pull)
        return false;
    double mine = lastEnqueued_.load();
    for (const auto& other : writer_.inputs) {
        if (other.get() == this || !other->isPulling() || other->isFinished())
            continue;
        if (mine > other->lastEnqueuedSeconds() + 1.0)
            return true;
    }
    return false;
}

void InputBase::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            auto ready = [&] {
                return !queue_.empty() || finished_;
            };
            if (const std::optional<std::chrono::milliseconds> tick = idleTick()) {
                if (!wake_.wait_for(lock, *tick, ready)) {
                    lock.unlock();
                    if (!writer_.failed.load() && !writer_.discarding.load())
                        idle();
                    continue;
                }
            } else {
                wake_.wait(lock, ready);
            }
            if (queue_.empty())
                break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!writer_.failed.load() && !writer_.discarding.load())
            process(item);
        item = Item{};
        trySchedulePull();
    }
    if (!writer_.failed.load() && !writer_.discarding.load())
        flush();
}

bool encodeAndWrite(MovieWriter::Impl& writer, AVCodecContext* codec, AVStream* stream,
                    AVFrame* frame, bool holdBack, int64_t* newestPts) {
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0 && ret != AVERROR_EOF) {
        writer.fail(ff::error(ret));
        return false;
    }
    for (;;) {
        ff::Packet packet = ff::makePacket();
        ret = avcodec_receive_packet(codec, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            writer.fail(ff::error(ret));
            return false;
        }
        if (newestPts && packet->pts != AV_NOPTS_VALUE)
            *newestPts = std::max(*newestPts, packet->pts);
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        writer.writePacket(stream->index, std::move(packet), holdBack);
    }
}

} // namespace spulwerk::media
