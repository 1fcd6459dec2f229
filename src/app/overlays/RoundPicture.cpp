// The webcam circle of the recording panel.
#include "app/overlays/RoundPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace spulwerk {

QRectF aspectFillSource(QSizeF source, QSizeF target) {
    if (source.isEmpty() || target.isEmpty())
        return {};
    double scale = std::max(target.width() / source.width(), target.height() / source.height());
    QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(
        QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2),
        shown);
}

RoundPicture::RoundPicture(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundPicture::setFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

void RoundPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
    if (frame_.isNull()) {
        painter.fillPath(circle, QColor(0, 0, 0, 90));
        return;
    }
    // Mirrored: x runs from right to left.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
    painter.drawImage(QRectF(rect()), frame_, aspectFillSource(frame_.size(), size()));
}

} // namespace spulwerk
