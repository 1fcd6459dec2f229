// Continuous time stamps for the chunks of one audio stream.
//
// The measured start of a chunk scatters by about a millisecond, and by up to 15 ms in the
// first tens of milliseconds while libpulse's clock smoother collects its first timing
// updates. Chunks of one stream follow each other without gaps, so each chunk starts where
// the previous one ended, pulled towards the measurement by an eighth of the deviation, at
// most 0.5 ms per chunk (which still follows any clock drift). After a break (a hole or an
// overflow) the measurement is taken as it is, and also when it stays more than 50 ms off
// for ten chunks in a row (a source that was suspended and resumed). A single stray
// measurement, such as one taken while a busy machine kept the loop thread waiting, moves
// the stamps by no more than the usual pull.
#pragma once

namespace spulwerk {

class AudioStampSmoother {
public:
    explicit AudioStampSmoother(int sampleRate) : sampleRate_(sampleRate) {}

    // The stamp of a chunk of `frames` frames whose start was measured at `measured`.
    double stamp(double measured, int frames);
    // The next chunk does not follow the last one.
    void breakContinuity() { continuous_ = false; }

private:
    const int sampleRate_;
    bool continuous_ = false; // the next chunk follows the last one without a gap
    double nextStamp_ = 0;    // where a continuous next chunk starts
    int farOffChunks_ = 0;    // chunks in a row whose measurement was more than 50 ms off
};

} // namespace spulwerk
