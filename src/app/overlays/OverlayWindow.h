// The base of the countdown and the two panels: a frameless tool window that floats above
// ordinary windows on every desktop, never takes the focus, and shows only its rounded dark
// fill.
#pragma once

#include <QColor>
#include <QWidget>

class QScreen;

namespace spulwerk {

class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    enum class Input { clicks, passThrough };

    OverlayWindow(QSize size, int cornerRadius, double fillAlpha, Input input);

    // Shows the window at `position` (global points) on `screen` without activating anything.
    void present(QScreen* screen, QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cornerRadius_;
    QColor fill_;
    bool translucent_;
};

// Whether a clear pixel of a window shows what lies below it: always on Wayland, whose
// compositors blend every window; on X11 only while a compositing manager runs.
bool desktopComposites();

// The dark fill's colour as it shows without a compositing manager: alpha is lost there, so
// the colour itself is used, opaque.
QColor opaqueWithoutCompositing(const QColor& colour, bool compositing);

} // namespace spulwerk
