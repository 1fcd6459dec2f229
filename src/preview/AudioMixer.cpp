// Summing the tracks' PCM with their volumes.
#include "preview/AudioMixer.h"

#include <algorithm>

namespace spulwerk {

AudioMixer::AudioMixer(std::vector<PreviewTrack> tracks, double duration)
    : tracks_(std::move(tracks)), duration_(duration), volumes_(tracks_.size(), 1.0f) {}

AudioMixer::Readers AudioMixer::prepare(double position) const {
    Readers readers;
    readers.position = std::clamp(position, 0.0, std::max(duration_, 0.0));
    for (const PreviewTrack& track : tracks_) {
        auto opened =
            AudioPcmReader::open(track.file, track.streamIndex, track.mediaTime(readers.position));
        readers.tracks.push_back(opened ? std::move(opened).value() : nullptr);
    }
    return readers;
}

void AudioMixer::install(Readers readers) {
    std::lock_guard lock(mutex_);
    std::swap(readers_, readers);
    // The old readers close here, after the lock.
    (void)readers;
}

void AudioMixer::setMix(std::shared_ptr<const AudioMix> mix) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < tracks_.size(); ++i)
        volumes_[i] = mix ? mix->volume(tracks_[i]) : 1.0f;
}

int AudioMixer::pull(float* interleaved, int frames) {
    constexpr int channels = AudioPcmReader::channels;
    std::fill(interleaved, interleaved + static_cast<ptrdiff_t>(frames) * channels, 0.0f);
    std::lock_guard lock(mutex_);
    scratch_.resize(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < readers_.tracks.size(); ++i) {
        AudioPcmReader* reader = readers_.tracks[i].get();
        if (!reader)
            continue;
        const int got = reader->read(scratch_.data(), frames);
        const float volume = volumes_[i];
        for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(got) * channels; ++k)
            interleaved[k] += volume * scratch_[static_cast<size_t>(k)];
    }
    readers_.position += static_cast<double>(frames) / AudioPcmReader::sampleRate;
    return frames;
}

} // namespace spulwerk
