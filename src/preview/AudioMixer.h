// Mixes the audio tracks of a player item with the volumes of an audio mix into the 48 kHz
// stereo PCM the sound output pulls.
#pragma once

#include "media/AudioReader.h"
#include "render/PreviewItem.h"

#include <memory>
#include <mutex>
#include <vector>

namespace spulwerk {

// Threads: pull() runs on the sound output's thread; the others on the player's. A
// reposition is prepared without the lock (the files are opened then) and installed with it.
class AudioMixer {
public:
    struct Readers {
        double position = 0;
        std::vector<std::unique_ptr<AudioPcmReader>> tracks; // null for a track that failed
    };

    explicit AudioMixer(std::vector<PreviewTrack> tracks, double duration);

    // Readers of every track starting at player time `position`.
    Readers prepare(double position) const;
    void install(Readers readers);
    void setMix(std::shared_ptr<const AudioMix> mix);

    // Fills up to `frames` frames; silence beyond the item's end counts as written, so that
    // the sound clock runs on to the end.
    int pull(float* interleaved, int frames);

private:
    const std::vector<PreviewTrack> tracks_;
    const double duration_;
    std::mutex mutex_;
    // Protected by mutex_:
    Readers readers_;
    std::vector<float> volumes_;
    std::vector<float> scratch_;
};

} // namespace spulwerk
