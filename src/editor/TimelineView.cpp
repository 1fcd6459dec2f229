#include "editor/TimelineView.h"

#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/TimelineMedia.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace spulwerk {

namespace {

const QColor trackColor(255, 255, 255, 12);
const QColor tickColor(255, 255, 255, 70);
const QColor labelColor(255, 255, 255, 140);
const QColor shadeColor(0, 0, 0, 150);
const QColor cutColor(255, 69, 58, 70);
const QColor cutEdgeColor(255, 69, 58, 200);
const QColor trimColor(255, 204, 0);
const QColor systemWaveColor(100, 210, 255, 190);
const QColor micWaveColor(48, 209, 88, 190);
const QColor zoomColor(10, 132, 255, 170);
const QColor autoZoomColor(10, 132, 255, 80);
const QColor playheadColor(255, 255, 255);

QRectF bandRect(const TimelineBand& band, double left, double right) {
    return {left, band.top, std::max(0.0, right - left), band.height};
}

} // namespace

TimelineView::TimelineView(TimelineModel& model, const EditSession& session, QWidget* parent)
    : QWidget(parent), model_(model), session_(session) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Zeitleiste"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(model_.height())));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TimelineView::setMedia(const TimelineMedia* media) {
    media_ = media;
    update();
}

QPoint TimelineView::pointAt(double t, double y) const {
    return {static_cast<int>(std::lround(model_.xForTime(t))), static_cast<int>(std::lround(y))};
}

QSize TimelineView::sizeHint() const {
    return {600, static_cast<int>(std::ceil(model_.height()))};
}

QSize TimelineView::minimumSizeHint() const {
    return {200, static_cast<int>(std::ceil(model_.height()))};
}

void TimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    model_.setWidth(width());
}

void TimelineView::paintStrip(QPainter& painter, double from, double to) const {
    const TimelineBand& band = model_.stripBand();
    painter.fillRect(bandRect(band, model_.xForTime(from), model_.xForTime(to)), trackColor);
    if (!media_ || media_->strip().pictures.empty())
        return;
    const TimelineMedia::Strip& strip = media_->strip();
    // Slots as wide as a picture drawn at the strip's height, each showing the picture of the
    // time at its left edge.
    const double slot =
        std::max(8.0, band.height * strip.pictureWidth / std::max(1, strip.pictureHeight));
    const double left = model_.xForTime(from), right = model_.xForTime(to);
    painter.save();
    painter.setClipRect(bandRect(band, left, right));
    const double firstSlot = std::floor((left - model_.xForTime(0)) / slot);
    for (double x = model_.xForTime(0) + firstSlot * slot; x < right; x += slot) {
        const Thumbnail* picture = media_->pictureAt(model_.timeForX(std::max(x, left)));
        if (!picture || !picture->image)
            continue;
        const BgraImage& image = *picture->image;
        const QImage wrapped(image.data(), image.width(), image.height(), image.stride(),
                             QImage::Format_RGB32);
        painter.drawImage(QRectF(x, band.top, slot, band.height), wrapped);
    }
    painter.restore();
}

