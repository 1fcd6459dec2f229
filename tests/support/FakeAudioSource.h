// A sound server for recorder tests: sources and captures behind the AudioSources and
// AudioCapture interfaces, driven by the test instead of a server.
#pragma once

#include "platform/AudioSources.h"
#include "support/FakeStreamFeed.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace spulwerk::test {

// What the test holds of one source: it feeds chunks and failures to the capture running on
// it (FakeStreamFeed says on which thread).
class FakeAudioFeed
    : public FakeStreamFeed<AudioCapture::ChunkHandler, AudioCapture::ErrorHandler> {
public:
    explicit FakeAudioFeed(AudioSourceInfo info) : info_(std::move(info)) {}

    const AudioSourceInfo& info() const { return info_; }

    // Interleaved samples; the frame count follows from the capture's channels. False when
    // no capture runs (never started, stopped, or failed).
    bool deliver(const std::vector<float>& samples, double hostTime) {
        return deliverToStream([&](const AudioCapture::ChunkHandler& onChunk) {
            if (channels_ <= 0)
                return false;
            AudioChunk chunk;
            chunk.samples = samples.data();
            chunk.frames = static_cast<int>(samples.size()) / channels_;
            chunk.channels = channels_;
            chunk.hostTime = hostTime;
            onChunk(chunk);
            return true;
        });
    }

private:
    friend class FakeStream<FakeAudioFeed>;

    Result<void> attach(const std::string& threadName, int channels,
                        AudioCapture::ChunkHandler onChunk, AudioCapture::ErrorHandler onError) {
        {
            std::lock_guard lock(mutex_);
            channels_ = channels;
        }
        return FakeStreamFeed::attach(threadName, std::move(onChunk), std::move(onError));
    }

    AudioSourceInfo info_;
    int channels_ = 0; // guarded by mutex_
};

class FakeAudioCapture final : public AudioCapture {
public:
    FakeAudioCapture(std::shared_ptr<FakeAudioFeed> feed, int channels)
        : stream_(std::move(feed)), channels_(channels) {}
    ~FakeAudioCapture() override { stop(); }

    Result<void> start(const std::string& threadName, ChunkHandler onChunk,
                       ErrorHandler onError) override {
        return stream_.start(Error{"Die Tonaufnahme wurde bereits gestartet."}, threadName,
                             channels_, std::move(onChunk), std::move(onError));
    }
    void stop() override { stream_.stop(); }
    int channels() const override { return channels_; }

private:
    FakeStream<FakeAudioFeed> stream_;
    int channels_;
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
