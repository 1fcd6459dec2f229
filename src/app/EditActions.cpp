#include "app/EditActions.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace spulwerk {

namespace {

template <typename Text> void apply(Text* text, EditAction action) {
    switch (action) {
    case EditAction::cut:
        text->cut();
        break;
    case EditAction::copy:
        text->copy();
        break;
    case EditAction::paste:
        text->paste();
        break;
    case EditAction::selectAll:
        text->selectAll();
        break;
    }
}

} // namespace

void sendEditAction(QWidget* focus, EditAction action) {
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        apply(line, action);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        apply(text, action);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        apply(plain, action);
    else if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->lineEdit())
        apply(combo->lineEdit(), action);
}

} // namespace spulwerk
