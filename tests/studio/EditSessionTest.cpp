// The edit session driven as the editor window drives it, on real demo recordings: undo and
// redo of every kind of edit, coalescing, the cut rules, the label texts, the zoom row and the
// conversion of drawn rectangles into masks.
#include "studio/StudioTestFolder.h"

#include "base/NumberFormat.h"
#include "recording/PointerTrack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace spulwerk::test {
namespace {

using Edit = std::function<void(EditSession&)>;

struct NamedEdit {
    const char* name;
    Edit edit;
};

// Settings with something in every list, so that each edit below changes them.
ProjectSettings busySettings() {
    ProjectSettings s;
    s.cuts = {{2, 3}};
    s.masks = {{0.1, 0.1, 0.2, 0.2}};
    s.zooms = std::vector<ZoomSpec>{{1, 3, 1.8, {{1.7, 0.3, 0.3}}}, {6, 8.5, 2, {{6.7, 0.6, 0.6}}}};
    return s;
}

TEST(EditSessionUndo, EveryEditIsOneStepThatUndoAndRedoRestoreExactly) {
    const std::vector<NamedEdit> edits = {
        {"trim start",
         [](EditSession& e) {
             e.setTrimStart(1.234);
         }},
        {"trim end",
         [](EditSession& e) {
             e.setTrimEnd(9.5);
         }},
        {"reset trim",
         [](EditSession& e) {
             e.resetTrim();
         }},
        {"add cut",
         [](EditSession& e) {
             e.markCutStart(4);
             e.addCut(5);
         }},
        {"remove last cut",
         [](EditSession& e) {
             e.removeLastCut();
         }},
        {"padding slider",
         [](EditSession& e) {
             e.settingChanged(SettingControl::padding, 0.1);
         }},
        {"colour",
         [](EditSession& e) {
             e.colourChanged(DeviceRgb{1, 0.5, 0});
         }},
        {"tempo",
         [](EditSession& e) {
             e.settingChanged(SettingControl::tempo, 2);
         }},
        {"export format",
         [](EditSession& e) {
             e.settingChanged(SettingControl::exportFormat, 1);
         }},
        {"delete zoom",
         [](EditSession& e) {
             e.deleteSelectedZoom();
         }},
        {"add zoom",
         [](EditSession& e) {
             e.addZoomAtPlayhead(4);
         }},
        {"automatic zooms",
         [](EditSession& e) {
             e.resetZoomsToAuto();
         }},
        {"draw mask",
         [](EditSession& e) {
             e.setMaskDrawing(true);
             e.finishMask({200, 100, 100, 100}, {0, 0, 640, 360}, 5);
         }},
        {"remove last mask",
         [](EditSession& e) {
             e.removeLastMask();
         }},
        {"remove all masks",
         [](EditSession& e) {
             e.removeAllMasks();
         }},
    };
    StudioFixture f(studioDemo(), busySettings());
    for (const NamedEdit& named : edits) {
        SCOPED_TRACE(named.name);
        // Far apart, so that no edit extends the one before.
        f.now += 5;
        const ProjectSettings before = f.settings();
        const size_t depth = f.session->undoStack().size();
        named.edit(f.edit());
        const ProjectSettings after = f.settings();
        ASSERT_NE(before, after);
        EXPECT_EQ(f.session->undoStack().size(), depth + 1);
        EXPECT_TRUE(f.session->redoStack().empty());

        f.session->undo();
        EXPECT_EQ(f.settings(), before);
        expectShowsLikeFresh(f);
        f.session->redo();
        EXPECT_EQ(f.settings(), after);
        expectShowsLikeFresh(f);
    }
    EXPECT_EQ(f.alerts, 0);
}

TEST(EditSessionUndo, ASliderDragIsOneStepAndAPauseOfASecondStartsTheNext) {
    StudioFixture f;
    const double original = f.settings().padding;
    for (int i = 1; i <= 30; ++i) {
        f.session->settingChanged(SettingControl::padding, 0.002 * i);
        f.now += 0.1;
    }
    EXPECT_EQ(f.session->undoStack().size(), 1u);
    EXPECT_DOUBLE_EQ(f.settings().padding, 0.06);

    f.now += 0.9; // a full second after the last report
    f.session->settingChanged(SettingControl::padding, 0.1);
    f.now += 0.5;
    f.session->settingChanged(SettingControl::padding, 0.12);
    EXPECT_EQ(f.session->undoStack().size(), 2u);

    f.session->undo();
    EXPECT_DOUBLE_EQ(f.settings().padding, 0.06);
    expectShowsLikeFresh(f);
    f.session->undo();
    EXPECT_DOUBLE_EQ(f.settings().padding, original);
    expectShowsLikeFresh(f);
    EXPECT_DOUBLE_EQ(f.session->controls().padding, original);
}

TEST(EditSessionUndo, AReportRightAfterAnotherEditOrAnUndoStartsItsOwnStep) {
    StudioFixture f;
    f.session->settingChanged(SettingControl::padding, 0.02);
    f.now += 0.1;
    f.session->setTrimStart(2);
    f.now += 0.1;
    f.session->settingChanged(SettingControl::padding, 0.03);
    EXPECT_EQ(f.session->undoStack().size(), 3u);

    f.session->undo();
    const ProjectSettings undone = f.settings();
    f.now += 0.1;
    f.session->settingChanged(SettingControl::padding, 0.05);
    EXPECT_EQ(f.session->undoStack().size(), 3u);
    EXPECT_TRUE(f.session->redoStack().empty());
    f.session->undo();
    EXPECT_EQ(f.settings(), undone);
}

TEST(EditSessionUndo, KeepsTheLatestFiftyStepsAndBeepsWhenEitherStackIsEmpty) {
    StudioFixture f;
    const ProjectSettings opening = f.settings();
    f.session->undo();
    f.session->redo();
    EXPECT_EQ(f.alerts, 2);
    EXPECT_EQ(f.settings(), opening);

    for (int i = 1; i <= 51; ++i)
        f.session->setTrimStart(i * 0.1);
    EXPECT_EQ(f.session->undoStack().size(), 50u);
    while (!f.session->undoStack().empty())
        f.session->undo();
    // The state before the first edit is gone; the oldest reachable one is after it.
    EXPECT_DOUBLE_EQ(f.settings().trimStart, 0.1);
    EXPECT_EQ(f.alerts, 2);
    f.session->undo();
    EXPECT_EQ(f.alerts, 3);
    EXPECT_EQ(f.session->redoStack().size(), 50u);

    // A new edit after undoing empties the redo stack.
    f.session->setTrimEnd(8);
    EXPECT_TRUE(f.session->redoStack().empty());
    const ProjectSettings edited = f.settings();
    f.session->redo();
    EXPECT_EQ(f.alerts, 4);
    EXPECT_EQ(f.settings(), edited);
}

TEST(EditSessionUndo, UndoDropsAMarkedCutStartAndRefreshesThePreview) {
    StudioFixture f;
    f.session->setTrimStart(1);
    f.session->markCutStart(3);
    f.port = RecordingPort{};
    f.port.playing = true;
    f.session->undo();
    EXPECT_FALSE(f.session->pendingCutStart());
    EXPECT_EQ(f.session->labels().cut, "Keine Schnitte");
    // While playing only the audio mix is replaced; paused, the picture too.
    EXPECT_EQ(f.port.audioMixes, 1);
    EXPECT_EQ(f.port.videoCompositions, 0);
    f.port.playing = false;
    f.session->redo();
    EXPECT_EQ(f.port.audioMixes, 2);
    EXPECT_EQ(f.port.videoCompositions, 1);
}

struct CutCase {
    const char* name;
    int fps;
    double from, to;
    bool accepted;
};

TEST(EditSessionCuts, AcceptsACutOnlyWhenItsEndLiesMoreThanAHundredthAfterItsStart) {
    const std::vector<CutCase> cases = {
        {"same frame", 60, 1.0, 1.004, false},
        {"earlier frame", 60, 1.0, 0.5, false},
        {"one frame at 60 fps", 60, 1.0, 1.0 + 1.0 / 60, true},
        {"one frame at 120 fps", 120, 1.0, 1.0 + 1.0 / 120, false},
        {"two frames at 120 fps", 120, 1.0, 1.0 + 2.0 / 120, true},
    };
    for (const int fps : {60, 120}) {
        StudioFixture f(studioDemo(2, fps));
        for (const CutCase& c : cases) {
            if (c.fps != fps)
                continue;
            SCOPED_TRACE(c.name);
            f.session->markCutStart(c.from);
            const size_t depth = f.session->undoStack().size();
            const std::vector<CutRange> cuts = f.settings().cuts;
            f.session->addCut(c.to);
            if (c.accepted) {
                ASSERT_EQ(f.settings().cuts.size(), cuts.size() + 1);
                EXPECT_DOUBLE_EQ(f.settings().cuts.back().end, f.session->frameAligned(c.to));
                EXPECT_FALSE(f.session->pendingCutStart());
                EXPECT_EQ(f.session->undoStack().size(), depth + 1);
            } else {
                EXPECT_EQ(f.settings().cuts, cuts);
                EXPECT_EQ(f.session->labels().cut,
                          "Das Schnittende muss hinter dem Anfang liegen.");
                EXPECT_EQ(f.session->pendingCutStart(), 1.0);
                EXPECT_EQ(f.session->undoStack().size(), depth);
                f.session->removeLastCut(); // leave no marked start for the next case
            }
        }
    }
}

TEST(EditSessionCuts, StoresCutsSortedAndShowsTheThreePartsOfTheLabel) {
    StudioFixture f;
    EXPECT_EQ(f.session->labels().cut, "Keine Schnitte");
    f.session->addCut(3);
    EXPECT_EQ(f.session->labels().cut, "Zuerst „Schnitt von hier\" drücken.");
    EXPECT_TRUE(f.session->undoStack().empty());

    f.session->markCutStart(5.001);
    EXPECT_EQ(f.session->labels().cut, "Anfang bei 5.00 s gesetzt - jetzt Ende wählen");
    f.session->addCut(6.5);
    f.session->markCutStart(2);
    f.session->addCut(3.25);
    const std::vector<CutRange> sorted = {{2, 3.25}, {5, 6.5}};
    EXPECT_EQ(f.settings().cuts, sorted);
    EXPECT_EQ(f.session->labels().cut, "Geschnitten: 2.00–3.25, 5.00–6.50 s");
    f.session->markCutStart(7);
    EXPECT_EQ(
        f.session->labels().cut,
        "Anfang bei 7.00 s gesetzt - jetzt Ende wählen · Geschnitten: 2.00–3.25, 5.00–6.50 s");

    // The last in stored order goes; with none left, nothing happens and no step is recorded.
    f.session->removeLastCut();
    EXPECT_EQ(f.settings().cuts, std::vector<CutRange>({{2, 3.25}}));
    EXPECT_FALSE(f.session->pendingCutStart());
    f.session->removeLastCut();
    const size_t depth = f.session->undoStack().size();
    f.session->removeLastCut();
    EXPECT_EQ(f.session->undoStack().size(), depth);
}

TEST(EditSessionLabels, TrimLabelShowsTheFrameAlignedRange) {
    StudioFixture f;
    EXPECT_EQ(f.session->labels().trim, "Bereich: 0.000 – 12.000 s (Bild 0 – 720)");
    f.session->setTrimStart(1.009); // frame 60.54 → 61
    f.session->setTrimEnd(10.5);
    EXPECT_EQ(f.session->labels().trim, "Bereich: 1.017 – 10.500 s (Bild 61 – 630)");
    f.session->resetTrim();
    EXPECT_EQ(f.settings().trimEnd, 0);
    EXPECT_EQ(f.session->labels().trim, "Bereich: 0.000 – 12.000 s (Bild 0 – 720)");
}

struct ValueLabelCase {
    SettingControl control;
    double value;
    std::string EditLabels::*label;
    const char* text;
};

TEST(EditSessionLabels, CropVolumeAndZoomValues) {
    const std::vector<ValueLabelCase> cases = {
        {SettingControl::cropTop, 0, &EditLabels::cropTop, "aus"},
        {SettingControl::cropTop, 0.0004, &EditLabels::cropTop, "aus"},
        {SettingControl::cropBottom, 0.125, &EditLabels::cropBottom, "12.5 %"},
        {SettingControl::cropLeft, 0.4, &EditLabels::cropLeft, "40.0 %"},
        {SettingControl::cropRight, 0.0005, &EditLabels::cropRight, "0.1 %"},
        {SettingControl::systemVolume, 0, &EditLabels::systemVolume, "0 % (stumm)"},
        {SettingControl::systemVolume, 0.004, &EditLabels::systemVolume, "0 % (stumm)"},
        {SettingControl::micVolume, 1, &EditLabels::micVolume, "100 %"},
        {SettingControl::micVolume, 2, &EditLabels::micVolume, "200 %"},
        {SettingControl::micVolume, 0.555, &EditLabels::micVolume, "56 %"},
        {SettingControl::zoom, 1.6, &EditLabels::zoomPercent, "30 %"},
        {SettingControl::zoom, 3, &EditLabels::zoomPercent, "100 %"},
        {SettingControl::zoom, 1, &EditLabels::zoomPercent, "0 %"},
    };
    StudioFixture f;
    for (const ValueLabelCase& c : cases) {
        SCOPED_TRACE(c.text);
        f.session->settingChanged(c.control, c.value);
        EXPECT_EQ(f.session->labels().*c.label, c.text);
    }
}

// A project.json written by hand or by another program may hold values no control offers;
// every label then reads as the control shows the value, never as an overflowed integer, "inf"
// or hundreds of digits.
TEST(EditSessionLabels, OutOfRangeValuesReadAsTheControlsShowThem) {
    StudioFixture f(studioDemo(12));
    const std::string text = R"({"zoomScale": 1e300, "systemVolume": -1e300, "micVolume": 1e300,
        "cropTop": 1e300, "cropBottom": -5, "cropLeft": 0.9, "trimStart": 1e300,
        "cuts": [{"start": 1e300, "end": 1e301}, {"start": -1e300, "end": 2}],
        "zooms": [{"start": 1e300, "end": 1e301, "scale": 2, "focus": []}]})";
    std::ofstream(ProjectSettings::fileURL(f.recording)) << text;
    f.composition = std::make_shared<Composition>(f.recording, 640, 360);
    f.open();
    const EditLabels& l = f.session->labels();
    EXPECT_EQ(l.zoomPercent, "100 %");
    EXPECT_EQ(l.systemVolume, "0 % (stumm)");
    EXPECT_EQ(l.micVolume, "200 %");
    EXPECT_EQ(l.cropTop, "40.0 %");
    EXPECT_EQ(l.cropBottom, "aus");
    EXPECT_EQ(l.cropLeft, "40.0 %");
    // Times beyond the recording read as its end, before it as 0.
    EXPECT_EQ(l.cut, "Geschnitten: 12.00\u201312.00, 0.00\u20132.00 s") << l.cut;
    EXPECT_LT(l.trim.size(), 60u) << l.trim;
    for (const std::string& title : f.session->zoomList().titles)
        EXPECT_LT(title.size(), 40u) << title;
}

