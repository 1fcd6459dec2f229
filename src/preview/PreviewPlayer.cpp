// The player's thread: commands (item, seek, rate, recompose) first, then while playing one
// frame after the other, composed ahead and presented when the clock reaches its time.
#include "preview/PreviewPlayer.h"

#include "base/BandPool.h"
#include "base/HostClock.h"
#include "platform/AudioPlayback.h"
#include "platform/linux/LinuxPlatform.h"
#include "preview/AudioMixer.h"
#include "preview/FrameSource.h"
#include "preview/HalfScale.h"
#include "render/Composition.h"
#include "render/DualSourceCompositor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace spulwerk {

namespace {

// The longest the player sleeps before it looks at the clock again while playing.
constexpr double longestNap = 0.02;
// How long the player stays paused at a place before it opens the sound for it: a run of
// seeks (a dragged slider) opens nothing until it rests.
constexpr double soundAheadDelay = 0.15;

struct Observer {
    double interval = 0;
    std::function<void(double)> callback;
    double lastFired = -1e300;
};

struct PendingSeek {
    double time = 0;
    std::function<void(bool)> completion;
};

// Output buffers that go back to the pool once nobody holds the frame any more.
class FramePool {
public:
    std::shared_ptr<BgraImage> acquire(int width, int height) {
        for (std::shared_ptr<BgraImage>& image : images_) {
            if (image.use_count() == 1 && image->width() == width && image->height() == height)
                return image;
        }
        for (std::shared_ptr<BgraImage>& image : images_) {
            if (image.use_count() == 1) {
                image->reset(width, height);
                return image;
            }
        }
        images_.push_back(std::make_shared<BgraImage>(width, height));
        return images_.back();
    }

private:
    std::vector<std::shared_ptr<BgraImage>> images_;
};

} // namespace

struct PreviewPlayer::Impl {
    explicit Impl(Options o)
        : options(o),
          compositor(o.composeThreads > 0 ? o.composeThreads : BandPool::availableCores()) {}

    const Options options;
    const DualSourceCompositor compositor;

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Protected by mutex:
    std::shared_ptr<const PlayerItem> item;
    bool itemChanged = false;
    std::shared_ptr<const VideoComposition> videoComposition;
    std::shared_ptr<const AudioMix> audioMix;
    bool mixChanged = false;
    double requestedRate = 0;
    bool rateChanged = false;
    std::optional<PendingSeek> pendingSeek;
    std::vector<std::function<void(bool)>> replacedSeeks;
    bool recompose = false;
    int viewWidth = 0, viewHeight = 0;
    std::shared_ptr<const PreviewFrame> latest;
    std::function<void()> onFrame;
    std::function<void()> onEnd;
    std::function<void(const Error&)> onError;
    std::map<int, Observer> observers;
    int nextObserverToken = 1;
    PreviewStatistics stats;
    bool stopping = false;
    // The clock. While paused `position` is the time; while playing the clock runs from
    // `anchorTime`, on the sound output's heard seconds or on the host clock since anchorHost.
    double position = 0;
    double rate = 0;
    PreviewClock clockKind = PreviewClock::host;
    double anchorTime = 0;
    double anchorHost = 0;
    double lastClock = 0;
    std::shared_ptr<AudioPlayback> playback; // set and reset by the player thread only
    // The composition's state notice: a new look recomposes the paused frame.
    std::shared_ptr<const void> stateObserver;

    // The player thread's only:
    std::unique_ptr<FrameSource> screen;
    std::unique_ptr<FrameSource> webcam;
    std::shared_ptr<AudioMixer> mixer;
    int64_t lastPresented = -1;
    double shownTime = 0; // composition time of the frame shown
    FramePool pool;
    // The picture composed at twice the view's size, before it is halved (compose thread).
    BgraImage supersampled;

    std::thread thread; // last: starts after everything above exists

    double fps() const {
        const auto& composition = videoComposition;
        return composition && composition->frameRate > 0
                   ? static_cast<double>(composition->frameRate)
                   : 60.0;
    }
    double duration() const { return item ? item->duration : 0; }

