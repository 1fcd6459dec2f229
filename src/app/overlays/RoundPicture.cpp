// The webcam circle of the recording panel.
//
// Each picture is turned into the finished circle at once (cut, mirrored, scaled with a 2 × 2
// average, its edge faded by a coverage mask) in a kept image, so that painting is a plain
// copy. Thirty pictures a second then cost next to nothing; scaling and clipping through
// QPainter, which spreads its work over a thread pool, cost several percent of a core.
#include "app/overlays/RoundPicture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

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

void RoundPicture::prepareCircle(QSize pixels) {
    if (coverage_.size() == size_t(pixels.width() * pixels.height()))
        return;
    // Four by four samples per pixel give the edge's coverage.
    coverage_.assign(size_t(pixels.width() * pixels.height()), 0);
    double radius = pixels.width() / 2.0, cx = pixels.width() / 2.0, cy = pixels.height() / 2.0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
                    inside += dx * dx + dy * dy <= radius * radius;
                }
            coverage_[size_t(y * pixels.width() + x)] = uint8_t(inside * 255 / 16);
        }
}

void RoundPicture::setFrame(const QImage& frame) {
    double ratio = devicePixelRatioF();
    QSize pixels = size() * ratio;
    QRectF middle = aspectFillSource(frame.size(), pixels);
    if (middle.isEmpty() || pixels.isEmpty()) {
        picture_ = QImage();
        update();
        return;
    }
    QImage source = frame;
    if (source.format() != QImage::Format_RGB32 &&
        source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    prepareCircle(pixels);
    if (picture_.size() != pixels)
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(ratio);

    const double step = middle.width() / pixels.width();
    auto sourceRow = [&](double y) {
        int row = std::clamp(int(y), 0, source.height() - 1);
        return reinterpret_cast<const QRgb*>(source.constScanLine(row));
    };
    auto column = [&](double x) {
        return std::clamp(int(x), 0, source.width() - 1);
    };
    for (int y = 0; y < pixels.height(); ++y) {
        double top = middle.y() + y * step;
        const QRgb* rows[2] = {sourceRow(top + step * 0.25), sourceRow(top + step * 0.75)};
        auto* out = reinterpret_cast<QRgb*>(picture_.scanLine(y));
        const uint8_t* cover = coverage_.data() + size_t(y * pixels.width());
        for (int x = 0; x < pixels.width(); ++x) {
            // Mirrored: the output's left takes the picture's right.
            double left = middle.x() + (pixels.width() - 1 - x) * step;
            int columns[2] = {column(left + step * 0.25), column(left + step * 0.75)};
            int r = 0, g = 0, b = 0;
            for (const QRgb* row : rows)
                for (int c : columns) {
                    r += qRed(row[c]);
                    g += qGreen(row[c]);
                    b += qBlue(row[c]);
                }
            int a = cover[x];
            out[x] = qRgba(r / 4 * a / 255, g / 4 * a / 255, b / 4 * a / 255, a);
        }
    }
    update();
}

void RoundPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawEllipse(QRectF(rect()));
        return;
    }
    painter.drawImage(QPointF(0, 0), picture_);
}

} // namespace spulwerk
