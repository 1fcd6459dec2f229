// The sound server's sources: listing them (for pairing external devices with their sound)
// and creating captures of the system audio, the default microphone or a named source.
#pragma once

#include "platform/AudioCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace spulwerk {

struct AudioSourceInfo {
    std::string name;        // the server's name for the source; opens it as a named source
    std::string description; // the label the desktop shows
    bool isMonitor = false;  // the monitor of an output (system audio), not an input device
    int channels = 0;
    std::string busPath;   // the card's bus path as the server reports it, empty when unknown
    std::string usbDevice; // sysfs path of the USB device (see UsbDevicePath.h), else empty
    bool operator==(const AudioSourceInfo&) const = default;
};

enum class AudioSourceKind {
    systemAudio, // the monitor of the default output
    microphone,  // the default input (never a monitor)
    named,       // AudioSourceRequest::name
};

struct AudioSourceRequest {
    AudioSourceKind kind = AudioSourceKind::systemAudio;
    std::string name; // for AudioSourceKind::named only
    // Channels to deliver; 0 takes the source's own count (what a microphone track wants).
    // The server mixes up or down when this differs from the source.
    int channels = 0;
    bool operator==(const AudioSourceRequest&) const = default;
};

// Contract: every call blocks briefly on the sound server and may come from any thread; the
// object holds no connection between calls. Failures carry German messages.
class AudioSources {
public:
    virtual ~AudioSources() = default;

    virtual Result<std::vector<AudioSourceInfo>> list() = 0;

    // The source the request stands for right now (for a microphone track's channel count
    // before recording starts). Fails with the same messages as AudioCapture::start().
    virtual Result<AudioSourceInfo> resolve(const AudioSourceRequest& request) = 0;

    // Connects nothing yet: the capture resolves its source again when it starts.
    virtual std::unique_ptr<AudioCapture> makeCapture(const AudioSourceRequest& request) = 0;
};

} // namespace spulwerk