    double clockLocked() {
        if (rate <= 0)
            return position;
        if (clockKind == PreviewClock::audio && playback && playback->hasFailed()) {
            // The sound server went away: the host clock goes on from where the sound was.
            clockKind = PreviewClock::host;
            anchorTime = lastClock;
            anchorHost = hostClockSeconds();
        }
        double t = clockKind == PreviewClock::audio
                       ? anchorTime + playback->heardSeconds()
                       : anchorTime + (hostClockSeconds() - anchorHost) * rate;
        t = std::max(t, lastClock);
        lastClock = t;
        return std::min(t, duration());
    }

    void anchorLocked(double time) {
        anchorTime = lastClock = position = time;
        anchorHost = hostClockSeconds();
    }

    // Lock held. Follows the render state of the composition the video composition names.
    void observeOwner(const std::shared_ptr<Impl>& self) {
        stateObserver.reset();
        const auto* instruction = videoComposition && !videoComposition->instructions.empty()
                                      ? dynamic_cast<const SpulwerkCompositionInstruction*>(
                                            videoComposition->instructions.front().get())
                                      : nullptr;
        const std::shared_ptr<const Composition> owner =
            instruction ? instruction->owner.lock() : nullptr;
        if (!owner)
            return;
        std::weak_ptr<Impl> weak = self;
        stateObserver = owner->observeState([weak] {
            if (std::shared_ptr<Impl> impl = weak.lock()) {
                std::lock_guard lock(impl->mutex);
                impl->recompose = true;
                impl->wake.notify_all();
            }
        });
    }

    bool commandPending() const {
        return stopping || itemChanged || pendingSeek || rateChanged || (recompose && rate <= 0);
    }

    // Lock held. Opens the sound for where playing would start from the paused `time`,
    // shortly after the last seek, so that play() need not wait for the files.
    void prepareSoundFrom(double time) {
        if (mixer && playback && !playback->hasFailed())
            mixer->prepareAhead(time >= duration() ? 0 : time, soundAheadDelay);
    }

    void resumeReadAhead() {
        if (screen)
            screen->resumeReadAhead();
        if (webcam)
            webcam->resumeReadAhead();
    }

    void run();
    void setUpItem(std::shared_ptr<const PlayerItem> newItem, std::unique_lock<std::mutex>& lock);
    void applyRate(std::unique_lock<std::mutex>& lock);
    void startSound(double at, std::unique_lock<std::mutex>& lock);
    void performSeek(PendingSeek seek, std::unique_lock<std::mutex>& lock);
    void playStep(std::unique_lock<std::mutex>& lock);
    void finishAtEnd(std::unique_lock<std::mutex>& lock);

    struct Composed {
        std::optional<PreviewFrame> frame;
        std::optional<Error> error;
        double decodeWait = 0;
        double composeTime = 0;
    };
    // Player thread, without the lock.
    Composed composeAt(int64_t index, double fps, std::shared_ptr<const VideoComposition> with,
                       int viewW, int viewH);
    // Lock held on entry and exit; released around the callbacks.
    void present(Composed composed, std::unique_lock<std::mutex>& lock, bool notifyObservers);
    void fireObservers(double time, bool force, std::unique_lock<std::mutex>& lock);
};

PreviewPlayer::PreviewPlayer() : PreviewPlayer(Options{}) {}

PreviewPlayer::PreviewPlayer(Options options) : impl_(std::make_shared<Impl>(options)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

PreviewPlayer::~PreviewPlayer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    impl_->stateObserver.reset();
}

void PreviewPlayer::replaceCurrentItem(std::shared_ptr<const PlayerItem> item) {
    std::lock_guard lock(impl_->mutex);
    impl_->item = std::move(item);
    impl_->itemChanged = true;
    impl_->videoComposition = impl_->item ? impl_->item->videoComposition : nullptr;
    impl_->audioMix = impl_->item ? impl_->item->audioMix : nullptr;
    impl_->observeOwner(impl_);
    impl_->wake.notify_all();
}

void PreviewPlayer::setVideoComposition(std::shared_ptr<const VideoComposition> composition) {
    std::lock_guard lock(impl_->mutex);
    impl_->videoComposition = std::move(composition);
    impl_->observeOwner(impl_);
    impl_->recompose = true;
    impl_->wake.notify_all();
}

void PreviewPlayer::setAudioMix(std::shared_ptr<const AudioMix> mix) {
    std::lock_guard lock(impl_->mutex);
    impl_->audioMix = std::move(mix);
    impl_->mixChanged = true;
    impl_->wake.notify_all();
}

