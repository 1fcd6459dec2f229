// The editor's keyboard table: which key press does what, and which pass through to the
// focused control.
#pragma once

#include <Qt>

namespace spulwerk {

struct EditorKeyAction {
    enum class Kind {
        pass,
        togglePlayback,
        step,
        stopMaskDrawing,
        undo,
        redo,
        render,
        deleteSelection,
    };
    Kind kind = Kind::pass;
    double step = 0; // seconds, signed, for Kind::step

    bool swallows() const { return kind != Kind::pass; }
};

struct EditorKeyContext {
    double fps = 60;
    bool textFieldHasFocus = false; // a field being typed in gets every key
    bool maskDrawing = false;
    bool timelineSelection = false; // a cut or zoom is selected on the timeline
};

// key is a Qt::Key; Shift makes the arrows step a second instead of a frame; Ctrl+Z undoes
// and Ctrl+Shift+Z redoes; Return (or Enter) starts "Video rendern", the window's default
// button; Delete and Backspace remove what the timeline has selected.
EditorKeyAction editorKeyAction(int key, Qt::KeyboardModifiers modifiers,
                                const EditorKeyContext& context);

} // namespace spulwerk
