// The writer's video input: BGRA frames from its own pool, turned into YUV by libyuv, or I420
// pictures the caller converted, encoded by libx264, libx265 or the VAAPI HEVC encoder.
#pragma once

#include "media/FramePool.h"
#include "media/MovieWriterImpl.h"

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

private:
    // Called on the feeding thread only.
    bool acceptTime(MediaTime time) const;
    bool enqueuePicture(Item item, MediaTime time);
    // The software encoders read an appended I420 picture where it is (VAAPI gets NV12).
    void encodeInPlace(std::shared_ptr<I420Image> image, MediaTime relative);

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
};

} // namespace spulwerk::media