void PreviewPlayer::setRate(double rate) {
    std::lock_guard lock(impl_->mutex);
    impl_->requestedRate = std::isfinite(rate) ? std::max(rate, 0.0) : 0.0;
    impl_->rateChanged = true;
    impl_->wake.notify_all();
}

double PreviewPlayer::rate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rateChanged ? impl_->requestedRate : impl_->rate;
}

double PreviewPlayer::currentTime() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clockLocked();
}

PreviewClock PreviewPlayer::clock() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clockKind;
}

void PreviewPlayer::seek(double time, std::function<void(bool)> completion) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pendingSeek && impl_->pendingSeek->completion)
        impl_->replacedSeeks.push_back(std::move(impl_->pendingSeek->completion));
    impl_->pendingSeek = PendingSeek{std::isfinite(time) ? time : 0.0, std::move(completion)};
    impl_->wake.notify_all();
}

int PreviewPlayer::addPeriodicTimeObserver(double interval, std::function<void(double)> observer) {
    std::lock_guard lock(impl_->mutex);
    const int token = impl_->nextObserverToken++;
    impl_->observers[token] = Observer{std::max(interval, 0.0), std::move(observer)};
    return token;
}

void PreviewPlayer::removeTimeObserver(int token) {
    std::lock_guard lock(impl_->mutex);
    impl_->observers.erase(token);
}

void PreviewPlayer::setEndHandler(std::function<void()> onEnd) {
    std::lock_guard lock(impl_->mutex);
    impl_->onEnd = std::move(onEnd);
}

void PreviewPlayer::setViewSize(int width, int height) {
    std::lock_guard lock(impl_->mutex);
    if (width == impl_->viewWidth && height == impl_->viewHeight)
        return;
    impl_->viewWidth = std::max(width, 0);
    impl_->viewHeight = std::max(height, 0);
    impl_->recompose = true;
    impl_->wake.notify_all();
}

std::shared_ptr<const PreviewFrame> PreviewPlayer::latestFrame() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->latest;
}

void PreviewPlayer::setFrameHandler(std::function<void()> onFrame) {
    std::lock_guard lock(impl_->mutex);
    impl_->onFrame = std::move(onFrame);
}

void PreviewPlayer::setErrorHandler(std::function<void(const Error&)> onError) {
    std::lock_guard lock(impl_->mutex);
    impl_->onError = std::move(onError);
}

PreviewStatistics PreviewPlayer::statistics() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

void PreviewPlayer::resetStatistics() {
    std::lock_guard lock(impl_->mutex);
    impl_->stats = {};
}

void PreviewPlayer::Impl::run() {
    pthread_setname_np(pthread_self(), "spulwerk.previe");
    std::unique_lock lock(mutex);
    for (;;) {
        if (!replacedSeeks.empty()) {
            std::vector<std::function<void(bool)>> replaced = std::move(replacedSeeks);
            replacedSeeks.clear();
            lock.unlock();
            for (auto& completion : replaced)
                completion(false);
            lock.lock();
            continue;
        }
        if (stopping)
            break;
        if (itemChanged) {
            itemChanged = false;
            setUpItem(item, lock);
            continue;
        }
        if (mixChanged) {
            mixChanged = false;
            if (mixer)
                mixer->setMix(audioMix);
        }
        if (pendingSeek) {
            PendingSeek seek = std::move(*pendingSeek);
            pendingSeek.reset();
            performSeek(std::move(seek), lock);
            continue;
        }
        if (rateChanged) {
            rateChanged = false;
            applyRate(lock);
            continue;
        }
        if (recompose && rate <= 0) {
            recompose = false;
            if (item && lastPresented >= 0) {
                const int64_t index = lastPresented;
                const double framesPerSecond = fps();
                auto with = videoComposition;
                const int w = viewWidth, h = viewHeight;
                lock.unlock();
                Composed composed = composeAt(index, framesPerSecond, with, w, h);
                lock.lock();
                present(std::move(composed), lock, false);
            }
            continue;
        }
        recompose = false;
        if (rate > 0 && item) {
            playStep(lock);
            continue;
        }
        wake.wait(lock);
    }
    // Stop the sound before the sources it reads go.
    std::shared_ptr<AudioPlayback> output = std::move(playback);
    lock.unlock();
    output.reset();
}

