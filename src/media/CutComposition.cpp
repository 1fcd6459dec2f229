// Cut composition: segment arithmetic on the 1/600 s grid, and readers that walk the segments.
#include "media/CutComposition.h"

#include "base/Log.h"
#include "media/AudioReader.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

double toCutTimescale(double seconds) {
    return std::round(seconds * 600.0) / 600.0;
}

std::optional<double> CutTrack::sourceTime(double outputSeconds) const {
    for (const auto& s : segments)
        if (outputSeconds >= s.outputStart && outputSeconds < s.outputEnd())
            return s.sourceStart + (outputSeconds - s.outputStart);
    return std::nullopt;
}

double CutComposition::durationSeconds() const {
    double end = 0;
    for (const auto& t : videoTracks)
        end = std::max(end, t.outputEnd());
    for (const auto& t : audioTracks)
        end = std::max(end, t.outputEnd());
    return end;
}

std::vector<CutSegment> backToBackSegments(const std::vector<SourceRange>& kept) {
    std::vector<CutSegment> segments;
    double p = 0;
    for (const auto& range : kept) {
        double start = toCutTimescale(range.start);
        double end = toCutTimescale(range.end);
        if (end <= start)
            continue;
        segments.push_back({start, end, p});
        p = toCutTimescale(p + (end - start));
    }
    return segments;
}

std::vector<CutSegment> webcamSegments(const std::vector<SourceRange>& kept, double webcamDuration,
                                       double webcamOffset) {
    std::vector<CutSegment> segments;
    double p = 0;
    for (const auto& range : kept) {
        double len = range.end - range.start;
        double cs = range.start - webcamOffset;
        double a = std::max(cs, 0.0);
        double b = std::min(webcamDuration, cs + len);
        double pre = a - cs;
        if (a + 0.001 < b) {
            double start = toCutTimescale(a);
            double end = toCutTimescale(b);
            if (end > start)
                segments.push_back({start, end, toCutTimescale(p + std::max(pre, 0.0))});
        }
        p += len;
    }
    return segments;
}

Result<CutComposition> makeCutComposition(const CutSources& sources) {
    if (sources.kept.empty())
        return Error{"Es bleibt nichts übrig - alles ist weggeschnitten."};
    auto source = MovieAsset::open(sources.sourceMovie);
    // The library's reason is for the log; the user reads whether the movie is missing or
    // there but unreadable, which says what to look for.
    if (!source) {
        Log::write("Studio", sources.sourceMovie.filename().string() +
                                 " lässt sich nicht öffnen: " + source.error().message);
        return MovieAsset::openFailure(sources.sourceMovie);
    }
    std::vector<TrackInfo> video = source.value().tracks(TrackType::video);
    if (video.empty())
        return Error{"In source.mov ist keine Videospur."};
    CutComposition cut;
    std::vector<CutSegment> joined = backToBackSegments(sources.kept);
    cut.videoTracks.push_back({sources.sourceMovie, video.front().streamIndex, TrackType::video,
                               joined, video.front().durationSeconds});
    if (sources.webcamMovie) {
        auto webcam = MovieAsset::open(*sources.webcamMovie);
        if (webcam) {
            std::vector<TrackInfo> camVideo = webcam.value().tracks(TrackType::video);
            if (!camVideo.empty()) {
                const TrackInfo& cam = camVideo.front();
                cut.videoTracks.push_back(
                    {*sources.webcamMovie, cam.streamIndex, TrackType::video,
                     webcamSegments(sources.kept, cam.durationSeconds, sources.webcamOffset),
                     cam.durationSeconds});
            }
        }
    }
    for (const TrackInfo& audio : source.value().tracks(TrackType::audio))
        cut.audioTracks.push_back({sources.sourceMovie, audio.streamIndex, TrackType::audio, joined,
                                   audio.durationSeconds});
    return cut;
}

// --- CutVideoReader ---

