// The timeline's pictures and sound outlines, made in the background from the recording's
// source.mov: a strip of small key-frame pictures (coarse first, so that the whole strip is
// there early and fills in), the waveforms of system audio and microphone as the peak of
// every 10 ms, and, for a timeline zoomed in further than the key frames lie apart, exact
// pictures of the stretch it shows. One thread of its own ("spulwerk.timeline") at the lowest
// scheduling class, so that playback and the preview's composing always go first.
//
// Threads: construction, the getters, onUpdate and the destructor on the owner's thread
// (deliver names it). The destructor cancels the work and returns once the thread has
// stopped (within one picture or one chunk of sound). A file that cannot be read leaves its
// part empty; the editor works on without it.
#pragma once

#include "base/Deliver.h"
#include "media/ThumbnailReader.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace spulwerk {

class Composition;
class SerialQueue;

class TimelineMedia {
public:
    struct Strip {
        int pictureWidth = 0, pictureHeight = 0;
        std::vector<Thumbnail> pictures; // ascending by time
        bool complete = false;
    };
    struct Waveform {
        static constexpr double bucketSeconds = 0.01;
        static constexpr size_t coarseBuckets = 16;
        std::vector<float> peaks; // largest magnitude of each bucket, 0 ... 1 (and above)
        // The largest of each coarseBuckets buckets, so that a timeline zoomed out reads a
        // sixteenth of the buckets.
        std::vector<float> coarse;
        bool complete = false;
        bool present = false; // the recording has this track
        // The peak over [from, to) source seconds, 0 outside what is made.
        float peak(double from, double to) const;
        // Appends the peaks of the buckets that follow.
        void append(const std::vector<float>& more);
    };

    struct Options {
        int pictureHeight = 44;   // the strip's height in device pixels: drawn unscaled
        bool idlePriority = true; // false: an ordinary thread (benchmarks compare)
    };

    TimelineMedia(const Composition& composition, Deliver deliver);
    TimelineMedia(const Composition& composition, Deliver deliver, Options options);
    ~TimelineMedia();
    TimelineMedia(const TimelineMedia&) = delete;
    TimelineMedia& operator=(const TimelineMedia&) = delete;

    // Something new arrived.
    std::function<void()> onUpdate;

    const Strip& strip() const { return strip_; }
    const Waveform& systemAudio() const { return system_; }
    const Waveform& microphone() const { return microphone_; }
    bool complete() const {
        return strip_.complete && (!system_.present || system_.complete) &&
               (!microphone_.present || microphone_.complete);
    }
    // The picture shown at t: the last one at or before it (the first for earlier times), or
    // null while none is made.
    const Thumbnail* pictureAt(double t) const;
    // Bytes held by the pictures and peaks.
    size_t memoryBytes() const;

    // The timeline shows [from, to] with a picture every `spacing` seconds: where no picture
    // lies within half a spacing of one of those times, the exact frame is made, after the
    // strip and the waveforms. A later call replaces an earlier one not yet done.
    void showDetail(double from, double to, double spacing);

private:
    struct Shared;
    void makeStrip(const std::filesystem::path& source, int height);
    void makeWaveform(const std::filesystem::path& source, int streamIndex, bool system);
    void makeDetail(const std::filesystem::path& source, uint64_t request, double from, double to,
                    double spacing);
    void receivePictures(std::vector<Thumbnail> pictures, bool complete, int width, int height);
    void receivePeaks(bool system, std::vector<float> peaks, bool complete);

    DeliveryLifetime lifetime_; // before toOwner_, which is made from it
    Deliver toOwner_;
    Strip strip_;
    Waveform system_, microphone_;
    std::filesystem::path source_;
    int pictureHeight_ = 44;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<uint64_t> detailRequest_{0}; // the latest showDetail's number
    // The timeline thread's own:
    std::unique_ptr<ThumbnailReader> exactReader_;
    std::vector<double> madeTimes_;      // ascending: the times of every picture made
    std::unique_ptr<SerialQueue> queue_; // last: stops before the fields above go
};

} // namespace spulwerk