TEST(EditSessionLabels, APreviewProblemNamesAMissingSourceMovie) {
    StudioFixture f(studioDemo(2));
    const Error composerError{"Vorschaubild konnte nicht gebaut werden."};
    EXPECT_EQ(f.session->previewProblem(composerError),
              "Die Vorschau lässt sich nicht zeigen: Vorschaubild konnte nicht gebaut werden.");
    std::filesystem::remove(f.recording / "source.mov");
    EXPECT_EQ(f.session->previewProblem(composerError),
              "Die Vorschau lässt sich nicht zeigen: source.mov fehlt im Aufnahmeordner");
}

TEST(EditSessionSettings, ControlsFillTheirFieldsAndWebcamFieldsNeedAWebcam) {
    StudioFixture f;
    ASSERT_FALSE(f.composition->hasWebcam());
    SettingControls c = f.session->controls();
    c.tempo = -1;
    c.exportResolution = 2;
    c.exportFormat = 1;
    c.webcamEnabled = false;
    c.webcamSize = 0.4;
    c.webcamCorner = 3;
    c.colour.reset(); // a colour the device space cannot hold leaves the background alone
    f.session->settingChanged(c);
    EXPECT_EQ(f.settings().tempo, Tempo::schnell);
    EXPECT_EQ(f.settings().exportHeight, 2160);
    EXPECT_EQ(f.settings().exportFormat, ExportFormat::mov);
    const ProjectSettings defaults;
    EXPECT_EQ(f.settings().webcamEnabled, defaults.webcamEnabled);
    EXPECT_EQ(f.settings().webcamSize, defaults.webcamSize);
    EXPECT_EQ(f.settings().webcamCorner, defaults.webcamCorner);
    EXPECT_EQ(f.settings().backgroundRed, defaults.backgroundRed);

    StudioFixture withWebcam([] {
        DemoOptions options = studioDemo(2);
        options.webcam = true;
        return options;
    }());
    ASSERT_TRUE(withWebcam.composition->hasWebcam());
    withWebcam.session->settingChanged(c);
    EXPECT_FALSE(withWebcam.settings().webcamEnabled);
    EXPECT_EQ(withWebcam.settings().webcamSize, 0.4);
    EXPECT_EQ(withWebcam.settings().webcamCorner, 3);
}

