// Drawn by hand rather than through a style sheet, so that the fill is exactly the colour given
// (styles shade and outline their buttons).
#include "app/overlays/FlatButton.h"

#include <QPainter>

namespace spulwerk {

FlatButton::FlatButton(const QString& title, const QColor& fill, int cornerRadius, QWidget* parent)
    : QPushButton(title, parent), fill_(fill), cornerRadius_(cornerRadius) {
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    setFont(titleFont);
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = fill_;
    if (isDown())
        fill = fill.darker(120);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    // The design's titles fit its frames in a narrow system font; with a wider one the title
    // is made smaller rather than cut off.
    QFont title = font();
    while (title.pixelSize() > 9 && QFontMetrics(title).horizontalAdvance(text()) > width() - 8)
        title.setPixelSize(title.pixelSize() - 1);
    painter.setPen(Qt::white);
    painter.setFont(title);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace spulwerk
