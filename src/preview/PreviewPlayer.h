// The studio editor's media player: plays a player item (the whole recording on the source
// clock) and composes every displayed frame through the item's video composition.
//
// Threads
// - Every public method may be called from any thread (the editor calls them from its GUI
//   thread); none waits for decoding or composing.
// - The player runs one thread of its own ("spulwerk.preview") that composes and presents
//   frames, plus one decoding thread per video track (with FFmpeg's threads, one per core),
//   the sound output's thread and one that opens the sound ahead for where playing would
//   start (after the player has rested at a place for a moment, or at once for a seek while
//   playing).
// - All callbacks (frame, end, time observers, seek completions, errors) run on the player's
//   thread, never with a player lock held; they may call the player's methods. The editor
//   hands them to its GUI thread itself. A callback must not block for long: presenting
//   waits for it.
// - Destruction stops the threads; no callback runs after the destructor has returned. It
//   must not be called from a callback.
//
// Ownership
// - The item, its video composition and audio mix are shared immutable descriptions; the
//   composition they name is held weakly (a released composition makes frames fail with
//   "Vorschaubild konnte nicht gebaut werden.", reported through the error handler).
// - Presented frames are shared read-only images; the player never writes a frame again
//   while anybody holds it, so latestFrame() may be kept as long as the GUI shows it.
//
// Clock
// - Player time is source time, 0 ... item duration. While playing at rate 1 the sound
//   output's clock leads when the item has audio tracks and the sound server is reachable;
//   otherwise (no audio, no server, the server lost, a rate other than 1) the host clock
//   leads. Pictures follow the clock: frame k (time k / fps) is presented when the clock
//   reaches it; a frame that is not ready in its slot is skipped and counted.
// - At the item's end the player pauses at the duration and calls the end handler once.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"
#include "render/PreviewItem.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace spulwerk {

struct PreviewFrame {
    std::shared_ptr<const BgraImage> image; // the composed canvas (possibly at view size)
    double time = 0;                        // its composition time, player seconds
    int64_t frameIndex = 0;                 // round(time × fps)
};

struct PreviewStatistics {
    int64_t presentedFrames = 0;
    int64_t skippedFrames = 0;    // frame slots that passed without their frame being shown
    int64_t lateFrames = 0;       // shown more than one frame duration after their time
    int64_t starvedFrames = 0;    // frames whose decoding and composing took longer than a slot
    double maxClockLag = 0;       // largest (clock − frame time) at presentation, seconds
    double composeSeconds = 0;    // total time spent composing
    double decodeWaitSeconds = 0; // total time waited for the decoders
};

enum class PreviewClock { host, audio };

class PreviewPlayer {
public:
    struct Options {
        int composeThreads = 0; // band threads per frame; 0: the cores the process may use
        int decoderThreads = 0; // FFmpeg threads per video track; 0: the cores the process may use
        int decodeAhead = 6;    // decoded frames waiting per track
        bool sound = true;      // false: never open the sound output (host clock)
    };

    PreviewPlayer();
    explicit PreviewPlayer(Options options);
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Replaces the item (paused at time 0, the frame there composed); null removes it.
    void replaceCurrentItem(std::shared_ptr<const PlayerItem> item);
    // Attach a new video composition (the paused frame is composed again with it) or audio mix
    // to the current item. The player also follows the state notice of the composition the
    // video composition names: a render state installed later (a background rebuild) composes
    // the paused frame again by itself.
    void setVideoComposition(std::shared_ptr<const VideoComposition> composition);
    void setAudioMix(std::shared_ptr<const AudioMix> mix);

    void play() { setRate(1); }
    void pause() { setRate(0); }
    // 0 pauses; above 0 plays (at a rate other than 1 without sound, on the host clock).
    void setRate(double rate);
    double rate() const;
    double currentTime() const;
    PreviewClock clock() const;

    // Seeks exactly: the next frame presented is frame round(time × fps), composed at its
    // time. The completion receives true once that frame is presented (also when composing
    // it failed), false when a later seek replaced this one first. Playing goes on from there.
    void seek(double time, std::function<void(bool finished)> completion = {});

    // Called every `interval` seconds of player time while playing, and once after each
    // seek, pause and end, with the current time. Returns a token for removeTimeObserver.
    int addPeriodicTimeObserver(double interval, std::function<void(double)> observer);
    void removeTimeObserver(int token);
    void setEndHandler(std::function<void()> onEnd);

    // Frames are composed at most at this size (same geometry, scaled by one factor and never
    // above the render size); 0 × 0: at the render size. The paused frame is composed again.
    void setViewSize(int width, int height);

    // The frame presented last, and a notice after each new one.
    std::shared_ptr<const PreviewFrame> latestFrame() const;
    void setFrameHandler(std::function<void()> onFrame);
    // A frame that could not be composed ("Vorschaubild konnte nicht gebaut werden.").
    void setErrorHandler(std::function<void(const Error&)> onError);

    PreviewStatistics statistics() const;
    void resetStatistics();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_; // shared with the composition's state notice, weakly
};

} // namespace spulwerk