TEST(EditSessionSettings, TheZoomSliderAlsoScalesTheSelectedStoredZoom) {
    StudioFixture f(studioDemo(), busySettings());
    f.session->zoomSelectionChanged(1);
    EXPECT_EQ(f.session->controls().zoom, 2);
    EXPECT_EQ(f.session->labels().zoomPercent, "50 %");
    f.session->settingChanged(SettingControl::zoom, 2.5);
    EXPECT_EQ(f.settings().zoomScale, 2.5);
    EXPECT_EQ(f.settings().zooms->at(1).scale, 2.5);
    EXPECT_EQ(f.settings().zooms->at(0).scale, 1.8);
}

// --- Zoom row ---

// Keeps only the first click of the demo's pointer track: one automatic zoom.
void keepOneClick(StudioFixture& f) {
    PointerTrack track = PointerTrack::load(f.recording);
    std::vector<PointerSample> events;
    int clicks = 0;
    for (const PointerSample& e : track.events) {
        if (e.kind == PointerKind::down)
            ++clicks;
        const bool click = e.kind != PointerKind::move;
        if (!click || clicks == 1)
            events.push_back(e);
        if (e.kind == PointerKind::up && clicks == 1)
            clicks = 2;
    }
    track.events = events;
    track.save(f.recording);
    f.composition = std::make_shared<Composition>(f.recording, 640, 360);
    f.open();
}

