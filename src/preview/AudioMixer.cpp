// Summing the tracks' PCM with their volumes.
#include "preview/AudioMixer.h"

#include "base/HostClock.h"

#include <algorithm>
#include <pthread.h>

namespace spulwerk {

AudioMixer::AudioMixer(std::vector<PreviewTrack> tracks, double duration)
    : tracks_(std::move(tracks)), duration_(duration), volumes_(tracks_.size(), 1.0f) {}

AudioMixer::~AudioMixer() {
    {
        std::lock_guard lock(aheadMutex_);
        aheadStopping_ = true;
    }
    aheadChanged_.notify_all();
    if (aheadThread_.joinable())
        aheadThread_.join();
}

double AudioMixer::clamped(double position) const {
    return std::clamp(position, 0.0, std::max(duration_, 0.0));
}

void AudioMixer::prepareAhead(double position, double delay) {
    {
        std::lock_guard lock(aheadMutex_);
        position = clamped(position);
        if ((aheadReady_ && aheadReady_->position == position) || aheadBusy_ == position) {
            aheadWanted_.reset();
            return;
        }
        aheadWanted_ = position;
        aheadNotBefore_ = hostClockSeconds() + std::max(delay, 0.0);
        if (!aheadThread_.joinable())
            aheadThread_ = std::thread(&AudioMixer::runAhead, this);
    }
    aheadChanged_.notify_all();
}

AudioMixer::Readers AudioMixer::take(double position) {
    position = clamped(position);
    std::optional<Readers> ready;
    {
        std::unique_lock lock(aheadMutex_);
        // Playing starts here: what was asked for ahead and not started is of no use now.
        aheadWanted_.reset();
        aheadChanged_.wait(lock, [&] { return aheadBusy_ != position; });
        if (aheadReady_ && aheadReady_->position == position)
            ready = std::exchange(aheadReady_, std::nullopt);
    }
    return ready ? std::move(*ready) : prepare(position);
}

void AudioMixer::runAhead() {
    pthread_setname_np(pthread_self(), "spulwerk.prv.snd");
    std::unique_lock lock(aheadMutex_);
    for (;;) {
        if (aheadStopping_)
            return;
        if (!aheadWanted_) {
            aheadChanged_.wait(lock);
            continue;
        }
        const double wait = aheadNotBefore_ - hostClockSeconds();
        if (wait > 0) {
            aheadChanged_.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        const double position = *aheadWanted_;
        aheadWanted_.reset();
        aheadBusy_ = position;
        std::optional<Readers> stale = std::exchange(aheadReady_, std::nullopt);
        lock.unlock();
        stale.reset();
        Readers readers = prepare(position);
        lock.lock();
        aheadBusy_.reset();
        aheadReady_ = std::move(readers);
        aheadChanged_.notify_all();
    }
}

AudioMixer::Readers AudioMixer::prepare(double position) const {
    Readers readers;
    readers.position = clamped(position);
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
