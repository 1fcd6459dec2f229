// The overlays' frames. The design gives them with the origin at the bottom-left corner; here
// they are turned top-down once, so that every widget uses Qt's coordinates as they are.
#include "app/overlays/OverlayLayout.h"

namespace spulwerk::OverlayLayout {

namespace {

// A frame (x, y from the bottom, width, height) in a box of height `boxHeight`.
QRect fromBottom(int x, int y, int width, int height, int boxHeight) {
    return QRect(x, boxHeight - y - height, width, height);
}

// QRect's right() and bottom() are the last pixel inside; the edges are one further.
int rightEdge(const QRect& r) {
    return r.x() + r.width();
}
int bottomEdge(const QRect& r) {
    return r.y() + r.height();
}

} // namespace

QPoint Countdown::position(const QRect& availableGeometry) {
    return QPoint(availableGeometry.x() + (availableGeometry.width() - size.width()) / 2,
                  availableGeometry.y() + (availableGeometry.height() - size.height()) / 2);
}

QPoint ArmPanel::position(const QRect& availableGeometry) {
    return QPoint(availableGeometry.x() + availableGeometry.width() / 2 - size.width() / 2,
                  bottomEdge(availableGeometry) - 24 - size.height());
}

RecordingPanel RecordingPanel::forWebcam(bool withWebcam) {
    RecordingPanel panel;
    int w = withWebcam ? 254 : 190;
    int h = withWebcam ? 60 : 44;
    panel.size = QSize(w, h);
    if (withWebcam)
        panel.webcam = fromBottom(12, (h - 44) / 2, 44, 44, h);
    int x0 = withWebcam ? 66 : 12;
    panel.symbol = fromBottom(x0, (h - 20) / 2, 20, 20, h);
    panel.time = fromBottom(x0 + 24, (h - 20) / 2, 60, 20, h);
    panel.stopButton = fromBottom(w - 84, (h - 28) / 2, 72, 28, h);
    return panel;
}

QPoint RecordingPanel::position(const QRect& availableGeometry) const {
    return QPoint(rightEdge(availableGeometry) - size.width() - 24,
                  bottomEdge(availableGeometry) - 24 - size.height());
}

} // namespace spulwerk::OverlayLayout
