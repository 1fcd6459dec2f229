// Small demo recordings for the preview tests, and reading the frame counter of a composed
// preview frame.
#pragma once

#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "demo/FrameCounterBand.h"
#include "recording/CaptureInfo.h"
#include "recording/PointerTrack.h"
#include "render/Composition.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace spulwerk::test {

constexpr int previewSourceWidth = 320;
constexpr int previewSourceHeight = 180;

inline DemoOptions previewDemo(double seconds, int fps = 60) {
    DemoOptions options;
    options.seconds = seconds;
    options.width = previewSourceWidth;
    options.height = previewSourceHeight;
    options.fps = fps;
    options.encoder = VideoEncoder::libx264;
    options.keyFrameInterval = fps; // a second, so that seeks decode from a key frame
    return options;
}

// Settings under which the source fills the canvas unchanged: the frame counter stays
// readable in every composed frame.
inline ProjectSettings plainLook() {
    ProjectSettings settings;
    settings.padding = 0;
    settings.cornerRadius = 0;
    settings.zooms = std::vector<ZoomSpec>{};
    return settings;
}

struct PreviewRecording {
    TestFolder folder;
    std::filesystem::path recording;
    std::shared_ptr<Composition> composition;

    explicit PreviewRecording(const DemoOptions& options) {
        setenv("XDG_STATE_HOME", (folder.path() / "state").c_str(), 1);
        recording = folder.path() / "recording";
        Result<void> written = writeDemoRecording(recording, options);
        if (!written)
            throw std::runtime_error(written.error().message);
        // No cursor and no click rings, which would pass over the frame counter.
        PointerTrack track = PointerTrack::load(recording);
        for (CursorImage& image : track.cursorImages)
            image.visible = false;
        for (PointerSample& sample : track.events)
            if (sample.kind == PointerKind::down)
                sample.kind = PointerKind::move;
        track.save(recording);
        open();
    }

    void open() {
        composition =
            std::make_shared<Composition>(recording, previewSourceWidth, previewSourceHeight);
        ProjectSettings settings = plainLook();
        settings.webcamEnabled = false;
        composition->setSettings(settings);
    }

    void setWebcamOffset(std::optional<double> offset) {
        CaptureInfo info = CaptureInfo::load(recording);
        info.webcamOffset = offset;
        info.save(recording);
        open();
    }
};

// The frame number a composed preview frame at the source's own size shows.
inline int frameNumberOf(const BgraImage& frame) {
    return frameCounterAt(frame.view());
}

} // namespace spulwerk::test
