// The writer's video input: BGRA frames from its own pool, turned into YUV by libyuv, or I420
// pictures the caller converted, encoded by libx264, libx265 or the VAAPI HEVC encoder.
#pragma once

#include "media/FramePool.h"
#include "media/MovieWriterImpl.h"

#include <chrono>
#include <limits>
#include <optional>

namespace spulwerk::media {

class VideoEncoderInput final : public InputBase {
public:
    VideoEncoderInput(MovieWriter::Impl& writer, DataTiming timing, const VideoSettings& settings);
    ~VideoEncoderInput() override;

    Kind kind() const override { return Kind::video; }

    Result<void> open(AVFormatContext* format);

    std::shared_ptr<BgraImage> makePixelBuffer() override { return pool_.acquire(); }

    bool appendPixelBuffer(std::shared_ptr<BgraImage> image, MediaTime time) override;
    bool appendPixels(BgraConstView pixels, MediaTime time) override;
    bool appendPixels(BgraConstView pixels, MediaTime time,
                      std::shared_ptr<const void> owner) override;

    std::shared_ptr<I420Image> makeI420Buffer() override { return yuvPool_.acquire(); }
    bool appendI420Buffer(std::shared_ptr<I420Image> image, MediaTime time) override;

    int32_t timescale() const { return settings_.timescale; }

    int64_t defaultDuration() const;

protected:
    void process(Item& item) override;
    void flush() override;
    std::optional<std::chrono::milliseconds> idleTick() const override;
    // A live picture that pauses (a still or slowly changing screen) would stay inside the
    // encoder, which gives a packet out only frames later, and the track would end on disk at
    // it: the last picture is given again every tick while no new one comes.
    void idle() override;

private:
    // Called on the feeding thread only.
    bool acceptTime(MediaTime time) const;
    bool enqueuePicture(Item item, MediaTime time);
    // The software encoders read an appended I420 picture where it is (VAAPI gets NV12).
    void encodeInPlace(std::shared_ptr<I420Image> image, MediaTime relative);
    // frame_ (the last picture converted into it) to the encoder at pts.
    void encodeFrame(int64_t pts);

    VideoSettings settings_;
    FramePool pool_;
    // Held through the encoder's call (it reads the picture there), so one more than the BGRA
    // pool, whose frames go back after the conversion.
    I420Pool yuvPool_;
    ff::CodecContext codec_;
    ff::BufferRef device_;
    ff::BufferRef hwFrames_;
    ff::Frame frame_; // reused: the encoders copy the picture in avcodec_send_frame
    AVStream* stream_ = nullptr;
    std::optional<MediaTime> lastTime_; // feeding thread only

    // Live inputs of a fragmented movie repeat their last picture while it waits in the encoder
    // (idle()). Worker thread only, presentation times in the codec's time base:
    const bool repeatsWhileIdle_;
    std::shared_ptr<I420Image> lastInPlace_; // the last picture when it was not put in frame_
    bool lastInFrame_ = false;               // frame_ holds the last picture
    int64_t lastSentPts_ = std::numeric_limits<int64_t>::min();
    int64_t lastNewPts_ = std::numeric_limits<int64_t>::min(); // the last appended picture
    int64_t newestPacketPts_ = std::numeric_limits<int64_t>::min();
    std::chrono::steady_clock::time_point lastNewAt_;
};

} // namespace spulwerk::media
