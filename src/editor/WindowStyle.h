// The look the program's dark windows share (the main window and the editor): their colours,
// the palette made of them, and the pixel-sized fonts their labels use. A colour changes here
// for every window at once.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

namespace spulwerk::style {

// The window background (0.1, 0.11, 0.13).
QColor windowColour();
// Text on the window: secondary (values, hints) and tertiary (headings) label colours.
QColor secondaryText();
QColor tertiaryText();
// Text that says something went wrong (a save that failed).
QColor warningText();
// Controls: button face, field base, selection.
QColor buttonColour();
QColor baseColour();
QColor alternateBaseColour();
QColor highlightColour();
// The export button's orange and the reveal button's blue.
QColor exportTint();
QColor revealTint();

// The dark palette of a window with every colour above in its role.
QPalette darkPalette();

// The desktop's font at a size in pixels (one point of the design, one pixel).
QFont pixelFont(int size, QFont::Weight weight = QFont::Normal, bool fixedPitch = false);
// "rgba(r,g,b,a)" for a style sheet.
QString cssColour(const QColor& colour);

// A label in a font and text colour.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

} // namespace spulwerk::style