void TimelineView::paintWave(QPainter& painter, const TimelineBand& band, bool system,
                             double volume, double from, double to) const {
    const double left = model_.xForTime(from), right = model_.xForTime(to);
    painter.fillRect(bandRect(band, left, right), trackColor);
    if (!media_)
        return;
    const TimelineMedia::Waveform& wave = system ? media_->systemAudio() : media_->microphone();
    if (wave.peaks.empty())
        return;
    const double middle = band.top + band.height / 2;
    const double half = band.height / 2 - 1;
    std::vector<QLineF> lines;
    lines.reserve(static_cast<size_t>(std::max(0.0, right - left)) + 1);
    for (double x = std::floor(left); x < right; x += 1) {
        const float peak = wave.peak(model_.timeForX(x), model_.timeForX(x + 1));
        // Drawn at the volume it is heard with; what clips stays at the band's edge.
        const double h = std::min(1.0, static_cast<double>(peak) * volume) * half;
        if (h < 0.25)
            continue;
        lines.emplace_back(x + 0.5, middle - h, x + 0.5, middle + h);
    }
    painter.setPen(QPen(system ? systemWaveColor : micWaveColor, 1));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Composition& composition = session_.composition();
    const ProjectSettings& settings = session_.settings();
    const double from = std::max(0.0, model_.visibleStart());
    const double to = std::min(model_.duration(), model_.visibleEnd());
    const double left = model_.xForTime(from), right = model_.xForTime(to);

    // The ruler.
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const TimelineBand& ruler = model_.rulerBand();
    std::vector<QLineF> minors, majors;
    const QFontMetricsF metrics(font);
    for (const TimelineTick& tick : model_.ticks()) {
        const double x = std::round(tick.x) + 0.5;
        if (tick.major) {
            majors.emplace_back(x, ruler.bottom() - 8, x, ruler.bottom());
            const QString label = QString::fromStdString(tick.label);
            // A label that would leave the widget is left out rather than cut.
            if (x + 3 + metrics.horizontalAdvance(label) <= width()) {
                painter.setPen(labelColor);
                painter.drawText(QPointF(x + 3, ruler.top + 10), label);
            }
        } else {
            minors.emplace_back(x, ruler.bottom() - 4, x, ruler.bottom());
        }
    }
    painter.setPen(QPen(tickColor, 1));
    painter.drawLines(minors.data(), static_cast<int>(minors.size()));
    painter.setPen(QPen(labelColor, 1));
    painter.drawLines(majors.data(), static_cast<int>(majors.size()));

    // The tracks.
    paintStrip(painter, from, to);
    if (model_.systemAudioBand().present())
        paintWave(painter, model_.systemAudioBand(), true, settings.systemVolume, from, to);
    if (model_.microphoneBand().present())
        paintWave(painter, model_.microphoneBand(), false, settings.micVolume, from, to);
    const double tracksTop = model_.stripBand().top;
    const double tracksBottom = model_.zoomBand().top - model_.metrics().gap;
    const TimelineBand tracks{tracksTop, tracksBottom - tracksTop};

    // The cuts, then the trimmed-off ends over everything.
    const TimelineModel::Selection selected = model_.selection();
    for (size_t i = 0; i < settings.cuts.size(); ++i) {
        const CutRange& cut = settings.cuts[i];
        if (!(cut.end > cut.start))
            continue;
        const double a = std::max(left, model_.xForTime(cut.start));
        const double b = std::min(right, model_.xForTime(cut.end));
        if (b <= a)
            continue;
        const QRectF block = bandRect(tracks, a, b);
        painter.fillRect(block, shadeColor);
        painter.fillRect(block, QBrush(cutColor, Qt::BDiagPattern));
        const bool isSelected = selected.kind == TimelineModel::Selection::Kind::cut &&
                                selected.index == static_cast<int>(i);
        painter.setPen(QPen(isSelected ? QColor(Qt::white) : cutEdgeColor, isSelected ? 2 : 1));
        painter.drawLine(QPointF(a, tracks.top), QPointF(a, tracks.bottom()));
        painter.drawLine(QPointF(b, tracks.top), QPointF(b, tracks.bottom()));
        if (isSelected)
            painter.drawRect(block.adjusted(1, 1, -1, -1));
    }
    const double trimStart = model_.xForTime(composition.effectiveStart());
    const double trimEnd = model_.xForTime(composition.effectiveEnd());
    if (trimStart > left)
        painter.fillRect(bandRect(tracks, left, std::min(trimStart, right)), shadeColor);
    if (trimEnd < right)
        painter.fillRect(bandRect(tracks, std::max(trimEnd, left), right), shadeColor);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (auto [x, outward] : {std::pair{trimStart, -1.0}, std::pair{trimEnd, 1.0}}) {
        if (x < left - 8 || x > right + 8)
            continue;
        // A bracket facing into the kept part.
        QPainterPath handle;
        const double w = 6 * outward;
        handle.moveTo(x, tracks.top);
        handle.lineTo(x + w, tracks.top);
        handle.lineTo(x + w, tracks.bottom());
        handle.lineTo(x, tracks.bottom());
        handle.closeSubpath();
        painter.fillPath(handle, trimColor);
        painter.fillRect(QRectF(std::min(x, x - outward * 6), tracks.top, 6, 2), trimColor);
        painter.setPen(QPen(QColor(0, 0, 0, 120), 1));
        const double grip = x + w / 2;
        painter.drawLine(QPointF(grip, tracks.top + tracks.height / 2 - 5),
                         QPointF(grip, tracks.top + tracks.height / 2 + 5));
    }

    // The zoom row.
    const TimelineBand& zoomBand = model_.zoomBand();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(bandRect(zoomBand, left, right), trackColor);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<ZoomSpec>& zooms = composition.zoomSpecs();
    const bool automatic = !settings.zooms.has_value();
    painter.save();
    painter.setClipRect(bandRect(zoomBand, left, right));
    font.setPixelSize(10);
    painter.setFont(font);
    for (size_t i = 0; i < zooms.size(); ++i) {
        const double a = model_.xForTime(zooms[i].start);
        const double b = model_.xForTime(zooms[i].end);
        if (b < left || a > right)
            continue;
        const QRectF block(a, zoomBand.top + 3, std::max(2.0, b - a), zoomBand.height - 6);
        const bool isSelected = selected.kind == TimelineModel::Selection::Kind::zoom &&
                                selected.index == static_cast<int>(i);
        painter.setPen(isSelected ? QPen(Qt::white, 2) : QPen(zoomColor.lighter(140), 1));
        painter.setBrush(automatic ? autoZoomColor : zoomColor);
        painter.drawRoundedRect(block, 4, 4);
        if (block.width() > 44) {
            painter.setPen(Qt::white);
            const QString text = QString::number(zooms[i].scale, 'f', 1) + QStringLiteral("\u00d7");
            painter.drawText(block.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
    }
    painter.restore();

    // The playhead over everything.
    const double x = model_.xForTime(model_.playhead());
    if (x >= left - 1 && x <= right + 1) {
        painter.setPen(QPen(playheadColor, 1.5));
        painter.drawLine(QPointF(x, ruler.top + 4), QPointF(x, zoomBand.bottom()));
        QPainterPath knob;
        knob.moveTo(x - 5, ruler.top);
        knob.lineTo(x + 5, ruler.top);
        knob.lineTo(x + 5, ruler.top + 8);
        knob.lineTo(x, ruler.top + 13);
        knob.lineTo(x - 5, ruler.top + 8);
        knob.closeSubpath();
        painter.fillPath(knob, playheadColor);
    }
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    model_.press(event->position().x(), event->position().y());
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (event->buttons() & Qt::LeftButton) {
        model_.move(p.x(), p.y());
        return;
    }
    switch (model_.pointerAt(p.x(), p.y())) {
    case TimelineModel::Pointer::resize:
        setCursor(Qt::SizeHorCursor);
        break;
    case TimelineModel::Pointer::move:
        setCursor(Qt::OpenHandCursor);
        break;
    case TimelineModel::Pointer::arrow:
        unsetCursor();
        break;
    }
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    model_.release(event->position().x(), event->position().y());
}

void TimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    model_.doubleClick(event->position().x(), event->position().y());
}

void TimelineView::wheelEvent(QWheelEvent* event) {
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (model_.wheel(event->position().x(), event->angleDelta().x(), event->angleDelta().y(), ctrl))
        event->accept();
    else
        event->ignore();
}

} // namespace spulwerk
