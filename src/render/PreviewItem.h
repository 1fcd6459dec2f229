// What the preview player plays: the whole recording on the source clock (the player item),
// the compositor's instructions (the video composition) and the per-track volumes (the audio
// mix). Plain descriptions built by Composition on the main thread; the player reads them on
// its own threads, so they are immutable once handed over (shared as std::shared_ptr<const>).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace spulwerk {

class Composition;

// Preview track IDs; 0 is the invalid ID (no track).
using TrackID = int32_t;
constexpr TrackID invalidTrackID = 0;

// A stretch of one track of a movie file placed on the player's timeline: player time
// `at` + x shows the track's media time `mediaStart` + x, for x in [0, duration).
struct PreviewTrack {
    TrackID trackID = invalidTrackID;
    std::filesystem::path file;
    int streamIndex = -1; // FFmpeg stream index in file
    double at = 0;
    double mediaStart = 0;
    double duration = 0;

    bool covers(double playerTime) const { return playerTime >= at && playerTime < at + duration; }
    double mediaTime(double playerTime) const { return playerTime - at + mediaStart; }
};

struct TimeRange {
    double start = 0;
    double duration = 0;
    bool contains(double t) const { return t >= start && t < start + duration; }
};

// The base of every instruction a video composition may carry. The preview's compositor
// accepts only SpulwerkCompositionInstruction; anything else is a foreign instruction.
class VideoCompositionInstruction {
public:
    explicit VideoCompositionInstruction(TimeRange range) : timeRange(range) {}
    virtual ~VideoCompositionInstruction() = default;
    const TimeRange timeRange;
};

// The preview's one instruction. It holds its composition weakly: once the editor has released
// the composition, frames fail instead of keeping it alive.
class SpulwerkCompositionInstruction final : public VideoCompositionInstruction {
public:
    SpulwerkCompositionInstruction(TimeRange range, TrackID screen, std::optional<TrackID> webcam,
                                   std::weak_ptr<const Composition> composition)
        : VideoCompositionInstruction(range), screenTrackID(screen), webcamTrackID(webcam),
          owner(std::move(composition)) {}

    const TrackID screenTrackID;
    const std::optional<TrackID> webcamTrackID;
    const std::weak_ptr<const Composition> owner;

    static constexpr bool enablePostProcessing = false;
    static constexpr bool containsTweening = true;
    static constexpr TrackID passthroughTrackID = invalidTrackID;
    // The screen track, then the webcam track when there is one.
    std::vector<TrackID> requiredSourceTrackIDs() const {
        std::vector<TrackID> ids{screenTrackID};
        if (webcamTrackID)
            ids.push_back(*webcamTrackID);
        return ids;
    }
};

struct VideoComposition {
    int renderWidth = 0; // the canvas; the player may compose smaller (same geometry, scaled)
    int renderHeight = 0;
    int64_t frameRate = 60; // frame duration 1 / frameRate
    std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;

    // The instruction covering player time t, or null.
    const VideoCompositionInstruction* instructionAt(double t) const {
        for (const auto& instruction : instructions)
            if (instruction && instruction->timeRange.contains(t))
                return instruction.get();
        return nullptr;
    }
};

// One track's volume. The track is named by its file and stream, so that a mix built before
// any player item (on source.mov's own tracks, trackID 0) applies to an item's tracks as well.
struct AudioMixInputParameters {
    TrackID trackID = invalidTrackID;
    std::filesystem::path file;
    int streamIndex = -1;
    float volume = 1; // from time 0 on; passed as it is (above 1 amplifies)
};

struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
    // The volume of a track; 1 for a track the mix does not name.
    float volume(const PreviewTrack& track) const {
        for (const AudioMixInputParameters& input : inputParameters)
            if (input.file == track.file && input.streamIndex == track.streamIndex)
                return input.volume;
        return 1;
    }
};

struct PlayerItem {
    double duration = 0; // player time runs 0 ... duration (source time)
    std::optional<PreviewTrack> screen;
    std::optional<PreviewTrack> webcam;
    std::vector<PreviewTrack> audio; // in the order of source.mov's audio tracks
    std::shared_ptr<const VideoComposition> videoComposition;
    std::shared_ptr<const AudioMix> audioMix;
};

} // namespace spulwerk
