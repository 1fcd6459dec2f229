// The edit menu's clipboard commands, sent to the text control that has the keyboard focus.
#pragma once

class QWidget;

namespace spulwerk {

enum class EditAction { cut, copy, paste, selectAll };

// Harmless for a widget that is no text control, and for null.
void sendEditAction(QWidget* focus, EditAction action);

} // namespace spulwerk