void PreviewPlayer::Impl::setUpItem(std::shared_ptr<const PlayerItem> newItem,
                                    std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<AudioPlayback> oldOutput = std::move(playback);
    rate = 0;
    clockKind = PreviewClock::host;
    anchorLocked(0);
    lastPresented = -1;
    latest.reset();
    const std::shared_ptr<const AudioMix> mix = audioMix;
    lock.unlock();
    oldOutput.reset();
    screen.reset();
    webcam.reset();
    mixer.reset();
    std::shared_ptr<AudioPlayback> output;
    if (newItem) {
        // One decoding thread per core: FFmpeg's own choice (one more than the cores) makes
        // frame threads wait for each other on a small machine, and a seek has the extra
        // frame in flight to finish before it can start over.
        const int decoderThreads =
            options.decoderThreads > 0 ? options.decoderThreads : BandPool::availableCores();
        if (newItem->screen)
            screen = std::make_unique<FrameSource>(*newItem->screen, options.decodeAhead,
                                                   decoderThreads, "spulwerk.prv.scr");
        if (newItem->webcam)
            webcam = std::make_unique<FrameSource>(*newItem->webcam, options.decodeAhead,
                                                   decoderThreads, "spulwerk.prv.cam");
        if (!newItem->audio.empty()) {
            mixer = std::make_shared<AudioMixer>(newItem->audio, newItem->duration);
            mixer->setMix(mix);
            if (options.sound) {
                std::weak_ptr<AudioMixer> weakMixer = mixer;
                auto opened = LinuxPlatform::openAudioPlayback(
                    "spulwerk.sound",
                    [weakMixer](float* samples, int frames) {
                        std::shared_ptr<AudioMixer> source = weakMixer.lock();
                        return source ? source->pull(samples, frames) : 0;
                    },
                    [this] { wake.notify_all(); });
                if (opened)
                    output = std::move(opened).value();
            }
        }
    }
    lock.lock();
    playback = std::move(output);
    if (newItem && !pendingSeek)
        pendingSeek = PendingSeek{0, {}};
}

void PreviewPlayer::Impl::startSound(double at, std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<AudioPlayback> output = playback;
    std::shared_ptr<AudioMixer> source = mixer;
    if (!output || !source || output->hasFailed() || rate != 1) {
        clockKind = PreviewClock::host;
        anchorLocked(at);
        if (output)
            output->setPlaying(false);
        return;
    }
    lock.unlock();
    AudioMixer::Readers readers = source->take(at);
    output->restart([&] { source->install(std::move(readers)); });
    output->setPlaying(true);
    lock.lock();
    clockKind = PreviewClock::audio;
    anchorLocked(at);
}

void PreviewPlayer::Impl::applyRate(std::unique_lock<std::mutex>& lock) {
    const double newRate = requestedRate;
    if (newRate == rate)
        return;
    const double now = clockLocked();
    if (newRate <= 0) {
        rate = 0;
        position = now;
        if (playback) {
            std::shared_ptr<AudioPlayback> output = playback;
            lock.unlock();
            output->setPlaying(false);
            lock.lock();
        }
        prepareSoundFrom(position);
        fireObservers(position, true, lock);
        return;
    }
    if (!item)
        return;
    // Playing from the end starts over, as a player does after its end.
    double from = now >= duration() ? 0 : now;
    rate = newRate;
    startSound(from, lock);
    if (from != now)
        lastPresented = -1;
}

