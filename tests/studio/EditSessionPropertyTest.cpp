// Random edit sequences as a user might click them, undo and redo mixed in, each checked
// against a history kept apart from the session: every undo and redo lands on the state it
// was recorded from, the labels match a fresh session on that state, project.json reads back
// as the session's settings, and undoing everything returns to the opening settings.
#include "studio/StudioTestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace spulwerk::test {
namespace {

class RandomEditor {
public:
    RandomEditor(EditSession& session, uint32_t seed) : session_(session), random_(seed) {}

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    int index(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    // One user action other than undo and redo.
    void edit() {
        EditSession& e = session_;
        const double t = uniform(-0.5, 12.5);
        switch (index(15)) {
        case 0:
            e.setTrimStart(t);
            break;
        case 1:
            e.setTrimEnd(t);
            break;
        case 2:
            e.resetTrim();
            break;
        case 3:
            e.markCutStart(t);
            break;
        case 4:
            e.addCut(t);
            break;
        case 5:
            e.removeLastCut();
            break;
        case 6: {
            constexpr SettingControl sliders[] = {
                SettingControl::zoom,       SettingControl::smoothing,
                SettingControl::padding,    SettingControl::cornerRadius,
                SettingControl::cropTop,    SettingControl::cropRight,
                SettingControl::micVolume,  SettingControl::systemVolume,
                SettingControl::cursorScale};
            e.settingChanged(sliders[index(9)], uniform(0, 2));
            break;
        }
        case 7:
            e.settingChanged(SettingControl::tempo, index(3));
            break;
        case 8:
            e.colourChanged(DeviceRgb{uniform(0, 1), uniform(0, 1), uniform(0, 1)});
            break;
        case 9:
            e.zoomSelectionChanged(index(4) - 1);
            break;
        case 10:
            e.deleteSelectedZoom();
            break;
        case 11:
            e.addZoomAtPlayhead(t);
            break;
        case 12:
            e.resetZoomsToAuto();
            break;
        case 13: {
            e.setMaskDrawing(true);
            const Rect drawn{uniform(-50, 700), uniform(-50, 400), uniform(-300, 300),
                             uniform(-300, 300)};
            if (e.finishMask(drawn, {0, 0, 640, 360}, t) == EditSession::MaskFinish::ignored)
                e.setMaskDrawing(false);
            break;
        }
        case 14:
            if (index(2) == 0)
                e.removeLastMask();
            else
                e.removeAllMasks();
            break;
        }
    }

private:
    EditSession& session_;
    std::mt19937 random_;
};

TEST(EditSessionProperty, RandomSequencesUndoRedoAndSaveConsistently) {
    StudioFixture f(studioDemo(), std::nullopt, 320, 180);
    const ProjectSettings opening = f.settings();
    constexpr int sequences = 200;
    // Below the undo limit, so that every recorded step stays reachable.
    constexpr int maxActions = 40;
    for (int sequence = 0; sequence < sequences; ++sequence) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        f.composition->setSettings(opening);
        // Without a player: the refreshes are tested apart, and each new audio mix of a
        // recording without sound opens source.mov again.
        f.open(false);
        RandomEditor editor(*f.session, static_cast<uint32_t>(sequence));
        std::vector<ProjectSettings> undo, redo; // the history as it must be
        const int actions = 1 + editor.index(maxActions);
        for (int action = 0; action < actions; ++action) {
            f.now += editor.index(4) == 0 ? 1.5 : 0.2;
            const ProjectSettings before = f.settings();
            const int alerts = f.alerts;
            const int kind = editor.index(6);
            if (kind == 0) {
                f.session->undo();
                if (undo.empty()) {
                    EXPECT_EQ(f.alerts, alerts + 1);
                } else {
                    EXPECT_EQ(f.settings(), undo.back());
                    undo.pop_back();
                    redo.push_back(before);
                    expectShowsLikeFresh(f);
                }
            } else if (kind == 1) {
                f.session->redo();
                if (redo.empty()) {
                    EXPECT_EQ(f.alerts, alerts + 1);
                } else {
                    EXPECT_EQ(f.settings(), redo.back());
                    redo.pop_back();
                    undo.push_back(before);
                    expectShowsLikeFresh(f);
                }
            } else {
                const size_t depth = f.session->undoStack().size();
                editor.edit();
                if (f.session->undoStack().size() == depth + 1) {
                    undo.push_back(before);
                    redo.clear();
                } else {
                    ASSERT_EQ(f.session->undoStack().size(), depth);
                }
            }
            ASSERT_EQ(f.session->undoStack(), undo);
            ASSERT_EQ(f.session->redoStack(), redo);
            if (HasFailure())
                return;
        }

        f.session->saveNow();
        const std::optional<ProjectSettings> saved = ProjectSettings::decode([&] {
            std::ifstream in(ProjectSettings::fileURL(f.recording));
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, f.settings());

        const bool restores = !f.session->undoStack().empty();
        while (!f.session->undoStack().empty())
            f.session->undo();
        EXPECT_EQ(f.settings(), opening);
        if (restores)
            expectShowsLikeFresh(f);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace spulwerk::test
