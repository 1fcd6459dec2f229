#include "studio/EditorKeys.h"

namespace spulwerk {

EditorKeyAction editorKeyAction(int key, Qt::KeyboardModifiers modifiers,
                                const EditorKeyContext& context) {
    using Kind = EditorKeyAction::Kind;
    if (context.textFieldHasFocus)
        return {};
    bool shift = modifiers.testFlag(Qt::ShiftModifier);
    double step = shift ? 1.0 : (context.fps > 0 ? 1.0 / context.fps : 0.0);
    switch (key) {
    case Qt::Key_Space:
        return {Kind::togglePlayback};
    case Qt::Key_Left:
        return {Kind::step, -step};
    case Qt::Key_Right:
        return {Kind::step, step};
    case Qt::Key_Escape:
        return context.maskDrawing ? EditorKeyAction{Kind::stopMaskDrawing} : EditorKeyAction{};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers & ~Qt::KeypadModifier)
            return {};
        return {Kind::render};
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return context.timelineSelection ? EditorKeyAction{Kind::deleteSelection}
                                         : EditorKeyAction{};
    case Qt::Key_Z:
        if (modifiers.testFlag(Qt::ControlModifier))
            return {shift ? Kind::redo : Kind::undo};
        return {};
    default:
        return {};
    }
}

} // namespace spulwerk
