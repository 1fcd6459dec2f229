#include "editor/MaskDrawView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace spulwerk {

namespace {

Point pointOf(const QMouseEvent* event) {
    const QPointF p = event->position();
    return {p.x(), p.y()};
}

} // namespace

MaskDrawView::MaskDrawView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(false);
}

void MaskDrawView::setDrawing(bool drawing) {
    drawing_ = drawing;
    drag_.reset();
    setAttribute(Qt::WA_TransparentForMouseEvents, !drawing);
    if (drawing)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    update();
}

void MaskDrawView::mousePressEvent(QMouseEvent* event) {
    if (!drawing_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    drag_.press(pointOf(event));
    update();
}

void MaskDrawView::mouseMoveEvent(QMouseEvent* event) {
    if (drawing_ && drag_.move(pointOf(event)))
        update();
}

void MaskDrawView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    std::optional<Rect> drawn = drag_.release();
    update();
    // The handler may end drawing mode; nothing here runs after it.
    if (drawn && drawing_ && onFinish)
        onFinish(*drawn);
}

void MaskDrawView::paintEvent(QPaintEvent*) {
    if (!drawing_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.12f));
    const std::optional<Rect>& band = drag_.currentRect();
    if (!band)
        return;
    const QRectF r(band->x, band->y, band->width, band->height);
    QColor fill = accent();
    fill.setAlphaF(0.22f);
    painter.fillRect(r, fill);
    // 6 points on, 4 off at a line width of 2; Qt counts dashes in line widths. Flat caps keep
    // the dashes at their length.
    QPen pen(accent(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({3, 2});
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(1, 1, -1, -1));
}

} // namespace spulwerk