TEST(EditSessionZooms, DeletingTheOnlyAutomaticZoomStoresAnEmptyList) {
    StudioFixture f;
    keepOneClick(f);
    ASSERT_EQ(f.composition->zoomSpecs().size(), 1u);
    EXPECT_EQ(f.session->labels().zoomMode, "Automatik");
    const ZoomSpec& zoom = f.composition->zoomSpecs()[0];
    EXPECT_EQ(f.session->zoomList().titles,
              std::vector<std::string>({"Zoom 1: " + fixedDecimal(zoom.start, 1) + " – " +
                                        fixedDecimal(zoom.end, 1) + " s"}));
    f.session->deleteSelectedZoom();
    EXPECT_EQ(f.settings().zooms, std::vector<ZoomSpec>{});
    EXPECT_EQ(f.session->zoomList().titles, std::vector<std::string>{"keine"});
    EXPECT_EQ(f.session->labels().zoomMode, "von Hand bearbeitet");

    // With nothing selectable, showing and deleting do nothing.
    const size_t depth = f.session->undoStack().size();
    const size_t moves = f.port.moves.size();
    f.session->deleteSelectedZoom();
    f.session->jumpToSelectedZoom();
    EXPECT_EQ(f.session->undoStack().size(), depth);
    EXPECT_EQ(f.port.moves.size(), moves);

    f.session->resetZoomsToAuto();
    EXPECT_FALSE(f.settings().zooms);
    EXPECT_EQ(f.composition->zoomSpecs().size(), 1u);
    f.session->undo();
    EXPECT_EQ(f.settings().zooms, std::vector<ZoomSpec>{});
    expectShowsLikeFresh(f);
}