void PreviewPlayer::Impl::performSeek(PendingSeek seek, std::unique_lock<std::mutex>& lock) {
    if (!item) {
        lock.unlock();
        if (seek.completion)
            seek.completion(true);
        lock.lock();
        return;
    }
    const double framesPerSecond = fps();
    const double target = std::clamp(seek.time, 0.0, duration());
    // The last frame starts before the end.
    // Bounded before the conversion: a product beyond int64_t would be undefined.
    const double frameCount = std::ceil(duration() * framesPerSecond);
    const int64_t lastIndex =
        frameCount >= 1 && frameCount < 9e18 ? static_cast<int64_t>(frameCount) - 1 : 0;
    const int64_t index = std::clamp<int64_t>(std::llround(target * framesPerSecond), 0, lastIndex);
    auto with = videoComposition;
    const int w = viewWidth, h = viewHeight;
    // While playing, the sound for the target opens alongside the decoding of its frame.
    if (rate > 0 && mixer)
        mixer->prepareAhead(target, 0);
    lock.unlock();
    const double frameTime = static_cast<double>(index) / framesPerSecond;
    if (screen)
        screen->seek(frameTime);
    if (webcam)
        webcam->seek(frameTime);
    Composed composed = composeAt(index, framesPerSecond, with, w, h);
    lock.lock();
    if (rate > 0) {
        startSound(target, lock);
    } else {
        anchorLocked(target);
        prepareSoundFrom(target);
    }
    present(std::move(composed), lock, false);
    // Paused, the decoders wait for what is asked next: a dragged slider's next seek would
    // only throw frames decoded ahead away.
    if (rate > 0)
        resumeReadAhead();
    fireObservers(target, true, lock);
    lock.unlock();
    if (seek.completion)
        seek.completion(true);
    lock.lock();
}

PreviewPlayer::Impl::Composed
PreviewPlayer::Impl::composeAt(int64_t index, double framesPerSecond,
                               std::shared_ptr<const VideoComposition> with, int viewW, int viewH) {
    Composed result;
    const double time = static_cast<double>(index) / framesPerSecond;
    const double startWait = hostClockSeconds();
    std::optional<VideoFrame> screenFrame = screen ? screen->frameAt(time) : std::nullopt;
    std::optional<VideoFrame> webcamFrame = webcam ? webcam->frameAt(time) : std::nullopt;
    const double startCompose = hostClockSeconds();
    result.decodeWait = startCompose - startWait;

    BgraConstView screenView, webcamView;
    if (screenFrame && screenFrame->image)
        screenView = screenFrame->image->view();
    if (webcamFrame && webcamFrame->image)
        webcamView = webcamFrame->image->view();

    int width = with ? with->renderWidth : 0;
    int height = with ? with->renderHeight : 0;
    if (width > 0 && height > 0 && viewW > 0 && viewH > 0) {
        const double factor = std::min(
            {1.0, static_cast<double>(viewW) / width, static_cast<double>(viewH) / height});
        if (factor < 1) {
            const int scaledHeight = std::max(1, static_cast<int>(std::lround(height * factor)));
            width = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) *
                                                             scaledHeight / height)));
            height = scaledHeight;
        }
    }
    // Shrunk to less than half the canvas, the picture is composed at twice the view's size
    // and halved, so that text stays legible (HalfScale.h).
    const int canvasWidth = with ? with->renderWidth : 0;
    const int canvasHeight = with ? with->renderHeight : 0;
    const bool halve =
        width > 0 && height > 0 && 2 * width <= canvasWidth && 2 * height <= canvasHeight;
    std::shared_ptr<BgraImage> buffer;
    VideoCompositionRequest request;
    request.instruction = with ? with->instructionAt(time) : nullptr;
    request.compositionTime = time;
    request.renderWidth = halve ? 2 * width : width;
    request.renderHeight = halve ? 2 * height : height;
    const TrackID screenID = screen ? screen->track().trackID : invalidTrackID;
    const TrackID webcamID = webcam ? webcam->track().trackID : invalidTrackID;
    request.sourceFrame = [&](TrackID id) -> const BgraConstView* {
        if (id == screenID && !screenView.isEmpty())
            return &screenView;
        if (id == webcamID && id != invalidTrackID && !webcamView.isEmpty())
            return &webcamView;
        return nullptr;
    };
    request.newPixelBuffer = [&]() -> BgraView {
        if (width < 1 || height < 1)
            return {};
        buffer = pool.acquire(width, height);
        if (halve) {
            supersampled.reset(2 * width, 2 * height);
            return supersampled.view();
        }
        return buffer->view();
    };
    Result<BgraView> composed = compositor.startRequest(request);
    if (composed && halve)
        halveInto(supersampled.view(), buffer->view());
    result.composeTime = hostClockSeconds() - startCompose;
    if (!composed) {
        result.error = composed.error();
        return result;
    }
    result.frame = PreviewFrame{std::move(buffer), time, index};
    return result;
}

