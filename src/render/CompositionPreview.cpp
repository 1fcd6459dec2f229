// The preview item, its video composition and its audio mix: the whole recording on the
// source clock, the webcam placed by its offset.
#include "media/FrameGrabber.h"
#include "media/MovieAsset.h"
#include "render/Composition.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace spulwerk {

namespace {

// Shorter webcam stretches are left out of the preview.
constexpr double shortestWebcamStretch = 0.1;
// Differences of seconds such as 2 − 1.9 land a rounding error above 0.1.
constexpr double stretchTolerance = 1e-6;

std::vector<TrackInfo> tracksOf(const std::filesystem::path& file, TrackType type) {
    Result<MovieAsset> asset = MovieAsset::open(file);
    return asset ? asset.value().tracks(type) : std::vector<TrackInfo>{};
}

} // namespace

PlayerItem Composition::makePlayerItem() {
    const double D = info_.duration;
    previewScreenTrackID_ = invalidTrackID;
    previewWebcamTrackID_.reset();
    previewAudioTracks_.clear();
    TrackID nextID = 1;

    PlayerItem item;
    item.duration = D;
    const std::vector<TrackInfo> screens = tracksOf(sourceFile(), TrackType::video);
    if (!screens.empty()) {
        item.screen = PreviewTrack{nextID++, sourceFile(), screens.front().streamIndex, 0, 0, D};
        previewScreenTrackID_ = item.screen->trackID;
    }

    if (webcamFile_) {
        const std::vector<TrackInfo> cameras = tracksOf(*webcamFile_, TrackType::video);
        if (!cameras.empty()) {
            const double off = info_.webcamOffset.value_or(0);
            const double cameraDuration = cameras.front().durationSeconds;
            const double at = std::max(off, 0.0);
            const double lead = off < 0 ? -off : 0;
            const double length = std::min(D - at, cameraDuration - lead);
            if (length > shortestWebcamStretch + stretchTolerance) {
                item.webcam = PreviewTrack{nextID++, *webcamFile_, cameras.front().streamIndex,
                                           at,       lead,         length};
                previewWebcamTrackID_ = item.webcam->trackID;
            }
        }
    }

    for (const int stream : sourceAudioStreams()) {
        item.audio.push_back(PreviewTrack{nextID++, sourceFile(), stream, 0, 0, D});
        previewAudioTracks_.push_back(item.audio.back());
    }

    item.videoComposition = makeVideoComposition();
    item.audioMix = makeAudioMix();
    return item;
}

std::shared_ptr<const VideoComposition> Composition::makeVideoComposition() const {
    if (info_.fps < 1 || info_.fps > std::numeric_limits<int32_t>::max())
        throw std::logic_error("makeVideoComposition: frame rate outside the 32-bit range");
    auto composition = std::make_shared<VideoComposition>();
    composition->renderWidth = canvasWidth_;
    composition->renderHeight = canvasHeight_;
    composition->frameRate = info_.fps;
    // Reaches a second beyond the item's end, so that the last frame has an instruction too.
    composition->instructions.push_back(std::make_shared<SpulwerkCompositionInstruction>(
        TimeRange{0, info_.duration + 1.0}, previewScreenTrackID_, previewWebcamTrackID_,
        weak_from_this()));
    return composition;
}

std::shared_ptr<const AudioMix> Composition::makeAudioMix() const {
    std::vector<float> volumes;
    if (info_.systemAudio)
        volumes.push_back(static_cast<float>(settings_.systemVolume));
    if (info_.microphone)
        volumes.push_back(static_cast<float>(settings_.micVolume));

    // Before any item (or without audio in it): source.mov's own audio tracks, which carry
    // no preview track ID.
    std::vector<PreviewTrack> tracks = previewAudioTracks_;
    if (tracks.empty()) {
        for (const int stream : sourceAudioStreams())
            tracks.push_back(
                PreviewTrack{invalidTrackID, sourceFile(), stream, 0, 0, info_.duration});
    }
    auto mix = std::make_shared<AudioMix>();
    for (size_t i = 0; i < tracks.size(); ++i)
        mix->inputParameters.push_back({tracks[i].trackID, tracks[i].file, tracks[i].streamIndex,
                                        i < volumes.size() ? volumes[i] : 1.0f});
    return mix;
}

std::vector<int> Composition::sourceAudioStreams() const {
    // Every edit asks for a new audio mix; a recording without sound would otherwise open its
    // movie again each time to find none.
    std::lock_guard lock(generatorsLock_);
    if (!sourceAudioStreams_) {
        sourceAudioStreams_.emplace();
        for (const TrackInfo& audio : tracksOf(sourceFile(), TrackType::audio))
            sourceAudioStreams_->push_back(audio.streamIndex);
    }
    return *sourceAudioStreams_;
}

FrameGrabber& Composition::previewGenerator() const {
    std::lock_guard lock(generatorsLock_);
    if (!previewGenerator_)
        previewGenerator_ = std::make_shared<FrameGrabber>(sourceFile());
    return *previewGenerator_;
}

FrameGrabber* Composition::webcamGenerator() const {
    if (!webcamFile_)
        return nullptr;
    std::lock_guard lock(generatorsLock_);
    if (!webcamGenerator_)
        webcamGenerator_ = std::make_shared<FrameGrabber>(*webcamFile_);
    return webcamGenerator_.get();
}

} // namespace spulwerk
