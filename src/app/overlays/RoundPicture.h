// A live picture in a circle: scaled to fill it (the longer side cut off), mirrored like a
// look into a mirror, as webcam previews are shown.
#pragma once

#include <QImage>
#include <QWidget>

namespace spulwerk {

class RoundPicture : public QWidget {
    Q_OBJECT
public:
    explicit RoundPicture(QWidget* parent);
    void setFrame(const QImage& frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
};

// The part of a picture of `source` size that fills a square without distortion: the middle.
QRectF aspectFillSource(QSizeF source, QSizeF target);

} // namespace spulwerk
