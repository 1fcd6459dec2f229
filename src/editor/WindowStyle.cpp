#include "editor/WindowStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

namespace spulwerk::style {

QColor windowColour() {
    return QColor::fromRgbF(0.1f, 0.11f, 0.13f);
}

QColor secondaryText() {
    return {255, 255, 255, 140};
}

QColor tertiaryText() {
    return {255, 255, 255, 77};
}

QColor warningText() {
    return {255, 159, 10};
}

QColor buttonColour() {
    return {58, 60, 66};
}

// Check boxes fill their square with it: light enough to stand out from the window at three
// to one, so that an unchecked box is seen too.
QColor baseColour() {
    return {112, 116, 124};
}

QColor alternateBaseColour() {
    return {48, 50, 56};
}

QColor highlightColour() {
    return {10, 132, 255};
}

QColor exportTint() {
    return QColor::fromRgbF(1.0f, 0.42f, 0.1f);
}

QColor revealTint() {
    return highlightColour();
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, windowColour());
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, buttonColour());
    palette.setColor(QPalette::Base, baseColour());
    palette.setColor(QPalette::AlternateBase, alternateBaseColour());
    palette.setColor(QPalette::ToolTipBase, baseColour());
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Highlight, highlightColour());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, secondaryText());
    return palette;
}

QFont pixelFont(int size, QFont::Weight weight, bool fixedPitch) {
    QFont font =
        fixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QString cssColour(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

} // namespace spulwerk::style
