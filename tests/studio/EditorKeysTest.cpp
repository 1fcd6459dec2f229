// The editor's keyboard table.
#include "studio/EditorKeys.h"

#include <gtest/gtest.h>

namespace spulwerk::test {
namespace {

using Kind = EditorKeyAction::Kind;

TEST(EditorKeys, TheTableAtThirtyFramesPerSecond) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool maskDrawing;
        Kind kind;
        double step;
    };
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, false, Kind::togglePlayback, 0},
        {Qt::Key_Left, Qt::NoModifier, false, Kind::step, -1.0 / 30},
        {Qt::Key_Right, Qt::NoModifier, false, Kind::step, 1.0 / 30},
        {Qt::Key_Left, Qt::ShiftModifier, false, Kind::step, -1},
        {Qt::Key_Right, Qt::ShiftModifier, false, Kind::step, 1},
        {Qt::Key_Escape, Qt::NoModifier, true, Kind::stopMaskDrawing, 0},
        {Qt::Key_Escape, Qt::NoModifier, false, Kind::pass, 0},
        {Qt::Key_Z, Qt::ControlModifier, false, Kind::undo, 0},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, Kind::redo, 0},
        {Qt::Key_Z, Qt::NoModifier, false, Kind::pass, 0},
        {Qt::Key_Return, Qt::NoModifier, false, Kind::render, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, false, Kind::render, 0},
        {Qt::Key_Return, Qt::ControlModifier, false, Kind::pass, 0},
        // Delete and Backspace pass unless the timeline has something selected.
        {Qt::Key_Delete, Qt::NoModifier, false, Kind::pass, 0},
        {Qt::Key_Backspace, Qt::NoModifier, false, Kind::pass, 0},
    };
    for (const Case& c : cases) {
        EditorKeyAction action =
            editorKeyAction(c.key, c.modifiers, {.fps = 30, .maskDrawing = c.maskDrawing});
        EXPECT_EQ(action.kind, c.kind) << c.key;
        EXPECT_DOUBLE_EQ(action.step, c.step) << c.key;
        EXPECT_EQ(action.swallows(), c.kind != Kind::pass) << c.key;
    }
}

TEST(EditorKeys, DeleteAndBackspaceRemoveWhatTheTimelineHasSelected) {
    for (int key : {int(Qt::Key_Delete), int(Qt::Key_Backspace)}) {
        EXPECT_EQ(editorKeyAction(key, Qt::NoModifier, {.fps = 30, .timelineSelection = true}).kind,
                  Kind::deleteSelection);
        EXPECT_EQ(editorKeyAction(key, Qt::NoModifier,
                                  {.fps = 30, .textFieldHasFocus = true, .timelineSelection = true})
                      .kind,
                  Kind::pass);
    }
}

TEST(EditorKeys, EveryKeyPassesWhileATextFieldHasTheFocus) {
    for (int key : {int(Qt::Key_Space), int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Z),
                    int(Qt::Key_Escape), int(Qt::Key_Return)})
        EXPECT_EQ(editorKeyAction(key, Qt::ControlModifier,
                                  {.fps = 30, .textFieldHasFocus = true, .maskDrawing = true})
                      .kind,
                  Kind::pass)
            << key;
}

} // namespace
} // namespace spulwerk::test
