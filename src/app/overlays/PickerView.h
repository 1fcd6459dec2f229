// The region picker's full-screen window: draws the dimmed screen, the hole, the frame and the
// labels from a RegionSelection and forwards the mouse and Escape to it.
#pragma once

#include "app/overlays/RegionSelection.h"

#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>

namespace spulwerk {

class PickerView : public QWidget {
    Q_OBJECT
public:
    // onFinish: called once, with the selection (Qt coordinates of the view) or none.
    PickerView(QScreen* screen, std::function<void(std::optional<QRectF>)> onFinish);

    // Shows the window above everything on its screen and takes the keyboard.
    void present();
    // Hides the window and gives the keyboard back.
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(std::optional<QRectF> rectangle);
    void retryKeyboardGrab();
    // What the hint, or the selection with its frame and label, covers now.
    QRect drawnArea() const;
    static QRectF labelBox(const QString& text, int pixelSize, QPointF centre);
    static void drawCenteredText(QPainter& painter, const QString& text, int pixelSize,
                                 QPointF centre);

    RegionSelection selection_;
    std::function<void(std::optional<QRectF>)> onFinish_;
    // What shows beneath the dimming: the desktop itself through a clear window (X11 with a
    // compositing manager); without one, where a clear window shows black, the screen as it
    // was when the picker opened (picture); where no picture can be taken, a plain grey.
    enum class Backdrop { desktop, picture, plain };
    Backdrop backdrop_ = Backdrop::desktop;
    QPixmap background_;
    QPointer<QScreen> screen_;
    int grabAttempts_ = 0;
};

} // namespace spulwerk
