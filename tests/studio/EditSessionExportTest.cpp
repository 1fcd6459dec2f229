// The editor's export through the session, with the real studio export on a small demo
// recording: the texts while it runs and after it, the save at its start, failures, and an
// editor closed while its export runs.
#include "studio/StudioTestFolder.h"

#include "base/Log.h"
#include "render/StudioExport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until done() holds or a minute has passed.
bool runLoopUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 320 × 180 export of a 2-second recording without zooms.
ProjectSettings smallExport() {
    ProjectSettings s = plainSettings();
    s.exportHeight = 180;
    return s;
}

TEST(EditSessionExport, SavesPausesAndReportsTheFinishedMovie) {
    StudioFixture f(studioDemo(2), smallExport());
    std::vector<ExportState> reports;
    f.session->onChanged = [&](unsigned refresh) {
        if (refresh & EditSession::refreshExport)
            reports.push_back(f.session->exportState());
    };
    std::vector<fs::path> revealed;
    f.session->onReveal = [&](const fs::path& file) {
        revealed.push_back(file);
    };
    f.session->revealRenderedMovie(); // nothing exported yet
    EXPECT_TRUE(revealed.empty());

    f.port.playing = true;
    f.session->setTrimStart(0.5);
    ASSERT_TRUE(f.session->savePending());
    f.session->renderMovie();
    EXPECT_EQ(f.port.pauses, 1);
    EXPECT_FALSE(f.session->savePending());
    EXPECT_EQ(ProjectSettings::load(f.recording), f.settings());
    EXPECT_TRUE(f.session->exportState().running);
    EXPECT_EQ(f.session->exportState().status, "Rendere in 320×180 …");
    f.session->renderMovie(); // the button is disabled meanwhile: nothing new starts

    ASSERT_TRUE(runLoopUntil([&] { return !f.session->exportState().running; }));
    const ExportState& done = f.session->exportState();
    EXPECT_EQ(done.status, "Fertig: 1.5 s, 0 Zooms – studio-output.mp4");
    EXPECT_TRUE(done.revealAvailable);
    const fs::path movie = f.recording / "studio-output.mp4";
    EXPECT_EQ(done.lastRenderURL, movie);
    EXPECT_TRUE(fs::exists(movie));
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().progress, 0);
    EXPECT_EQ(reports[reports.size() - 2].progress, 1.0);
    f.session->revealRenderedMovie();
    EXPECT_EQ(revealed, std::vector<fs::path>{movie});
}

TEST(EditSessionExport, AnEditorClosedMeanwhileLetsTheExportFinish) {
    StudioFixture f(studioDemo(2), smallExport());
    f.session->renderMovie();
    ASSERT_TRUE(f.session->exportState().running);
    f.session.reset();
    const fs::path movie = f.recording / "studio-output.mp4";
    ASSERT_TRUE(runLoopUntil([&] { return fs::exists(movie); }));
    // Let the completion arrive: it finds no session and touches nothing.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(EditSessionExport, FailuresAreShownAndLogged) {
    struct Case {
        const char* name;
        std::function<void(StudioFixture&)> breakIt;
        std::string statusPrefix;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"export composition cannot be made",
         [](StudioFixture& f) { fs::remove(f.recording / "capture.json"); },
         "Export fehlgeschlagen: ", false},
        {"source movie gone", [](StudioFixture& f) { fs::remove(f.recording / "source.mov"); },
         "Fehlgeschlagen: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudioFixture f(studioDemo(1), smallExport());
        c.breakIt(f);
        f.session->renderMovie();
        ASSERT_TRUE(runLoopUntil([&] { return !f.session->exportState().running; }));
        const ExportState& state = f.session->exportState();
        EXPECT_TRUE(state.status.starts_with(c.statusPrefix)) << state.status;
        EXPECT_GT(state.status.size(), c.statusPrefix.size() - (c.logged ? 0 : 1));
        EXPECT_FALSE(state.revealAvailable);
        Log::flush();
        const std::string log = readText(Log::url());
        EXPECT_EQ(log.find("[Editor] Render-Fehler: ") != std::string::npos, c.logged) << log;
    }
}

