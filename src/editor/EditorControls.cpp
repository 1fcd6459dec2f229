#include "editor/EditorControls.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace spulwerk {

ValueSlider::ValueSlider(double minimum, double maximum, int steps, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(std::max(minimum, maximum)) {
    setRange(0, std::max(1, steps));
    setTracking(true);
    connect(this, &QSlider::valueChanged, this, [this] { emit realValueChanged(realValue()); });
}

double ValueSlider::realValue() const {
    double fraction = static_cast<double>(value()) / maximum();
    return minimum_ + (maximum_ - minimum_) * fraction;
}

void ValueSlider::setRealValue(double value) {
    double span = maximum_ - minimum_;
    double fraction = span > 0 ? (std::clamp(value, minimum_, maximum_) - minimum_) / span : 0;
    setValue(static_cast<int>(std::lround(fraction * maximum())));
}

void ValueSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const QPoint at = event->position().toPoint();
        if (!handle.contains(at)) {
            const QRect groove =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            const int span = groove.width() - handle.width();
            const int x = at.x() - groove.x() - handle.width() / 2;
            // The handle is then under the pointer, so the press below starts a drag of it.
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, std::max(span, 1),
                                                     option.upsideDown));
        }
    }
    QSlider::mousePressEvent(event);
}

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_.setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], this);
        button->setCheckable(true);
        QFont font = button->font();
        font.setPixelSize(11);
        button->setFont(font);
        // The chosen segment in the accent colour: a shade of grey next to grey is not seen on
        // the dark window.
        const QString corners =
            i == 0 ? QStringLiteral("border-top-left-radius:4px;border-bottom-left-radius:4px;")
            : i == labels.size() - 1
                ? QStringLiteral("border-top-right-radius:4px;border-bottom-right-radius:4px;")
                : QString();
        button->setStyleSheet(
            QStringLiteral("QPushButton{background:rgba(255,255,255,0.12);color:white;"
                           "border:none;padding:3px 10px;%1}"
                           "QPushButton:checked{background:rgb(10,132,255);}"
                           "QPushButton:disabled{color:rgba(255,255,255,0.35);}")
                .arg(corners));
        group_.addButton(button, i);
        layout->addWidget(button);
    }
    connect(&group_, &QButtonGroup::idClicked, this, &SegmentedControl::selectionChanged);
}

int SegmentedControl::selectedSegment() const {
    return group_.checkedId();
}

void SegmentedControl::setSelectedSegment(int index) {
    if (QAbstractButton* button = group_.button(index))
        button->setChecked(true);
}

int SegmentedControl::segmentCount() const {
    return static_cast<int>(group_.buttons().size());
}

QString SegmentedControl::labelOfSegment(int index) const {
    QAbstractButton* button = group_.button(index);
    return button ? button->text() : QString();
}

ColorWell::ColorWell(QWidget* parent) : QPushButton(parent) {
    setFixedSize(44, 22);
    connect(this, &QPushButton::clicked, this, [this] {
        // The preview follows the dialog's colour while it is open; "Abbrechen" brings the
        // colour from before back. Qt's own dialog reports every change, a desktop's may not.
        const QColor before = color_;
        QColorDialog dialog(color_, window());
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        connect(&dialog, &QColorDialog::currentColorChanged, this,
                [this](const QColor& shown) { choose(shown); });
        if (dialog.exec() == QDialog::Accepted)
            choose(dialog.selectedColor());
        else
            choose(before);
    });
}

void ColorWell::choose(const QColor& color) {
    QColor opaque = color;
    opaque.setAlphaF(1);
    if (!opaque.isValid() || opaque == color_)
        return;
    setColor(opaque);
    emit colorChanged(color_);
}

void ColorWell::setColor(const QColor& color) {
    color_ = color;
    color_.setAlphaF(1);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #5a5d66; "
                                 "border-radius: 4px; }")
                      .arg(color_.name()));
}

namespace {

const char* themeName(TransportSymbol symbol) {
    switch (symbol) {
    case TransportSymbol::backSecond:
        return "media-seek-backward";
    case TransportSymbol::backFrame:
        return "media-skip-backward";
    case TransportSymbol::play:
        return "media-playback-start";
    case TransportSymbol::pause:
        return "media-playback-pause";
    case TransportSymbol::forwardFrame:
        return "media-skip-forward";
    case TransportSymbol::forwardSecond:
        return "media-seek-forward";
    }
    return "";
}

// A triangle pointing right (or left) in the box x ... x + w.
QPainterPath triangle(double x, double top, double w, double h, bool right) {
    QPainterPath path;
    if (right) {
        path.moveTo(x, top);
        path.lineTo(x + w, top + h / 2);
        path.lineTo(x, top + h);
    } else {
        path.moveTo(x + w, top);
        path.lineTo(x, top + h / 2);
        path.lineTo(x + w, top + h);
    }
    path.closeSubpath();
    return path;
}

QPixmap drawnSymbol(TransportSymbol symbol, const QColor& tint, int size) {
    constexpr int scale = 2; // drawn at twice the size, so that it stays sharp on dense screens
    QPixmap pixmap(size * scale, size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    const double s = size, top = s * 0.18, h = s * 0.64;
    switch (symbol) {
    case TransportSymbol::play:
        painter.drawPath(triangle(s * 0.22, top * 0.8, s * 0.62, s - 2 * top * 0.8, true));
        break;
    case TransportSymbol::pause:
        painter.drawRoundedRect(QRectF(s * 0.24, top, s * 0.18, h), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(s * 0.58, top, s * 0.18, h), 1.5, 1.5);
        break;
    case TransportSymbol::backSecond:
        painter.drawPath(triangle(s * 0.06, top, s * 0.44, h, false));
        painter.drawPath(triangle(s * 0.50, top, s * 0.44, h, false));
        break;
    case TransportSymbol::forwardSecond:
        painter.drawPath(triangle(s * 0.06, top, s * 0.44, h, true));
        painter.drawPath(triangle(s * 0.50, top, s * 0.44, h, true));
        break;
    case TransportSymbol::backFrame:
        painter.drawRect(QRectF(s * 0.16, top, s * 0.12, h));
        painter.drawPath(triangle(s * 0.32, top, s * 0.52, h, false));
        break;
    case TransportSymbol::forwardFrame:
        painter.drawPath(triangle(s * 0.16, top, s * 0.52, h, true));
        painter.drawRect(QRectF(s * 0.72, top, s * 0.12, h));
        break;
    }
    return pixmap;
}

} // namespace

QIcon transportIcon(TransportSymbol symbol, const QColor& tint, int size) {
    QString name = QString::fromLatin1(themeName(symbol));
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QIcon(drawnSymbol(symbol, tint, size));
}

} // namespace spulwerk
