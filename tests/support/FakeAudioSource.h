// A sound server for recorder tests: sources and captures behind the AudioSources and
// AudioCapture interfaces, driven by the test instead of a server.
#pragma once

#include "platform/AudioSources.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace spulwerk::test {

// What the test holds of one source: it feeds chunks and failures to the capture running on
// it. Chunks and errors are delivered on the calling thread (a test may use a thread of its
// own to stand in for the capture thread); the capture's contract holds otherwise: nothing
// after an error, nothing after stop().
class FakeAudioFeed {
public:
    explicit FakeAudioFeed(AudioSourceInfo info) : info_(std::move(info)) {}

    const AudioSourceInfo& info() const { return info_; }
    // The next start() fails with this error.
    void failNextStart(Error error) {
        std::lock_guard lock(mutex_);
        startError_ = std::move(error);
    }

    // Interleaved samples; the frame count follows from the capture's channels. False when
    // no capture runs (never started, stopped, or failed).
    bool deliver(const std::vector<float>& samples, double hostTime) {
        std::lock_guard lock(mutex_);
        if (!onChunk_ || channels_ <= 0)
            return false;
        AudioChunk chunk;
        chunk.samples = samples.data();
        chunk.frames = static_cast<int>(samples.size()) / channels_;
        chunk.channels = channels_;
        chunk.hostTime = hostTime;
        onChunk_(chunk);
        return true;
    }
    // Ends the running capture by itself (server gone, source removed).
    bool fail(Error error) {
        std::lock_guard lock(mutex_);
        if (!onError_)
            return false;
        ErrorHandler onError = std::move(onError_);
        onChunk_ = nullptr;
        onError_ = nullptr;
        onError(error);
        return true;
    }

    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(onChunk_);
    }
    int startCount() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stopCount() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    std::string lastThreadName() const {
        std::lock_guard lock(mutex_);
        return threadName_;
    }

private:
    friend class FakeAudioCapture;
    using ChunkHandler = AudioCapture::ChunkHandler;
    using ErrorHandler = AudioCapture::ErrorHandler;

    Result<void> attach(const std::string& threadName, int channels, ChunkHandler onChunk,
                        ErrorHandler onError) {
        std::lock_guard lock(mutex_);
        ++starts_;
        threadName_ = threadName;
        if (startError_) {
            Error e = std::move(*startError_);
            startError_.reset();
            return e;
        }
        channels_ = channels;
        onChunk_ = std::move(onChunk);
        onError_ = std::move(onError);
        return {};
    }
    void detach() {
        std::lock_guard lock(mutex_);
        ++stops_;
        onChunk_ = nullptr;
        onError_ = nullptr;
    }

    AudioSourceInfo info_;
    mutable std::mutex mutex_; // guards everything below; held while a handler runs
    std::optional<Error> startError_;
    int channels_ = 0;
    ChunkHandler onChunk_;
    ErrorHandler onError_;
    int starts_ = 0;
    int stops_ = 0;
    std::string threadName_;
};

class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture(std::shared_ptr<FakeAudioFeed> feed, int channels)
        : feed_(std::move(feed)), channels_(channels) {}
    ~FakeAudioCapture() override { stop(); }

    Result<void> start(const std::string& threadName, ChunkHandler onChunk,
                       ErrorHandler onError) override {
        if (started_)
            return Error{"Die Tonaufnahme wurde bereits gestartet."};
        started_ = true;
        Result<void> r =
            feed_->attach(threadName, channels_, std::move(onChunk), std::move(onError));
        running_ = r.ok();
        return r;
    }
    void stop() override {
        if (!running_)
            return;
        running_ = false;
        feed_->detach();
    }
    int channels() const override { return channels_; }

private:
    std::shared_ptr<FakeAudioFeed> feed_;
    int channels_;
    bool started_ = false;
    bool running_ = false;
};

// Sources the test sets up: the default output's monitor, the default input and any named
// ones. A request for a source that is not set up fails as the real backend does.
class FakeAudioSources final : public AudioSources {
public:
    std::shared_ptr<FakeAudioFeed> setSystemAudio(AudioSourceInfo info) {
        return systemAudio_ = add(std::move(info));
    }
    std::shared_ptr<FakeAudioFeed> setMicrophone(AudioSourceInfo info) {
        return microphone_ = add(std::move(info));
    }
    std::shared_ptr<FakeAudioFeed> addSource(AudioSourceInfo info) { return add(std::move(info)); }
    // Every call fails with this error from now on (no sound server).
    void failAll(Error error) { failure_ = std::move(error); }

    Result<std::vector<AudioSourceInfo>> list() override {
        if (failure_)
            return *failure_;
        std::vector<AudioSourceInfo> infos;
        for (const auto& [name, feed] : feeds_)
            infos.push_back(feed->info());
        return infos;
    }
    Result<AudioSourceInfo> resolve(const AudioSourceRequest& request) override {
        Result<std::shared_ptr<FakeAudioFeed>> feed = find(request);
        if (!feed)
            return feed.error();
        return feed.value()->info();
    }
    std::unique_ptr<AudioCapture> makeCapture(const AudioSourceRequest& request) override {
        Result<std::shared_ptr<FakeAudioFeed>> feed = find(request);
        if (!feed) {
            // The real capture fails only when started; so does this one.
            auto failing = std::make_shared<FakeAudioFeed>(AudioSourceInfo{});
            failing->failNextStart(feed.error());
            return std::make_unique<FakeAudioCapture>(failing, 2);
        }
        const std::shared_ptr<FakeAudioFeed>& f = feed.value();
        int channels = request.channels > 0 ? request.channels : f->info().channels;
        return std::make_unique<FakeAudioCapture>(f, channels > 0 ? channels : 2);
    }

private:
    std::shared_ptr<FakeAudioFeed> add(AudioSourceInfo info) {
        auto feed = std::make_shared<FakeAudioFeed>(info);
        feeds_[info.name] = feed;
        return feed;
    }
    Result<std::shared_ptr<FakeAudioFeed>> find(const AudioSourceRequest& request) const {
        if (failure_)
            return *failure_;
        switch (request.kind) {
        case AudioSourceKind::systemAudio:
            if (systemAudio_)
                return systemAudio_;
            return Error{"Es gibt keine Tonausgabe, deren Systemton aufgenommen werden kann."};
        case AudioSourceKind::microphone:
            if (microphone_)
                return microphone_;
            return Error{"Es wurde kein Mikrofon gefunden."};
        case AudioSourceKind::named:
            break;
        }
        auto it = feeds_.find(request.name);
        if (it == feeds_.end())
            return Error{"Die Tonquelle „" + request.name + "“ wurde nicht gefunden."};
        return it->second;
    }

    std::map<std::string, std::shared_ptr<FakeAudioFeed>> feeds_;
    std::shared_ptr<FakeAudioFeed> systemAudio_;
    std::shared_ptr<FakeAudioFeed> microphone_;
    std::optional<Error> failure_;
};

} // namespace spulwerk::test
