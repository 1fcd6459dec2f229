// Access to the microphone and the camera, asked before a recording needs them.
#pragma once

#include "platform/CameraDevices.h"

#include <functional>
#include <memory>
#include <optional>

namespace spulwerk {

enum class MediaType { microphone, camera };

enum class Authorization {
    granted,
    notDetermined, // the user has not been asked yet: request() asks
    denied,        // refused or blocked; request() answers false at once
};

// Contract: both calls on the main thread. request()'s answer may arrive on any thread; the
// flow forwards it to the main thread itself.
class Permissions {
public:
    virtual ~Permissions() = default;
    virtual Authorization status(MediaType type) = 0;
    virtual void request(MediaType type, std::function<void(bool granted)> answer) = 0;
    // When the camera is denied: which node refused and why, where the platform knows it.
    virtual std::optional<RefusedCamera> refusedCamera() { return std::nullopt; }
};

// X11 has no prompts: the sound server serves any client, so the microphone is granted; the
// camera is granted unless the default camera's node cannot be opened (missing rights).
class PlatformPermissions final : public Permissions {
public:
    explicit PlatformPermissions(std::shared_ptr<CameraDevices> cameras)
        : cameras_(std::move(cameras)) {}
    Authorization status(MediaType type) override;
    void request(MediaType type, std::function<void(bool granted)> answer) override;
    std::optional<RefusedCamera> refusedCamera() override;

private:
    std::shared_ptr<CameraDevices> cameras_;
};

} // namespace spulwerk
