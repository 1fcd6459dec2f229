#include "editor/PlayerView.h"

#include "preview/PreviewPlayer.h"

#include <QPainter>
#include <QPainterPath>

namespace spulwerk {

PlayerView::PlayerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PlayerView::setPlayer(PreviewPlayer* player) {
    if (player_)
        player_->setFrameHandler({});
    player_ = player;
    if (!player_)
        return;
    // Runs on the player's thread; the player is detached (and its handler dropped) before
    // this view goes, so the pointer is valid whenever the handler runs.
    player_->setFrameHandler([this, queued = repaintQueued_] {
        if (queued->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, queued] {
                queued->store(false);
                message_.clear();
                update();
            },
            Qt::QueuedConnection);
    });
    tellViewSize();
    update();
}

Rect PlayerView::fittedBounds(int pictureWidth, int pictureHeight) const {
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return {};
    QSizeF fitted = QSizeF(pictureWidth, pictureHeight).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
            fitted.height()};
}

void PlayerView::setMessage(const QString& message) {
    if (message == message_)
        return;
    message_ = message;
    update();
}

void PlayerView::setPictureSize(int width, int height) {
    pictureWidth_ = width;
    pictureHeight_ = height;
    update();
}

Rect PlayerView::pictureBounds() const {
    if (pictureWidth_ > 0 && pictureHeight_ > 0)
        return fittedBounds(pictureWidth_, pictureHeight_);
    std::shared_ptr<const PreviewFrame> frame = player_ ? player_->latestFrame() : nullptr;
    if (!frame || !frame->image)
        return {};
    return fittedBounds(frame->image->width(), frame->image->height());
}

void PlayerView::tellViewSize() {
    if (!player_)
        return;
    qreal ratio = devicePixelRatioF();
    player_->setViewSize(static_cast<int>(width() * ratio), static_cast<int>(height() * ratio));
}

void PlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    tellViewSize();
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(rounded, Qt::black);
    if (!message_.isEmpty()) {
        painter.setPen(QColor(255, 255, 255, 200));
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         message_);
        return;
    }
    std::shared_ptr<const PreviewFrame> frame = player_ ? player_->latestFrame() : nullptr;
    if (!frame || !frame->image || frame->image->width() <= 0 || frame->image->height() <= 0)
        return;
    const BgraImage& image = *frame->image;
    QImage picture(image.data(), image.width(), image.height(), image.stride(),
                   QImage::Format_ARGB32_Premultiplied);
    const Rect bounds = pictureBounds();
    QRectF target(bounds.x, bounds.y, bounds.width, bounds.height);
    painter.setClipPath(rounded);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
}

} // namespace spulwerk
