// MovieWriter: writes a QuickTime (.mov) or MPEG-4 (.mp4) movie from BGRA frames, PCM audio
// and already-encoded audio packets, through FFmpeg (libavformat, libx264/libx265/VAAPI, AAC).
//
// Calling order (the same for every caller):
//   1. MovieWriter::create(path, fileType, options)    fails with an Error; nothing on disk yet
//   2. addVideoInput / addAudioInput / addPassThroughInput, each real-time (push) or not (pull);
//      an input that cannot be added returns an Error and leaves the writer usable
//   3. (video) the input's pixel-buffer pool: makePixelBuffer() supplies output frames
//   4. startWriting()                                   false: error() explains it
//   5. startSession(time)                               once, before the first append
//   6. append while isReadyForMoreMediaData(); push callers drop what arrives when it is not
//      ready, pull callers use requestMediaDataWhenReady() and append in a loop while ready
//   7. markAsFinished() on each input when its data ends
//   8. endSession(time)                                 optional: where the movie ends
//   9. finishWriting(completion)                        completion on the writer's own thread
//  10. status(): writing, completed or failed (then error())
//   - cancelWriting() abandons the movie and removes the file this writer created.
//
// Times: presentation times are kept exactly as given (within the input's timescale, 90 kHz by
// default); a sample's movie time is its time minus the session start. Frames are never
// renumbered or retimed. A video frame not later than the input's previous frame, or earlier
// than the session start, is refused (append returns false) without failing the writer.
//
// Threads: create, add*, startWriting, startSession, endSession, finishWriting and cancelWriting
// are called from one controlling thread (any). Each input is fed from one thread at a time
// (its own queue); different inputs may be fed concurrently. isReadyForMoreMediaData() may be
// called from any thread. Each input encodes on a worker thread of its own, so an append only
// copies or queues and never waits for the encoder; the muxer is shared under one lock.
//
// Ownership: the writer owns its inputs (the pointers stay valid for the writer's lifetime)
// and the pixel buffers' pools; a buffer given to appendPixelBuffer or appendI420Buffer belongs
// to the writer until the encoder has read it, then returns to its pool. Destroying a writer that
// was neither finished nor cancelled stops the encoders and closes the file as it stands (a
// fragmented movie stays readable up to its last fragment); it never deletes the file.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "media/EncodedMedia.h"
#include "media/I420Image.h"
#include "media/MediaTime.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace spulwerk {

enum class FileType { quickTime, mpeg4 };
enum class WriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };
enum class DataTiming { realTime, pull };
enum class VideoEncoder { libx264, libx265, hevcVaapi };

struct WriterOptions {
    // Store the movie as fragments of about this length (seconds), so that a movie whose
    // writer never finished stays playable up to its last fragment. Empty: one plain movie.
    // The movie header goes to disk with the first fragment (it needs every track's start),
    // so a movie killed before that holds nothing playable.
    std::optional<double> movieFragmentInterval;
    // A plain movie with its index before the media data ("faststart"), so that it plays while
    // it downloads and video sites take it without a rewrite. Costs one more pass over the
    // file when it is finished (the muxer moves the data behind the index). Ignored for
    // fragmented movies, whose index comes first anyway.
    bool indexAtFront = false;
};

struct VideoSettings {
    VideoEncoder encoder = VideoEncoder::libx264;
    int width = 0; // even, as 4:2:0 needs
    int height = 0;
    int64_t averageBitRate = 0;  // bits per second
    int maxKeyFrameInterval = 0; // frames; 0: the encoder's default
    double expectedFrameRate = 30;
    bool allowFrameReordering = false; // false: no B-frames
    bool h264HighProfile = true;       // libx264 only
    // libx264 / libx265 preset. "faster" is the export's choice: within 0.1 dB PSNR of
    // "medium" at the same bit rate and quicker; "veryfast" loses 0.4 dB (bench/media).
    std::string preset = "faster";
    bool zeroLatency = false; // libx264 tune zerolatency (no look-ahead)
    int32_t timescale = MediaTime::defaultTimescale;
    // Frames the input queues before isReadyForMoreMediaData() turns false.
    int queueDepth = 3;
    // Encoder threads; 0 lets the encoder choose. x264's frame threads each hold a frame back,
    // so a real-time input that must reach the file promptly keeps this small.
    int encoderThreads = 0;
};

struct AudioSettings {
    int sampleRate = 48000;
    int channels = 2;
    int64_t bitRate = 192000;
};

enum class SampleFormat { float32, int16 };
// Interleaved PCM as the caller appends it; resampled when the rate differs from the output.
struct PcmFormat {
    int sampleRate = 48000;
    int channels = 2;
    SampleFormat sampleFormat = SampleFormat::float32;
    int bytesPerFrame() const { return channels * (sampleFormat == SampleFormat::float32 ? 4 : 2); }
};

class MovieWriter;

class MovieWriterInput {
public:
    enum class Kind { video, pcmAudio, passThrough };
    virtual ~MovieWriterInput() = default;

    virtual Kind kind() const = 0;
    DataTiming timing() const { return timing_; }