Result<std::unique_ptr<CutVideoReader>>
CutVideoReader::open(const CutTrack& track, double fromOutputSeconds, int threads) {
    std::unique_ptr<CutVideoReader> reader(new CutVideoReader());
    reader->track_ = track;
    size_t first = track.segments.size();
    for (size_t i = 0; i < track.segments.size(); ++i)
        if (fromOutputSeconds < track.segments[i].outputEnd()) {
            first = i;
            break;
        }
    if (first == track.segments.size()) {
        reader->markCompleted();
        return reader;
    }
    VideoReader::Options options;
    options.threads = threads;
    const CutSegment& s = track.segments[first];
    options.startSeconds = s.sourceStart + std::max(0.0, fromOutputSeconds - s.outputStart);
    auto opened = VideoReader::open(track.file, track.streamIndex, options);
    if (!opened)
        return opened.error();
    reader->reader_ = std::move(opened).value();
    reader->segment_ = first;
    return reader;
}

Result<void> CutVideoReader::enterSegment(size_t index, double fromOutputSeconds) {
    segment_ = index;
    if (index >= track_.segments.size())
        return {};
    const CutSegment& s = track_.segments[index];
    return reader_->seek(s.sourceStart + std::max(0.0, fromOutputSeconds - s.outputStart));
}

std::optional<VideoFrame> CutVideoReader::copyNextFrame() {
    while (status() == ReaderStatus::reading) {
        if (segment_ >= track_.segments.size()) {
            markCompleted();
            break;
        }
        const CutSegment& s = track_.segments[segment_];
        std::optional<VideoFrame> frame = reader_->copyNextFrame();
        if (!frame && reader_->status() == ReaderStatus::failed) {
            markFailed(reader_->error());
            break;
        }
        if (!frame || frame->seconds() >= s.sourceEnd - 1e-9) {
            Result<void> next = enterSegment(segment_ + 1, 0);
            if (!next)
                markFailed(next.error());
            continue;
        }
        // Output time in the source's own timescale, so that exact source times stay exact.
        int32_t scale = frame->time.timescale;
        int64_t offset =
            static_cast<int64_t>(std::llround((s.outputStart - s.sourceStart) * scale));
        int64_t value = std::max(frame->time.value + offset,
                                 static_cast<int64_t>(std::llround(s.outputStart * scale)));
        frame->time = MediaTime{value, scale};
        return frame;
    }
    return std::nullopt;
}

// --- AudioMixReader ---

// One cut audio track as a continuous 48 kHz stream on the output clock: silence in empty
// stretches, the source between. A stretch the source cannot give (it breaks off, or a packet
// does not decode) becomes silence and is noted in `lost`; reading goes on behind it, so that
// one damaged packet does not silence the rest of the track.
struct AudioMixReader::TrackReader {
    CutTrack track;
    size_t segment = 0;
    std::unique_ptr<AudioPcmReader> reader;
    int64_t position = 0;          // output sample of the next read
    int64_t skipUntil = 0;         // after a failure: silence up to this output sample
    int failuresInRow = 0;         // each doubles the stretch skipped (from 0.25 s, past the
                                   // reader's 0.1 s pre-roll), up to five seconds
    std::vector<SourceRange> lost; // source seconds

    int64_t startOf(const CutSegment& s) const { return std::llround(s.outputStart * sampleRate); }
    int64_t endOf(const CutSegment& s) const { return std::llround(s.outputEnd() * sampleRate); }
    int64_t end() const { return track.segments.empty() ? 0 : endOf(track.segments.back()); }
    double sourceAt(const CutSegment& s, int64_t output) const {
        return s.sourceStart + static_cast<double>(output - startOf(s)) / sampleRate;
    }
    void lose(const CutSegment& s, int64_t from, int64_t to) {
        if (to > from)
            lost.push_back({sourceAt(s, from), sourceAt(s, to)});
    }
    // The reader failed (or could not be opened) at `position`: skip a stretch, reopen behind it.
    void skipDamage(const CutSegment& s) {
        reader.reset();
        const double skipSeconds =
            std::min(0.25 * static_cast<double>(1 << std::min(failuresInRow, 5)), 5.0);
        ++failuresInRow;
        skipUntil = std::min<int64_t>(endOf(s), position + std::llround(skipSeconds * sampleRate));
        lose(s, position, skipUntil);
    }