TEST(EditSessionZooms, AddingAtTenSecondsWithTheSliderAtOnePointTwo) {
    struct Case {
        const char* name;
        bool pointer;
    };
    for (const Case c : {Case{"with cursor", true}, Case{"without cursor", false}}) {
        SCOPED_TRACE(c.name);
        ProjectSettings s;
        s.zoomScale = 1.2;
        s.zooms = std::vector<ZoomSpec>{{2, 4, 1.5, {{2.7, 0.5, 0.5}}}};
        StudioFixture f(studioDemo(), s);
        if (!c.pointer) {
            PointerTrack empty = PointerTrack::load(f.recording);
            empty.events.clear();
            empty.save(f.recording);
            f.composition = std::make_shared<Composition>(f.recording, 640, 360);
            f.open();
        }
        const std::optional<Point> cursor = f.composition->cursorNormalized(11.0);
        ASSERT_EQ(cursor.has_value(), c.pointer);
        const Point focus = cursor.value_or(Point{0.5, 0.5});

        f.session->addZoomAtPlayhead(10.004);
        const ZoomSpec added{10, 12.5, 1.4, {{10.7, focus.x, focus.y}}};
        ASSERT_EQ(f.settings().zooms->size(), 2u);
        EXPECT_EQ(f.settings().zooms->at(1), added);
        EXPECT_EQ(f.settings().zoomScale, 1.2);
        EXPECT_EQ(f.session->controls().zoom, 1.4);
        EXPECT_EQ(f.session->labels().zoomPercent, "20 %");
        EXPECT_EQ(f.session->zoomList().selected, 1);
        EXPECT_EQ(f.session->zoomList().titles.at(1), "Zoom 2: 10.0 – 12.5 s");
        ASSERT_FALSE(f.port.moves.empty());
        EXPECT_DOUBLE_EQ(f.port.moves.back(), 11.0);
    }
}