void PreviewPlayer::Impl::present(Composed composed, std::unique_lock<std::mutex>& lock,
                                  bool /*notifyObservers*/) {
    stats.composeSeconds += composed.composeTime;
    stats.decodeWaitSeconds += composed.decodeWait;
    if (composed.error) {
        auto handler = onError;
        lock.unlock();
        if (handler)
            handler(*composed.error);
        lock.lock();
        return;
    }
    lastPresented = composed.frame->frameIndex;
    shownTime = composed.frame->time;
    latest = std::make_shared<const PreviewFrame>(std::move(*composed.frame));
    ++stats.presentedFrames;
    auto handler = onFrame;
    lock.unlock();
    if (handler)
        handler();
    lock.lock();
}

void PreviewPlayer::Impl::fireObservers(double time, bool force,
                                        std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void(double)>> due;
    for (auto& [token, observer] : observers) {
        (void)token;
        if (force || time - observer.lastFired >= observer.interval - 1e-9 ||
            time < observer.lastFired) {
            observer.lastFired = time;
            due.push_back(observer.callback);
        }
    }
    if (due.empty())
        return;
    lock.unlock();
    for (auto& callback : due)
        if (callback)
            callback(time);
    lock.lock();
}

void PreviewPlayer::Impl::finishAtEnd(std::unique_lock<std::mutex>& lock) {
    rate = 0;
    position = duration();
    prepareSoundFrom(position);
    if (playback) {
        std::shared_ptr<AudioPlayback> output = playback;
        lock.unlock();
        output->setPlaying(false);
        lock.lock();
    }
    fireObservers(position, true, lock);
    auto handler = onEnd;
    lock.unlock();
    if (handler)
        handler();
    lock.lock();
}

void PreviewPlayer::Impl::playStep(std::unique_lock<std::mutex>& lock) {
    const double framesPerSecond = fps();
    const double frameDuration = 1 / framesPerSecond;
    const double end = duration();
    double now = clockLocked();
    if (now >= end) {
        finishAtEnd(lock);
        return;
    }
    const int64_t lastIndex =
        std::max<int64_t>(0, static_cast<int64_t>(std::ceil(end * framesPerSecond)) - 1);
    int64_t next = lastPresented + 1;
    if (lastPresented < 0 || static_cast<double>(next) * frameDuration > now + 1.0) {
        // Nothing shown yet on this stretch (or the clock jumped back): start where it is.
        next = static_cast<int64_t>(std::floor(now * framesPerSecond + 1e-6));
        if (screen)
            screen->seek(static_cast<double>(next) * frameDuration);
        if (webcam)
            webcam->seek(static_cast<double>(next) * frameDuration);
    }
    resumeReadAhead();
    if (next > lastIndex) {
        // The last frame is up: wait for the end.
        wake.wait_for(lock, std::chrono::duration<double>(
                                std::clamp((end - now) / rate, 0.0005, longestNap)));
        return;
    }
    const int64_t due = static_cast<int64_t>(std::floor(now * framesPerSecond + 1e-6));
    if (due > next) {
        // Frames whose slot has passed are not shown.
        stats.skippedFrames += due - next;
        next = due;
    }
    auto with = videoComposition;
    const int w = viewWidth, h = viewHeight;
    lock.unlock();
    Composed composed = composeAt(next, framesPerSecond, with, w, h);
    lock.lock();
    if (composed.decodeWait + composed.composeTime > frameDuration)
        ++stats.starvedFrames;
    const double frameTime = static_cast<double>(next) * frameDuration;
    for (;;) {
        if (commandPending() || rate <= 0)
            return; // the frame is dropped; the command decides what is shown next
        now = clockLocked();
        if (now + 0.0005 >= frameTime)
            break;
        wake.wait_for(
            lock, std::chrono::duration<double>(std::min((frameTime - now) / rate, longestNap)));
    }
    if (composed.frame) {
        const double lag = now - frameTime;
        stats.maxClockLag = std::max(stats.maxClockLag, lag);
        if (lag > frameDuration)
            ++stats.lateFrames;
    }
    const bool failed = composed.error.has_value();
    present(std::move(composed), lock, true);
    if (failed)
        lastPresented = next; // go on with the next frame instead of retrying this one
    fireObservers(frameTime, false, lock);
}

} // namespace spulwerk
