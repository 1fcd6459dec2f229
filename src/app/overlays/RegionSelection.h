// What the region picker knows about a drag, and the rectangle it hands back: geometry only,
// so that the rounding, the minimum size and the label placement are testable without a window.
// Positions are Qt's: points relative to the screen's top-left corner, y growing downwards.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace spulwerk {

class RegionSelection {
public:
    // Smaller selections end the picker without a result.
    static constexpr double minimumSide = 60;

    explicit RegionSelection(QSizeF screenSize) : screenSize_(screenSize) {}

    void press(QPointF position);
    void move(QPointF position);
    // Ends the drag: the rectangle when it is at least 60 × 60 points and a press came
    // before, otherwise none.
    std::optional<QRectF> release(QPointF position);

    // The rectangle spanned by the press and the latest position; none before a press.
    std::optional<QRectF> rectangle() const;
    // The undimmed hole, the frame and the size label are shown once the drag is wider than
    // two points (the height is not looked at); the hint until then.
    bool showsSelection() const;
    // "399 × 399": each side truncated to whole points.
    QString sizeLabel() const;
    // The label's centre: 18 points below the selection, but no closer than 14 points to
    // the bottom of the screen.
    QPointF sizeLabelCentre() const;

    // The result handed to the recorder: whole points relative to the screen's top-left
    // corner, each value rounded to the nearest integer with halves away from zero.
    static QRect rounded(const QRectF& rectangle);

private:
    QSizeF screenSize_;
    std::optional<QPointF> start_;
    std::optional<QPointF> current_;
};

} // namespace spulwerk
