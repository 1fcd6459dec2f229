// The region picker's full-screen window: draws the dimmed screen, the hole, the frame and the
// labels from a RegionSelection and forwards the mouse and Escape to it.
#pragma once

#include "app/overlays/RegionSelection.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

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
    // Without a compositing manager a clear window shows black, not the screen: the screen as
    // it was when the picker opened stands in for it.
    QPixmap background_;
    int grabAttempts_ = 0;
};

} // namespace spulwerk
