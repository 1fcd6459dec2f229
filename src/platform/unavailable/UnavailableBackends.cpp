// The stand-in backends' answers.
#include "platform/unavailable/UnavailableBackends.h"

#include "base/MainThread.h"

namespace spulwerk {

namespace {

class UnavailableAudioCapture : public AudioCapture {
public:
    Result<void> start(const std::string&, ChunkHandler, ErrorHandler) override {
        return Error{pulseUnavailableMessage};
    }
    void stop() override {}
    int channels() const override { return 0; }
};

} // namespace

Result<std::vector<AudioSourceInfo>> UnavailableAudioSources::list() {
    return Error{pulseUnavailableMessage};
}

Result<AudioSourceInfo> UnavailableAudioSources::resolve(const AudioSourceRequest&) {
    return Error{pulseUnavailableMessage};
}

std::unique_ptr<AudioCapture> UnavailableAudioSources::makeCapture(const AudioSourceRequest&) {
    return std::make_unique<UnavailableAudioCapture>();
}

Result<std::unique_ptr<Camera>> UnavailableCameraDevices::open(const std::string&, CameraSizeRule) {
    return Error{v4l2UnavailableMessage};
}

Result<ScreenCastAvailability> UnavailableScreenCastService::availability() {
    return Error{waylandUnavailableMessage};
}

void UnavailableScreenCastService::open(const ScreenCastRequest&, OpenCompletion completion) {
    completion(Error{waylandUnavailableMessage});
}

void UnavailableGlobalShortcut::registerKeys(const KeyCombination&, PressedHandler,
                                             Registered done) {
    uint64_t generation = ++*generation_;
    mainThreadDeliver()(
        [counter = generation_, generation, done = std::move(done), message = message_] {
            if (*counter == generation)
                done(Error{message});
        });
}

} // namespace spulwerk