TEST(EditSessionSave, TheDelayedSaveWritesTheLatestSettingsOnce) {
    StudioFixture f;
    EditSession::Options options;
    options.clock = [&f] {
        return f.now;
    };
    options.saveDelayMs = 50;
    f.session = std::make_unique<EditSession>(f.composition, &f.port, options);
    const fs::path file = ProjectSettings::fileURL(f.recording);
    ASSERT_FALSE(fs::exists(file));
    for (int i = 1; i <= 10; ++i) {
        f.session->settingChanged(SettingControl::cornerRadius, i);
        EXPECT_TRUE(f.session->savePending());
    }
    EXPECT_FALSE(fs::exists(file)); // nothing before the loop runs the timer
    ASSERT_TRUE(runLoopUntil([&] { return !f.session->savePending(); }));
    EXPECT_EQ(ProjectSettings::decode(readText(file)), f.settings());
    EXPECT_EQ(f.settings().cornerRadius, 10);
    EXPECT_EQ(f.session->undoStack().size(), 1u);
    EXPECT_EQ(f.session->savesWritten(), 1);

    // A delayed write runs on the save thread; an immediate save right behind it still
    // leaves the newest settings in the file.
    f.session->settingChanged(SettingControl::cornerRadius, 11);
    f.session->saveNow();
    f.session->settingChanged(SettingControl::cornerRadius, 12);
    ASSERT_TRUE(runLoopUntil([&] { return !f.session->savePending(); }));
    f.session->settingChanged(SettingControl::cornerRadius, 13);
    f.session->saveNow();
    EXPECT_FALSE(f.session->savePending());
    EXPECT_EQ(ProjectSettings::load(f.recording).cornerRadius, 13);
    EXPECT_EQ(f.session->savesWritten(), 4);
}

// project.json cannot be written (here it is a folder, which no rename replaces, also not for
// root): the failure shows until a later save succeeds, and saveNow returns it.
TEST(EditSessionSave, AFailedSaveIsShownUntilASaveSucceeds) {
    StudioFixture f;
    EditSession::Options options;
    options.saveDelayMs = 20;
    const fs::path file = ProjectSettings::fileURL(f.recording);
    fs::create_directory(file);
    f.session = std::make_unique<EditSession>(f.composition, &f.port, options);
    EXPECT_EQ(f.session->labels().project, "");
    int notices = 0;
    f.session->onChanged = [&](unsigned refresh) {
        if (refresh & EditSession::refreshLabels)
            ++notices;
    };

    f.session->settingChanged(SettingControl::padding, 0.1);
    ASSERT_TRUE(runLoopUntil([&] { return !f.session->labels().project.empty(); }));
    // The system's reason in German.
    EXPECT_EQ(f.session->labels().project,
              "Die Änderungen konnten nicht in project.json gesichert werden: An dieser Stelle "
              "steht ein Ordner statt einer Datei");
    const int afterFailure = notices;
    EXPECT_FALSE(f.session->saveNow());
    EXPECT_EQ(notices, afterFailure); // the same text again is no news

    fs::remove(file);
    f.session->settingChanged(SettingControl::padding, 0.12);
    ASSERT_TRUE(runLoopUntil([&] { return f.session->labels().project.empty(); }));
    EXPECT_EQ(ProjectSettings::load(f.recording).padding, 0.12);
    EXPECT_TRUE(f.session->saveNow());
}

// An unreadable project.json would be overwritten with the defaults by the first save: it is
// set aside (under a free name) when the session opens, and the session says so.
TEST(EditSessionSave, AnUnreadableProjectFileIsKeptBesideTheNewOne) {
    StudioFixture f;
    const fs::path file = ProjectSettings::fileURL(f.recording);
    std::ofstream(f.recording / "project-unlesbar.json") << "an earlier one";
    std::ofstream(file) << "{\"zoomScale\": 1.2, "; // cut off
    f.composition = std::make_shared<Composition>(f.recording, 640, 360);
    f.open();
    EXPECT_EQ(f.settings(), ProjectSettings());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readText(f.recording / "project-unlesbar-2.json"), "{\"zoomScale\": 1.2, ");
    EXPECT_EQ(readText(f.recording / "project-unlesbar.json"), "an earlier one");
    EXPECT_EQ(f.session->labels().project,
              "project.json war nicht lesbar und liegt jetzt als project-unlesbar-2.json im "
              "Aufnahmeordner; der Editor beginnt mit den Grundeinstellungen.");

    // Saving writes a new project.json; the notice stays, and a readable file is left alone.
    EXPECT_TRUE(f.session->saveNow());
    EXPECT_EQ(ProjectSettings::load(f.recording), ProjectSettings());
    EXPECT_FALSE(f.session->labels().project.empty());
    f.open();
    EXPECT_EQ(f.session->labels().project, "");
    EXPECT_TRUE(fs::exists(file));
}

} // namespace
} // namespace spulwerk::test