    // Fills exactly `frames` frames (silence where the track has nothing).
    void read(float* out, int frames) {
        int done = 0;
        while (done < frames) {
            float* dst = out + static_cast<size_t>(done) * channels;
            int want = frames - done;
            if (segment >= track.segments.size()) {
                std::fill(dst, dst + static_cast<size_t>(want) * channels, 0.0f);
                position += want;
                return;
            }
            const CutSegment& s = track.segments[segment];
            int64_t start = startOf(s);
            int64_t stop = endOf(s);
            if (position >= stop) {
                ++segment;
                reader.reset();
                continue;
            }
            const int64_t silentUntil = std::max(start, std::min(skipUntil, stop));
            if (position < silentUntil) {
                int n = static_cast<int>(std::min<int64_t>(want, silentUntil - position));
                std::fill(dst, dst + static_cast<size_t>(n) * channels, 0.0f);
                position += n;
                done += n;
                continue;
            }
            if (!reader) {
                double from = sourceAt(s, position);
                auto opened = AudioPcmReader::open(track.file, track.streamIndex, from);
                if (!opened) {
                    skipDamage(s);
                    continue;
                }
                reader = std::move(opened).value();
            }
            int n = static_cast<int>(std::min<int64_t>(want, stop - position));
            int got = reader->read(dst, n);
            if (reader->status() == ReaderStatus::failed) {
                position += got;
                done += got;
                skipDamage(s);
                continue;
            }
            if (got > 0)
                failuresInRow = 0;
            // A source that ends before its segment leaves silence there.
            std::fill(dst + static_cast<size_t>(got) * channels,
                      dst + static_cast<size_t>(n) * channels, 0.0f);
            lose(s, position + got, position + n);
            position += n;
            done += n;
        }
    }
};

AudioMixReader::~AudioMixReader() = default;

double AudioMixReader::peak(const std::vector<double>& volumes) {
    double peak = 1;
    for (double v : volumes)
        peak = std::max(peak, v);
    return peak;
}

std::vector<std::vector<SourceRange>> AudioMixReader::lostStretches() const {
    std::vector<std::vector<SourceRange>> lost;
    for (const auto& track : tracks_)
        lost.push_back(track->lost);
    return lost;
}

void AudioMixReader::restorePeak(float* samples, size_t count, double peak) {
    if (std::fabs(peak - 1) <= 0.001)
        return;
    const auto gain = static_cast<float>(peak);
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::clamp(samples[i] * gain, -1.0f, 1.0f);
}

Result<std::unique_ptr<AudioMixReader>> AudioMixReader::open(const std::vector<CutTrack>& tracks,
                                                             const std::vector<double>& volumes) {
    std::unique_ptr<AudioMixReader> mix(new AudioMixReader());
    std::vector<double> v;
    for (size_t i = 0; i < tracks.size(); ++i)
        v.push_back(i < volumes.size() ? volumes[i] : 1.0);
    mix->peak_ = peak(v);
    for (size_t i = 0; i < tracks.size(); ++i) {
        auto reader = std::make_unique<TrackReader>();
        reader->track = tracks[i];
        mix->end_ = std::max(mix->end_, reader->end());
        mix->tracks_.push_back(std::move(reader));
        mix->mixVolumes_.push_back(v[i] / mix->peak_);
    }
    // Open every source now, so that a missing file fails the mix at once.
    for (const auto& track : tracks) {
        auto probe = MovieAsset::open(track.file);
        if (!probe)
            return probe.error();
    }
    mix->scratch_.resize(static_cast<size_t>(framesPerBuffer) * channels);
    return mix;
}

std::optional<AudioMixReader::Buffer> AudioMixReader::copyNextBuffer() {
    if (status() != ReaderStatus::reading)
        return std::nullopt;
    if (position_ >= end_) {
        markCompleted();
        return std::nullopt;
    }
    Buffer buffer;
    buffer.frames = static_cast<int>(std::min<int64_t>(framesPerBuffer, end_ - position_));
    buffer.time = MediaTime{position_, sampleRate};
    size_t count = static_cast<size_t>(buffer.frames) * channels;
    buffer.samples.assign(count, 0.0f);
    for (size_t t = 0; t < tracks_.size(); ++t) {
        tracks_[t]->read(scratch_.data(), buffer.frames);
        const auto volume = static_cast<float>(mixVolumes_[t]);
        for (size_t i = 0; i < count; ++i)
            buffer.samples[i] += scratch_[i] * volume;
    }
    restorePeak(buffer.samples.data(), count, peak_);
    position_ += buffer.frames;
    return buffer;
}

} // namespace spulwerk