    // Any thread. False while the encoder is busy with earlier data (queue full), before the
    // session started, after markAsFinished() and once the writer failed.
    virtual bool isReadyForMoreMediaData() const = 0;

    // Video only: a frame from the input's pool (the pixel-buffer adaptor's pool), or null
    // when every pool frame is in use or this is not a video input.
    virtual std::shared_ptr<BgraImage> makePixelBuffer() { return nullptr; }
    // Video only: queues a pool frame (opaque BGRA, the input's size) for encoding.
    virtual bool appendPixelBuffer(std::shared_ptr<BgraImage>, MediaTime) { return false; }
    // Video only: for push callers whose pixels live in a buffer of their own, only valid
    // during the call. Pixels of the input's size are converted to 4:2:0 on the calling thread
    // into a picture of the I420 pool (for the software encoders), others are copied into a
    // BGRA pool frame, cut off or padded with black. Alpha is never read.
    virtual bool appendPixels(BgraConstView, MediaTime) { return false; }
    // Video only: the same without a pass on the calling thread, for pixels that stay valid
    // and unchanged while `owner` lives (a capture's shared memory): a picture of the input's
    // size is queued as it is, the encoder's thread converts it and then drops `owner`. Other
    // sizes, or a null owner, go the way of appendPixels.
    virtual bool appendPixels(BgraConstView pixels, MediaTime time,
                              std::shared_ptr<const void> owner) {
        (void)owner;
        return appendPixels(pixels, time);
    }
    // Video only: the same for a picture the caller has converted itself (convertBgraToI420,
    // e.g. band by band on its own threads): a frame from the input's I420 pool, or null when
    // all are in use or this is not a video input. The encoder takes an appended one as it is,
    // with no conversion or copy on the writer's side; it returns to the pool once the encoder
    // has read it. The times and refusals are those of appendPixelBuffer; a track may mix both.
    virtual std::shared_ptr<I420Image> makeI420Buffer() { return nullptr; }
    virtual bool appendI420Buffer(std::shared_ptr<I420Image>, MediaTime) { return false; }

    // PCM audio only: interleaved samples in the input's PcmFormat, copied.
    virtual bool appendPcm(const void*, int /*frames*/, MediaTime) { return false; }

    // Pass-through only: a packet of the hint's codec, written unchanged (times rescaled).
    virtual bool appendPacket(const EncodedPacket&) { return false; }

    // Pull callers: `block` runs on a serial queue labelled `queueLabel`, owned by the input,
    // whenever the input is ready; it appends while ready and returns. It is called again when
    // the input becomes ready again, until markAsFinished() ends the input. After the writer
    // failed the block runs once more, with isReadyForMoreMediaData() false and status()
    // failed, so that a pull loop sees the failure and can stop.
    virtual void requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block) = 0;

    // Ends the input's data; later appends fail. Idempotent.
    virtual void markAsFinished() = 0;

protected:
    explicit MovieWriterInput(DataTiming timing) : timing_(timing) {}
    const DataTiming timing_;
};

class MovieWriter {
public:
    static Result<std::unique_ptr<MovieWriter>> create(const std::filesystem::path& path, FileType,
                                                       WriterOptions options = {});
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Before startWriting. The encoder is opened here, so an unusable setting fails now.
    Result<MovieWriterInput*> addVideoInput(const VideoSettings&, DataTiming);
    Result<MovieWriterInput*> addAudioInput(const AudioSettings&, const PcmFormat& source,
                                            DataTiming);
    Result<MovieWriterInput*> addPassThroughInput(const EncodedFormat& hint, DataTiming);

    // Opens the file and writes the movie header. False: status() is failed and error() says why.
    bool startWriting();
    void startSession(MediaTime sourceTime);
    // Samples at or after this time that are still in flight are left out; the last sample of
    // each track lasts until it.
    void endSession(MediaTime sourceTime);

    // Marks every input finished, waits on a thread of its own until the encoders have drained,
    // writes the movie's index and runs `completion` on that thread. Do not destroy the writer
    // from inside the completion.
    void finishWriting(std::function<void()> completion);
    // Stops every input, closes and removes the file this writer created (and nothing else;
    // a file that was at the path before startWriting is only touched once writing started).
    void cancelWriting();

    WriterStatus status() const;
    std::optional<Error> error() const;
    const std::filesystem::path& path() const;

    struct Impl;

private:
    explicit MovieWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The recorders' HEVC encoder: the VAAPI hardware encoder when the machine has one that
// opens, otherwise libx264 ultrafast with zero latency at 1.5 times the HEVC bit rate
// (software HEVC cannot keep up with a screen in real time). Probed once per process.
struct RecorderVideoEncoderChoice {
    VideoEncoder encoder = VideoEncoder::libx264;
    double bitRateFactor = 1.5;
    std::string logText; // e.g. for the "Capture" log line
};
const RecorderVideoEncoderChoice& chooseRecorderVideoEncoder();
// Settings for a recorder's real-time HEVC track under that choice: `hevcBitRate` is what an
// HEVC encoder would get; no profile, no B-frames.
VideoSettings recorderVideoSettings(int width, int height, double fps, int64_t hevcBitRate,
                                    int maxKeyFrameInterval);

} // namespace spulwerk
