// The region picker's geometry.
#include "app/overlays/RegionSelection.h"

#include <algorithm>
#include <cmath>

namespace spulwerk {

void RegionSelection::press(QPointF position) {
    start_ = position;
    current_ = position;
}

void RegionSelection::move(QPointF position) {
    current_ = position;
}

std::optional<QRectF> RegionSelection::release(QPointF position) {
    current_ = position;
    auto spanned = rectangle();
    if (!spanned || spanned->width() < minimumSide || spanned->height() < minimumSide)
        return std::nullopt;
    return spanned;
}

std::optional<QRectF> RegionSelection::rectangle() const {
    if (!start_ || !current_)
        return std::nullopt;
    double left = std::min(start_->x(), current_->x());
    double top = std::min(start_->y(), current_->y());
    return QRectF(left, top, std::abs(current_->x() - start_->x()),
                  std::abs(current_->y() - start_->y()));
}

bool RegionSelection::showsSelection() const {
    auto spanned = rectangle();
    return spanned && spanned->width() > 2;
}

QString RegionSelection::sizeLabel() const {
    QRectF spanned = rectangle().value_or(QRectF());
    return QString::number(long(std::trunc(spanned.width()))) + QStringLiteral(" \u00d7 ") +
           QString::number(long(std::trunc(spanned.height())));
}

QPointF RegionSelection::sizeLabelCentre() const {
    QRectF spanned = rectangle().value_or(QRectF());
    double y = std::min(spanned.bottom() + 18, screenSize_.height() - 14);
    return QPointF(spanned.center().x(), y);
}

QRect RegionSelection::rounded(const QRectF& rectangle) {
    // std::round rounds halves away from zero, which is the rule here (qRound is not).
    auto whole = [](double value) {
        return int(std::round(value));
    };
    return QRect(whole(rectangle.x()), whole(rectangle.y()), whole(rectangle.width()),
                 whole(rectangle.height()));
}

} // namespace spulwerk
