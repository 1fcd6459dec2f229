// The writer's inner parts, shared by the files that make up MovieWriter and private to
// src/media: the writer's state around the muxer, and the queue and worker every input has.
#pragma once

#include "media/FfmpegHandles.h"
#include "media/MovieWriter.h"

#include "base/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace spulwerk {

namespace media {

// One unit of work for an input's worker: exactly one of the payloads is used.
struct Item {
    MediaTime time;
    std::shared_ptr<BgraImage> image;
    std::shared_ptr<I420Image> yuv;
    // Without image or yuv: the caller's pixels, valid while pixelsOwner lives.
    BgraConstView pixels;
    std::shared_ptr<const void> pixelsOwner;
    std::vector<uint8_t> pcm;
    int frames = 0;
    // A sound track that has not begun: silence from the session start up to `time`.
    bool silenceLeadIn = false;
    ff::Packet packet;
    AVRational timeBase{1, 1};
};

inline int64_t toTicks(MediaTime t, AVRational tb) {
    // tb is 1/den or num/den; MediaTime is value/timescale.
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

class InputBase;

} // namespace media

struct MovieWriter::Impl {
    std::filesystem::path path;
    FileType fileType = FileType::quickTime;
    WriterOptions options;
    ff::OutputFormat format;

    mutable std::mutex stateMutex;
    // Protected by stateMutex:
    WriterStatus status = WriterStatus::unknown;
    std::optional<Error> error;
    bool createdFile = false;

    // Written by the controlling thread before the workers read them; the atomic flag
    // publishes the session start.
    MediaTime sessionStart;
    std::atomic<bool> sessionStarted{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> discarding{false}; // cancel or destruction: drop queued work
    std::mutex endMutex;
    std::optional<MediaTime> sessionEnd; // protected by endMutex

    std::mutex muxMutex;
    // Protected by muxMutex: the muxer and each video stream's held-back last packet, which
    // is written once the next packet tells its duration.
    std::vector<ff::Packet> heldPackets;
    // Fragmented movies, protected by muxMutex: the source time (seconds) up to which packets
    // have been muxed and up to which they are on disk, which streams have had a packet, and
    // when the last fragment went out.
    double muxedEnd = -std::numeric_limits<double>::infinity();
    double flushedEnd = -std::numeric_limits<double>::infinity();
    std::vector<bool> streamHasData;
    std::chrono::steady_clock::time_point lastFlush;
    bool fragmentsClosed = false; // the trailer is written or the file closed
    bool indexWritten = false;
    std::vector<double> leadInEnd; // per input: where the silence given to it ends
    bool cutsFragments = false;    // set by startWriting: real-time inputs, fragments cut by us

    // Wakes the fragment timer of a fragmented movie; it runs from startWriting until the
    // writer finishes, is cancelled or goes.
    std::thread fragmentTimer;
    std::mutex timerMutex;
    std::condition_variable timerWake;
    bool timerStopping = false; // protected by timerMutex

    std::vector<std::unique_ptr<media::InputBase>> inputs;
    std::thread finishThread;

    void fail(Error e);
    std::optional<MediaTime> endTime() {
        std::lock_guard lock(endMutex);
        return sessionEnd;
    }
    // Muxes one packet already in the stream's time base and relative to the session start.
    void writePacket(int streamIndex, ff::Packet packet, bool holdBack);
    void flushHeld(int streamIndex, int64_t defaultDuration);
    // With muxMutex held: the packet is in the fragment; cut the fragment when the data given
    // to the writer has run a fragment interval ahead of what is on disk.
    void noteFragmentPacket(int streamIndex, int64_t pts, int64_t duration);
    void flushFragment();            // with muxMutex held
    double fragmentInterval() const; // with muxMutex held: the interval now, in seconds
    // With muxMutex held: a sound track that has not begun when the picture has run for a while
    // is given silence until it does, so that the first fragment (and with it the movie's
    // index) need not wait for it and the tracks on disk end together.
    void beginLateTracks();
    void startFragmentTimer();
    void stopFragmentTimer();
    void readinessChanged();
    void stopInputs(bool discard);
    void closeFile();
};

namespace media {

// The part every input shares: the bounded queue, its worker thread and the pull callback.
class InputBase : public MovieWriterInput {
public:
    InputBase(MovieWriter::Impl& writer, DataTiming timing, int depth)
        : MovieWriterInput(timing), writer_(writer), depth_(depth) {}
    ~InputBase() override { joinWorker(); }

    void start();
    void joinWorker();

    bool isReadyForMoreMediaData() const override;
    void requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block) override;
    void markAsFinished() override;

    bool isFinished() const;
    bool isPulling() const { return pulling_.load(); }
    double lastEnqueuedSeconds() const { return lastEnqueued_.load(); }
    int streamIndex() const { return streamIndex_; }
    // Sound inputs whose own samples have not come: queue silence from where the track ends (the
    // session start at first) up to untilSeconds (the session's clock), the samples that come
    // later placed behind it. False when the input cannot (not sound, or its queue is full).
    virtual bool beginWithSilence(double /*untilSeconds*/) { return false; }

    // Runs the pull block when the input is ready, or once more after the writer failed so
    // that the caller's append fails and it can stop.
    void trySchedulePull();

protected:
    // Queues an item for the worker; false when the input cannot take it now.
    bool enqueue(Item item, double seconds);

    virtual void process(Item& item) = 0;
    // Drains the encoder at the end of the data (not after a cancel).
    virtual void flush() = 0;
    // While idleTick() names an interval, idle() runs on the worker each time the queue stayed
    // empty for that long.
    virtual std::optional<std::chrono::milliseconds> idleTick() const { return std::nullopt; }
    virtual void idle() {}

    MovieWriter::Impl& writer_;
    int streamIndex_ = -1;

    friend class spulwerk::MovieWriter;

private:
    bool tooFarAhead() const;
    void run();

    const int depth_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Protected by mutex_:
    std::deque<Item> queue_;
    bool finished_ = false;
    std::function<void()> pullBlock_;
    std::unique_ptr<SerialQueue> pullQueue_;

    std::atomic<bool> pulling_{false};
    std::atomic<bool> pullScheduled_{false};
    std::atomic<bool> failureDelivered_{false};
    std::atomic<uint64_t> appendCount_{0};
    std::atomic<double> lastEnqueued_{-std::numeric_limits<double>::infinity()};
    std::thread worker_;
};

// Sends one frame (or null to drain) and muxes every packet the encoder returns;
// newestPts, when given, receives the largest presentation time (codec time base) returned.
bool encodeAndWrite(MovieWriter::Impl& writer, AVCodecContext* codec, AVStream* stream,
                    AVFrame* frame, bool holdBack, int64_t* newestPts = nullptr);

} // namespace media

} // namespace spulwerk
