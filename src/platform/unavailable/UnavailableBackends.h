// Stand-ins for the backends a build left out (their system library was missing or switched
// off): they answer every call with a German message that says what is missing, so the rest
// of the program runs and tells the user why a source cannot be recorded.
#pragma once

#include "platform/AudioSources.h"
#include "platform/CameraDevices.h"
#include "platform/GlobalShortcut.h"

#include "platform/ScreenCast.h"
#include <memory>
#include <string>

namespace spulwerk {

inline constexpr const char* x11UnavailableMessage =
    "X11 ist auf diesem System nicht verfügbar: Bildschirme, Fenster und Zeiger lassen sich "
    "nicht aufnehmen.";
inline constexpr const char* pulseUnavailableMessage =
    "PulseAudio ist auf diesem System nicht verfügbar: Systemton und Mikrofon lassen sich "
    "nicht aufnehmen.";
inline constexpr const char* v4l2UnavailableMessage =
    "V4L2 ist auf diesem System nicht verfügbar: Kameras lassen sich nicht öffnen.";
inline constexpr const char* evdevUnavailableMessage =
    "evdev ist auf diesem System nicht verfügbar: unter Wayland lassen sich keine Klicks "
    "aufzeichnen.";

inline constexpr const char* waylandUnavailableMessage =
    "Diese Spulwerk-Version wurde ohne PipeWire und das Bildschirmfreigabe-Portal gebaut: "
    "unter Wayland kann sie den Bildschirm nicht aufnehmen.";

// Offers nothing; availability() and every open() fail with waylandUnavailableMessage.
class UnavailableScreenCastService : public ScreenCastService {
public:
    Result<ScreenCastAvailability> availability() override;
    void open(const ScreenCastRequest& request, OpenCompletion completion) override;
};

// Lists nothing; every resolve and every capture's start fails with pulseUnavailableMessage.
class UnavailableAudioSources : public AudioSources {
public:
    Result<std::vector<AudioSourceInfo>> list() override;
    Result<AudioSourceInfo> resolve(const AudioSourceRequest& request) override;
    std::unique_ptr<AudioCapture> makeCapture(const AudioSourceRequest& request) override;
};

// Registers nothing: every registration is answered with `message` (on the main thread, as
// GlobalShortcut promises).
class UnavailableGlobalShortcut : public GlobalShortcut {
public:
    explicit UnavailableGlobalShortcut(std::string message) : message_(std::move(message)) {}
    void registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                      Registered done) override;
    void unregisterKeys() override { ++*generation_; }

private:
    std::string message_;
    // Main thread only; an answer still on its way after unregisterKeys() is dropped.
    std::shared_ptr<uint64_t> generation_ = std::make_shared<uint64_t>(0);
};

// Knows no camera; opening any node fails with v4l2UnavailableMessage.
class UnavailableCameraDevices : public CameraDevices {
public:
    std::vector<CameraDeviceInfo> list() override { return {}; }
    std::optional<CameraDeviceInfo> defaultCamera() override { return std::nullopt; }
    CameraAuthorization authorization() override { return CameraAuthorization::granted; }
    Result<std::unique_ptr<Camera>> open(const std::string& path, CameraSizeRule rule) override;
};

} // namespace spulwerk
