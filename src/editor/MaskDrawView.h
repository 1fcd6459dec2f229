// The transparent layer over the preview on which mask rectangles are drawn. It lies exactly
// over the player view (both fill the preview container), so a point means the same in both.
// While not drawing it takes no mouse events and paints nothing: clicks reach the widgets
// below. While drawing it shows the crosshair, darkens the preview slightly and shows the
// rectangle being dragged as a dashed orange band; a finished drag goes to onFinish.
#pragma once

#include "base/Rect.h"
#include "studio/MaskDrag.h"

#include <QColor>
#include <QWidget>

#include <functional>

namespace spulwerk {

class MaskDrawView : public QWidget {
    Q_OBJECT
public:
    explicit MaskDrawView(QWidget* parent = nullptr);

    bool isDrawing() const { return drawing_; }
    // Also drops a rectangle being dragged, whether or not the mode changes.
    void setDrawing(bool drawing);
    // A drag larger than a few points both ways, in this view's coordinates (y downwards).
    std::function<void(const Rect& drawn)> onFinish;

    const MaskDrag& drag() const { return drag_; }
    // The orange of the band, the same as the click rings of the composed picture.
    static QColor accent() { return QColor::fromRgbF(1.0f, 0.42f, 0.1f); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool drawing_ = false;
    MaskDrag drag_;
};

} // namespace spulwerk
