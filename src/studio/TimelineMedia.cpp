#include "studio/TimelineMedia.h"

#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "media/AudioReader.h"
#include "media/MovieAsset.h"
#include "render/Composition.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>

namespace spulwerk {

namespace {

// More pictures than any width shows; a long recording's key frames are thinned to these.
constexpr size_t mostPictures = 1500;
// Deliveries at most this often, so that the owner's thread is not flooded.
constexpr double deliverySeconds = 0.1;

// The key frame times to fetch, coarse first: every 16th, then the 8ths between, and so on.
std::vector<double> coarseFirst(std::vector<double> times) {
    if (times.size() > mostPictures) {
        std::vector<double> thinned;
        for (size_t i = 0; i < mostPictures; ++i)
            thinned.push_back(times[i * times.size() / mostPictures]);
        times = std::move(thinned);
    }
    std::vector<double> order;
    std::vector<bool> taken(times.size(), false);
    for (size_t stride = 16; stride >= 1; stride /= 2) {
        for (size_t i = 0; i < times.size(); i += stride) {
            if (!taken[i]) {
                taken[i] = true;
                order.push_back(times[i]);
            }
        }
    }
    return order;
}

} // namespace

float TimelineMedia::Waveform::peak(double from, double to) const {
    if (peaks.empty())
        return 0;
    const auto last = static_cast<double>(peaks.size());
    const auto a = static_cast<size_t>(std::clamp(std::floor(from / bucketSeconds), 0.0, last));
    const auto b = static_cast<size_t>(std::clamp(std::ceil(to / bucketSeconds), 0.0, last));
    float result = 0;
    size_t i = a;
    // Single buckets up to a coarse boundary, whole coarse groups, single buckets to the end.
    for (; i < b && i % coarseBuckets != 0; ++i)
        result = std::max(result, peaks[i]);
    for (; i + coarseBuckets <= b && i / coarseBuckets < coarse.size(); i += coarseBuckets)
        result = std::max(result, coarse[i / coarseBuckets]);
    for (; i < b; ++i)
        result = std::max(result, peaks[i]);
    return result;
}

void TimelineMedia::Waveform::append(const std::vector<float>& more) {
    peaks.insert(peaks.end(), more.begin(), more.end());
    // Whole groups only: a group still filling is read bucket by bucket.
    const size_t groups = peaks.size() / coarseBuckets;
    for (size_t g = coarse.size(); g < groups; ++g) {
        const auto first = peaks.begin() + static_cast<std::ptrdiff_t>(g * coarseBuckets);
        coarse.push_back(*std::max_element(first, first + coarseBuckets));
    }
}

TimelineMedia::TimelineMedia(const Composition& composition, Deliver deliver)
    : TimelineMedia(composition, std::move(deliver), Options{}) {}

TimelineMedia::TimelineMedia(const Composition& composition, Deliver deliver, Options options)
    : toOwner_(deliver.whileAlive(lifetime_.weak())) {
    const std::filesystem::path source = composition.sourceFile();
    source_ = source;
    const CaptureInfo& info = composition.info();
    system_.present = info.systemAudio;
    microphone_.present = info.microphone;
    queue_ = std::make_unique<SerialQueue>("spulwerk.timeline");
    if (options.idlePriority) {
        queue_->async([] {
            // Only when nothing else wants the cores: playback and composing go first.
            sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        });
    }
    const int height = options.pictureHeight;
    pictureHeight_ = height;
    queue_->async([this, source, height] { makeStrip(source, height); });
    const bool system = system_.present, microphone = microphone_.present;
    if (!system && !microphone)
        return;
    queue_->async([this, source, system, microphone] {
        // The tracks in the order of the capture: system audio first when there is some.
        std::vector<int> streams;
        if (auto asset = MovieAsset::open(source))
            for (const TrackInfo& track : asset.value().tracks(TrackType::audio))
                streams.push_back(track.streamIndex);
        size_t next = 0;
        auto stream = [&] {
            return next < streams.size() ? streams[next++] : -2;
        };
        if (system)
            makeWaveform(source, stream(), true);
        if (microphone)
            makeWaveform(source, stream(), false);
    });
}

TimelineMedia::~TimelineMedia() {
    cancelled_->store(true);
    queue_.reset();
}

void TimelineMedia::makeStrip(const std::filesystem::path& source, int height) {
    auto opened = ThumbnailReader::open(source, height);
    if (!opened) {
        Log::write("Editor", "Bildleiste: " + opened.error().message);
        toOwner_([this] { receivePictures({}, true, 0, 0); });
        return;
    }
    ThumbnailReader& reader = *opened.value();
    std::vector<double> times = reader.keyFrameTimes();
    if (times.empty()) {
        // No index: a picture every two seconds, each the key frame before it.
        auto asset = MovieAsset::open(source);
        const double duration = asset ? asset.value().durationSeconds() : 0;
        for (double t = 0; t < duration; t += 2)
            times.push_back(t);
    }
    const int width = reader.width();
    std::vector<Thumbnail> batch;
    double lastDelivery = hostClockSeconds();
    const std::vector<double> order = coarseFirst(std::move(times));
    for (size_t i = 0; i < order.size(); ++i) {
        if (cancelled_->load())
            return;
        auto picture = reader.keyFrameAt(order[i]);
        if (picture) {
            madeTimes_.insert(
                std::lower_bound(madeTimes_.begin(), madeTimes_.end(), picture.value().time),
                picture.value().time);
            batch.push_back(std::move(picture).value());
        }
        const bool last = i + 1 == order.size();
        if (last || hostClockSeconds() - lastDelivery >= deliverySeconds) {
            lastDelivery = hostClockSeconds();
            toOwner_([this, pictures = std::move(batch), last, width, height]() mutable {
                receivePictures(std::move(pictures), last, width, height);
            });
            batch.clear();
        }
    }
    if (order.empty())
        toOwner_([this, width, height] { receivePictures({}, true, width, height); });
}

void TimelineMedia::makeWaveform(const std::filesystem::path& source, int streamIndex,
                                 bool system) {
    if (cancelled_->load())
        return;
    auto opened =
        streamIndex < -1
            ? Result<std::unique_ptr<AudioPcmReader>>(Error{"Die Datei hat keine Tonspur."})
            : AudioPcmReader::open(source, streamIndex);
    if (!opened) {
        Log::write("Editor", "Wellenform: " + opened.error().message);
        toOwner_([this, system] { receivePeaks(system, {}, true); });
        return;
    }
    AudioPcmReader& reader = *opened.value();
    constexpr int bucketFrames =
        static_cast<int>(AudioPcmReader::sampleRate * Waveform::bucketSeconds);
    constexpr int chunkBuckets = 100;
    std::vector<float> samples(static_cast<size_t>(bucketFrames * chunkBuckets) *
                               AudioPcmReader::channels);
    std::vector<float> batch;
    double lastDelivery = hostClockSeconds();
    for (;;) {
        if (cancelled_->load())
            return;
        const int frames = reader.read(samples.data(), bucketFrames * chunkBuckets);
        for (int start = 0; start < frames; start += bucketFrames) {
            const int end = std::min(frames, start + bucketFrames);
            float peak = 0;
            for (int i = start * AudioPcmReader::channels; i < end * AudioPcmReader::channels; ++i)
                peak = std::max(peak, std::abs(samples[static_cast<size_t>(i)]));
            batch.push_back(peak);
        }
        const bool last = frames < bucketFrames * chunkBuckets;
        if (last || hostClockSeconds() - lastDelivery >= deliverySeconds) {
            lastDelivery = hostClockSeconds();
            toOwner_([this, system, peaks = std::move(batch), last]() mutable {
                receivePeaks(system, std::move(peaks), last);
            });
            batch.clear();
        }
        if (last)
            return;
    }
}

void TimelineMedia::receivePictures(std::vector<Thumbnail> pictures, bool complete, int width,
                                    int height) {
    strip_.pictureWidth = width;
    strip_.pictureHeight = height;
    for (Thumbnail& picture : pictures) {
        auto at = std::lower_bound(strip_.pictures.begin(), strip_.pictures.end(), picture.time,
                                   [](const Thumbnail& a, double t) { return a.time < t; });
        // Two asked-for times may find the same key frame.
        if (at != strip_.pictures.end() && std::abs(at->time - picture.time) < 1e-6)
            continue;
        strip_.pictures.insert(at, std::move(picture));
    }
    strip_.complete = complete;
    if (onUpdate)
        onUpdate();
}

void TimelineMedia::receivePeaks(bool system, std::vector<float> peaks, bool complete) {
    Waveform& wave = system ? system_ : microphone_;
    wave.append(peaks);
    wave.complete = complete;
    if (onUpdate)
        onUpdate();
}

void TimelineMedia::showDetail(double from, double to, double spacing) {
    if (!(spacing > 0) || !(to > from))
        return;
    const uint64_t request = ++detailRequest_;
    queue_->async(
        [this, request, from, to, spacing] { makeDetail(source_, request, from, to, spacing); });
}

void TimelineMedia::makeDetail(const std::filesystem::path& source, uint64_t request, double from,
                               double to, double spacing) {
    // Enough for hours of zoomed-in looking; beyond it the strip shows what it has.
    constexpr size_t mostDetail = 6000;
    if (cancelled_->load() || request != detailRequest_.load() || madeTimes_.size() > mostDetail)
        return;
    if (!exactReader_) {
        auto opened =
            ThumbnailReader::open(source, strip_.pictureHeight > 0 ? strip_.pictureHeight : 44,
                                  ThumbnailReader::Frames::every);
        if (!opened)
            return;
        exactReader_ = std::move(opened).value();
    }
    const int width = exactReader_->width(), height = exactReader_->height();
    std::vector<Thumbnail> batch;
    double lastDelivery = hostClockSeconds();
    auto deliver = [&] {
        if (batch.empty())
            return;
        toOwner_([this, pictures = std::move(batch), width, height]() mutable {
            receivePictures(std::move(pictures), strip_.complete, width, height);
        });
        batch.clear();
        lastDelivery = hostClockSeconds();
    };
    for (double t = std::floor(std::max(0.0, from) / spacing) * spacing; t <= to; t += spacing) {
        // A newer view, or the editor closing, ends this one.
        if (cancelled_->load() || request != detailRequest_.load())
            break;
        auto near = std::lower_bound(madeTimes_.begin(), madeTimes_.end(), t - spacing / 2);
        if (near != madeTimes_.end() && *near <= t + spacing / 2)
            continue;
        auto picture = exactReader_->frameAt(t);
        if (!picture)
            continue;
        const double time = picture.value().time;
        auto at = std::lower_bound(madeTimes_.begin(), madeTimes_.end(), time);
        if (at == madeTimes_.end() || std::abs(*at - time) > 1e-6) {
            madeTimes_.insert(at, time);
            batch.push_back(std::move(picture).value());
        }
        if (hostClockSeconds() - lastDelivery >= deliverySeconds)
            deliver();
    }
    deliver();
}

const Thumbnail* TimelineMedia::pictureAt(double t) const {
    const std::vector<Thumbnail>& pictures = strip_.pictures;
    if (pictures.empty())
        return nullptr;
    auto after = std::upper_bound(pictures.begin(), pictures.end(), t,
                                  [](double time, const Thumbnail& a) { return time < a.time; });
    return after == pictures.begin() ? &pictures.front() : &*(after - 1);
}

size_t TimelineMedia::memoryBytes() const {
    size_t bytes = (system_.peaks.capacity() + microphone_.peaks.capacity() +
                    system_.coarse.capacity() + microphone_.coarse.capacity()) *
                   sizeof(float);
    for (const Thumbnail& picture : strip_.pictures)
        if (picture.image)
            bytes += static_cast<size_t>(picture.image->stride()) *
                     static_cast<size_t>(picture.image->height());
    return bytes + strip_.pictures.capacity() * sizeof(Thumbnail);
}

} // namespace spulwerk
