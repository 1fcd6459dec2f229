// Sizes, frames and places of the recording overlays, in Qt's coordinates (points, origin at
// the top-left corner of the window or screen, y growing downwards). The widgets only put
// their parts where these say.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace spulwerk::OverlayLayout {

// The dark fill of all overlays; the countdown is a little more transparent than the panels.
inline QColor darkFill(double alpha) {
    return QColor::fromRgbF(0.09f, 0.11f, 0.15f, float(alpha));
}
inline QColor orange() {
    return QColor::fromRgbF(1.0f, 0.42f, 0.1f);
}
// The record symbol's red, as dark desktops show a system red.
inline QColor systemRed() {
    return QColor(255, 69, 58);
}
constexpr double countdownAlpha = 0.85;
constexpr double panelAlpha = 0.92;

struct Countdown {
    static constexpr QSize size{220, 220};
    static constexpr int cornerRadius = 36;
    static constexpr QRect number{0, 40, 220, 150};
    // Centred on the screen's available area, as the window system centres a window.
    static QPoint position(const QRect& availableGeometry);
};

struct ArmPanel {
    static constexpr QSize size{430, 56};
    static constexpr int cornerRadius = 12;
    static constexpr QRect label{16, 19, 190, 18};
    static constexpr QRect proceedButton{210, 12, 134, 32};
    static constexpr QRect cancelButton{350, 12, 70, 32};
    static constexpr int buttonCornerRadius = 8;
    // Horizontally centred, 24 points above the bottom of the screen's available area.
    static QPoint position(const QRect& availableGeometry);
};

struct RecordingPanel {
    QSize size;
    QRect webcam; // empty without webcam
    QRect symbol;
    QRect time;
    QRect stopButton;
    static constexpr int cornerRadius = 12;

    static RecordingPanel forWebcam(bool withWebcam);
    // The lower-right corner of the screen's available area, 24 points from either edge.
    QPoint position(const QRect& availableGeometry) const;
};

} // namespace spulwerk::OverlayLayout