TEST(EditSessionZooms, SelectionJumpsIntoTheZoomAndSurvivesUnchangedTitles) {
    ProjectSettings s;
    s.zooms = std::vector<ZoomSpec>{{1, 3, 1.8, {}}, {6, 6.5, 2.2, {}}, {8, 11, 1.5, {}}};
    StudioFixture f(studioDemo(), s);
    EXPECT_EQ(f.session->zoomList().selected, 0);
    f.session->zoomSelectionChanged(0);
    EXPECT_DOUBLE_EQ(f.port.moves.back(), 2.0);
    f.session->zoomSelectionChanged(1); // shorter than a second: its end
    EXPECT_DOUBLE_EQ(f.port.moves.back(), 6.5);
    EXPECT_EQ(f.session->controls().zoom, 2.2);

    f.session->settingChanged(SettingControl::padding, 0.02);
    EXPECT_EQ(f.session->zoomList().selected, 1);
    // Titles that change keep the index while it is valid, else select the first.
    f.session->zoomSelectionChanged(2);
    f.session->deleteSelectedZoom();
    EXPECT_EQ(f.session->zoomList().titles.size(), 2u);
    EXPECT_EQ(f.session->zoomList().selected, 0);
}

// --- Masks ---

const Rect picture{100, 50, 640, 360}; // where the view shows the 640 × 360 canvas

struct MaskCase {
    const char* name;
    Rect drawn;
    std::optional<MaskRect> mask; // none: rejected or ignored
    EditSession::MaskFinish finish;
};

void expectMaskNear(const MaskRect& got, const MaskRect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
}

TEST(EditSessionMasks, DrawnRectanglesBecomeSourceFractions) {
    using Finish = EditSession::MaskFinish;
    const std::vector<MaskCase> cases = {
        {"whole picture and beyond", {90, 40, 700, 400}, MaskRect{0, 0, 1, 1}, Finish::added},
        {"top left quarter", {100, 50, 320, 180}, MaskRect{0, 0, 0.5, 0.5}, Finish::added},
        {"dragged up and left", {420, 230, -320, -180}, MaskRect{0, 0, 0.5, 0.5}, Finish::added},
        {"bottom right eighth",
         {580, 320, 160, 90},
         MaskRect{0.75, 0.75, 0.25, 0.25},
         Finish::added},
        {"in the bar beside the picture", {10, 60, 80, 100}, std::nullopt, Finish::ignored},
        {"a sliver over the picture", {98, 60, 5, 100}, std::nullopt, Finish::ignored},
    };
    StudioFixture f(studioDemo(), plainSettings());
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        f.session->setMaskDrawing(true);
        const size_t depth = f.session->undoStack().size();
        const size_t count = f.settings().masks.size();
        EXPECT_EQ(f.session->finishMask(c.drawn, picture, 5), c.finish);
        if (c.mask) {
            ASSERT_EQ(f.settings().masks.size(), count + 1);
            expectMaskNear(f.settings().masks.back(), *c.mask);
            EXPECT_EQ(f.session->undoStack().size(), depth + 1);
            EXPECT_FALSE(f.session->maskDrawing());
        } else {
            EXPECT_EQ(f.settings().masks.size(), count);
            EXPECT_EQ(f.session->undoStack().size(), depth);
            EXPECT_TRUE(f.session->maskDrawing());
            EXPECT_EQ(f.session->labels().mask,
                      "Rechteck in der Vorschau aufziehen (Esc bricht ab)");
        }
    }
    f.session->setMaskDrawing(false);
    EXPECT_EQ(f.session->labels().mask, "4 Bereiche, gelten fürs ganze Video");
}

