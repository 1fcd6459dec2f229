#include "app/CameraPreviewView.h"

#include "app/OverlayAdapter.h"

#include <QPainter>
#include <QPainterPath>

namespace spulwerk {

CameraPreviewView::CameraPreviewView(QWidget* parent) : QWidget(parent) {
    setFixedSize(fixedSize);
    setVisible(false);
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, [this] { pull(); });
}

void CameraPreviewView::setPreview(std::shared_ptr<WebcamPreview> preview) {
    preview_ = std::move(preview);
    frame_ = QImage();
    if (preview_) {
        timer_.start();
        setVisible(true);
    } else {
        timer_.stop();
        setVisible(false);
    }
    update();
}

void CameraPreviewView::pull() {
    if (!preview_)
        return;
    if (std::optional<BgraImage> frame = preview_->latestFrame()) {
        frame_ = toQImage(*frame);
        update();
    }
}

QRectF CameraPreviewView::aspectFill(QSizeF picture, QRectF target) {
    if (picture.isEmpty())
        return target;
    double scale = std::max(target.width() / picture.width(), target.height() / picture.height());
    QSizeF size = picture * scale;
    return QRectF(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2,
                  size.width(), size.height());
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect(), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull())
        return;
    // Mirrored: the picture is flipped around the view's vertical centre line.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
    painter.drawImage(aspectFill(frame_.size(), rect()), frame_);
}

} // namespace spulwerk
