// A live picture in a circle: scaled to fill it (the longer side cut off), mirrored like a
// look into a mirror, as webcam previews are shown.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace spulwerk {

class RoundPicture : public QWidget {
    Q_OBJECT
public:
    explicit RoundPicture(QWidget* parent);
    void setFrame(const QImage& frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void prepareCircle(QSize pixels);

    QImage picture_;                // the finished circle, premultiplied, mirrored
    std::vector<uint8_t> coverage_; // the circle's coverage per pixel, 0 to 255
};

// The part of a picture of `source` size that fills a square without distortion: the middle.
QRectF aspectFillSource(QSizeF source, QSizeF target);

} // namespace spulwerk
