// The main window's live webcam picture: 224 × 126 with rounded corners, mirrored as in a
// mirror, filling the whole frame (the picture's overhang is cut off).
#pragma once

#include "capture/WebcamRecorder.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace spulwerk {

class CameraPreviewView final : public QWidget {
public:
    static constexpr QSize fixedSize{224, 126};
    static constexpr int cornerRadius = 10;

    explicit CameraPreviewView(QWidget* parent = nullptr);

    // Shows the preview's frames while set; null hides the view.
    void setPreview(std::shared_ptr<WebcamPreview> preview);
    const QImage& shownFrame() const { return frame_; }

    // Where the picture goes so that it fills `target` keeping its aspect.
    static QRectF aspectFill(QSizeF picture, QRectF target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pull();

    std::shared_ptr<WebcamPreview> preview_;
    QImage frame_;
    QTimer timer_;
};

} // namespace spulwerk
