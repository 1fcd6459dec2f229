// Mixes the audio tracks of a player item with the volumes of an audio mix into the 48 kHz
// stereo PCM the sound output pulls.
#pragma once

#include "media/AudioReader.h"
#include "render/PreviewItem.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace spulwerk {

// Threads: pull() runs on the sound output's thread; the others on the player's. A
// reposition is prepared without the lock (the files are opened then) and installed with it.
// Opening the readers takes tens of milliseconds; prepareAhead() does it on the mixer's own
// thread for where playing will probably start, so that take() finds them ready. Destruction
// waits for a preparation under way.
class AudioMixer {
public:
    struct Readers {
        double position = 0;
        std::vector<std::unique_ptr<AudioPcmReader>> tracks; // null for a track that failed
    };

    explicit AudioMixer(std::vector<PreviewTrack> tracks, double duration);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Readers of every track starting at player time `position`.
    Readers prepare(double position) const;
    // Prepares readers for `position` on the mixer's thread once `delay` seconds have passed
    // without another request (so that a run of seeks does not open files for each one).
    void prepareAhead(double position, double delay);
    // Readers for `position`: the ones prepared ahead when they start there (waiting for a
    // preparation of that position under way), otherwise prepared now.
    Readers take(double position);
    void install(Readers readers);
    void setMix(std::shared_ptr<const AudioMix> mix);

    // Fills up to `frames` frames; silence beyond the item's end counts as written, so that
    // the sound clock runs on to the end.
    int pull(float* interleaved, int frames);

private:
    double clamped(double position) const;
    void runAhead();

    const std::vector<PreviewTrack> tracks_;
    const double duration_;
    std::mutex mutex_;
    // Protected by mutex_:
    Readers readers_;
    std::vector<float> volumes_;
    std::vector<float> scratch_;

    // The preparation ahead; protected by aheadMutex_ (never held with mutex_).
    std::mutex aheadMutex_;
    std::condition_variable aheadChanged_;
    std::optional<double> aheadWanted_; // position asked for, not started yet
    double aheadNotBefore_ = 0;         // host seconds when it may start
    std::optional<double> aheadBusy_;   // position being prepared
    std::optional<Readers> aheadReady_; // prepared, not taken yet
    bool aheadStopping_ = false;
    std::thread aheadThread_; // started by the first prepareAhead()
};

} // namespace spulwerk
