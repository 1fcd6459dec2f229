// The writer's sound input: interleaved PCM, resampled to the output rate and encoded to AAC,
// kept on the session's clock by padding gaps and dropping overlaps.
#pragma once

#include "media/MovieWriterImpl.h"

namespace spulwerk::media {

class PcmAudioInput final : public InputBase {
public:
    PcmAudioInput(MovieWriter::Impl& writer, DataTiming timing, const AudioSettings& settings,
                  const PcmFormat& source)
        : InputBase(writer, timing, 32), settings_(settings), source_(source) {}
    ~PcmAudioInput() override { joinWorker(); }

    Kind kind() const override { return Kind::pcmAudio; }

    Result<void> open(AVFormatContext* format);

    bool appendPcm(const void* data, int frames, MediaTime time) override;
    bool beginWithSilence(double untilSeconds) override;

protected:
    void process(Item& item) override;
    void flush() override;

private:
    bool ensureScratch(int samples);
    bool convert(const uint8_t* in, int inFrames);
    void padSilence(int64_t samples);
    void encodeAvailable(bool includePartial);

    AudioSettings settings_;
    PcmFormat source_;
    ff::CodecContext codec_;
    ff::Swr swr_;
    ff::AudioFifo fifo_;
    ff::Frame frame_;
    ff::Frame scratch_;
    AVStream* stream_ = nullptr;
    int frameSize_ = 1024;
    // Worker thread only, in output samples from the session start:
    bool positioned_ = false;
    bool ownSamples_ = false; // appended samples came (not only a silent lead-in)
    int64_t fifoStart_ = 0;   // position of the fifo's first sample
    int64_t written_ = 0;     // position after the fifo's last sample
};

} // namespace spulwerk::media