TEST(EditSessionMasks, AtZoomTwoTheSameRectangleCoversHalfTheSize) {
    const Rect centre{100 + 240, 50 + 135, 160, 90}; // the middle quarter of the view
    ProjectSettings zoomed = plainSettings();
    zoomed.zooms = std::vector<ZoomSpec>{{0, 12, 2, {{0, 0.5, 0.5}}}};
    StudioFixture f(studioDemo(), plainSettings());
    ASSERT_EQ(f.session->finishMask(centre, picture, 6), EditSession::MaskFinish::added);
    const MaskRect atOne = f.settings().masks.back();
    expectMaskNear(atOne, {0.375, 0.375, 0.25, 0.25});

    StudioFixture g(studioDemo(), zoomed);
    ASSERT_EQ(g.session->finishMask(centre, picture, 6), EditSession::MaskFinish::added);
    const MaskRect atTwo = g.settings().masks.back();
    EXPECT_NEAR(atTwo.width, atOne.width / 2, 1e-6);
    EXPECT_NEAR(atTwo.height, atOne.height / 2, 1e-6);
    EXPECT_NEAR(atTwo.x + atTwo.width / 2, 0.5, 1e-6);
}

TEST(EditSessionMasks, ARectangleInThePaddingAddsNothingAndEndsDrawing) {
    ProjectSettings padded = plainSettings();
    padded.padding = 0.14;
    StudioFixture f(studioDemo(), padded);
    f.session->setMaskDrawing(true);
    const ProjectSettings before = f.settings();
    EXPECT_EQ(f.session->finishMask({104, 54, 12, 12}, picture, 5),
              EditSession::MaskFinish::rejected);
    EXPECT_EQ(f.settings(), before);
    EXPECT_TRUE(f.session->undoStack().empty());
    EXPECT_FALSE(f.session->maskDrawing());
    EXPECT_EQ(f.session->labels().mask, "Keine Bereiche");
}

TEST(EditSessionMasks, NoMaskBeyondWhatTheCompositionOpensWith) {
    ProjectSettings full = plainSettings();
    full.masks.assign(Composition::maxMasks, MaskRect{0.1, 0.1, 0.2, 0.2});
    StudioFixture f(studioDemo(2), full);
    f.session->setMaskDrawing(true);
    EXPECT_EQ(f.session->finishMask({200, 100, 100, 100}, picture, 1),
              EditSession::MaskFinish::rejected);
    EXPECT_EQ(f.settings().masks.size(), Composition::maxMasks);
    EXPECT_TRUE(f.session->undoStack().empty());
    f.session->saveNow();
    EXPECT_NO_THROW(Composition(f.recording, 640, 360));
}

TEST(EditSessionMasks, DrawingPausesRemovingTouchesOnlyThePictureAndUndoCountsBack) {
    StudioFixture f(studioDemo(), plainSettings());
    f.port.playing = true;
    f.session->setMaskDrawing(true);
    EXPECT_EQ(f.port.pauses, 1);
    // A new mask replaces the paused picture's video composition and never the audio mix.
    f.port = RecordingPort{};
    f.session->finishMask({100, 50, 100, 100}, picture, 1);
    EXPECT_EQ(f.port.videoCompositions, 1);
    EXPECT_EQ(f.port.audioMixes, 0);
    f.session->setMaskDrawing(true);
    // During playback the next composed frame shows it; nothing is replaced.
    f.port.playing = true;
    f.session->finishMask({300, 200, 100, 100}, picture, 1);
    EXPECT_EQ(f.port.videoCompositions, 1);
    EXPECT_EQ(f.port.audioMixes, 0);
    f.port.playing = false;
    EXPECT_EQ(f.session->labels().mask, "2 Bereiche, gelten fürs ganze Video");
    f.session->undo();
    EXPECT_EQ(f.session->labels().mask, "1 Bereich, gilt fürs ganze Video");
    f.session->redo();

    f.port = RecordingPort{};
    f.session->removeLastMask();
    EXPECT_EQ(f.settings().masks.size(), 1u);
    EXPECT_EQ(f.port.audioMixes, 0);
    EXPECT_EQ(f.port.videoCompositions, 1);
    f.session->removeAllMasks();
    EXPECT_EQ(f.session->labels().mask, "Keine Bereiche");
    const size_t depth = f.session->undoStack().size();
    f.session->removeLastMask();
    f.session->removeAllMasks();
    EXPECT_EQ(f.session->undoStack().size(), depth);
}

} // namespace
} // namespace spulwerk::test
