// A demo recording folder with an edit session over it, and a preview port that records what
// the session asked of the player.
#pragma once

#include "base/TestFolder.h"
#include "demo/DemoRecording.h"
#include "recording/ProjectSettings.h"
#include "render/Composition.h"
#include "studio/EditSession.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace spulwerk {

inline void PrintTo(const EditLabels& l, std::ostream* os) {
    *os << "{trim \"" << l.trim << "\", cut \"" << l.cut << "\", crop \"" << l.cropTop << "\" \""
        << l.cropBottom << "\" \"" << l.cropLeft << "\" \"" << l.cropRight << "\", volume \""
        << l.systemVolume << "\" \"" << l.micVolume << "\", zoom \"" << l.zoomPercent << "\" \""
        << l.zoomMode << "\", mask \"" << l.mask << "\"}";
}

} // namespace spulwerk

namespace spulwerk::test {

struct RecordingPort : PreviewPort {
    bool playing = false;
    int pauses = 0, audioMixes = 0, videoCompositions = 0;
    std::vector<double> moves;

    bool isPlaying() const override { return playing; }
    void pause() override {
        playing = false;
        ++pauses;
    }
    void setAudioMix(std::shared_ptr<const AudioMix>) override { ++audioMixes; }
    void setVideoComposition(std::shared_ptr<const VideoComposition>) override {
        ++videoCompositions;
    }
    void moveTo(double t) override { moves.push_back(t); }
};

inline QCoreApplication& testApplication() {
    static int argc = 1;
    static char name[] = "studio-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

inline DemoOptions studioDemo(double seconds = 12, int fps = 60) {
    DemoOptions options;
    options.seconds = seconds;
    options.width = 320;
    options.height = 180;
    options.fps = fps;
    options.encoder = VideoEncoder::libx264;
    options.audio = false;
    return options;
}

// Settings under which the source fills the canvas exactly (no padding, no corners, no
// zooms), so that view rectangles map straight onto source fractions.
inline ProjectSettings plainSettings() {
    ProjectSettings s;
    s.padding = 0;
    s.cornerRadius = 0;
    s.zooms = std::vector<ZoomSpec>{};
    return s;
}

struct StudioFixture {
    TestFolder folder;
    std::filesystem::path recording;
    std::shared_ptr<Composition> composition;
    RecordingPort port;
    double now = 100; // the session's clock, seconds
    int alerts = 0;
    std::unique_ptr<EditSession> session;

    // canvas: the composition's; the editor's is 2560 × 1440, the tests mostly need less.
    explicit StudioFixture(const DemoOptions& options = studioDemo(),
                           std::optional<ProjectSettings> settings = std::nullopt,
                           int canvasWidth = 640, int canvasHeight = 360) {
        testApplication();
        // The log's place is fixed at its first entry, so it lives as long as the process.
        static const TestFolder state;
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        recording = folder.path() / "recording";
        Result<void> written = writeDemoRecording(recording, options);
        if (!written)
            throw std::runtime_error(written.error().message);
        if (settings)
            settings->save(recording);
        composition = std::make_shared<Composition>(recording, canvasWidth, canvasHeight);
        open();
    }

    // withPort false: a session without a player (nothing to refresh).
    void open(bool withPort = true) {
        EditSession::Options options;
        options.clock = [this] {
            return now;
        };
        session = std::make_unique<EditSession>(composition, withPort ? &port : nullptr, options);
        session->onAlert = [this] {
            ++alerts;
        };
    }

    EditSession& edit() { return *session; }
    const ProjectSettings& settings() const { return session->settings(); }
};

// What a session built afresh on the fixture's current settings shows: the same labels, zoom
// titles and controls (a second session over the same composition only reads it).
inline void expectShowsLikeFresh(const StudioFixture& f) {
    const EditSession fresh(f.composition, nullptr);
    EXPECT_EQ(f.session->labels(), fresh.labels());
    EXPECT_EQ(f.session->zoomList().titles, fresh.zoomList().titles);
    EXPECT_EQ(f.session->controls(), fresh.controls());
}

} // namespace spulwerk::test
