// The tray item.
#include "app/overlays/StatusTray.h"

#include "app/overlays/OverlayLayout.h"
#include "app/overlays/RecordingPanel.h"

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace spulwerk {

namespace {

const QString recordSymbol = QStringLiteral("\u23fa");

} // namespace

StatusTray::StatusTray(QObject* parent) : QObject(parent) {}

StatusTray::~StatusTray() = default;

bool StatusTray::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusTray::install() {
    if (icon_)
        return;
    title_ = recordSymbol + QStringLiteral(" 0:00");
    icon_ = std::make_unique<QSystemTrayIcon>();
    menu_ = std::make_unique<QMenu>();
    QAction* stop = menu_->addAction(QStringLiteral("Aufnahme stoppen"));
    connect(stop, &QAction::triggered, this, &StatusTray::stopRequested);
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit stopRequested();
            });
    update();
    icon_->show();
}

void StatusTray::remove() {
    if (!icon_)
        return;
    icon_->hide();
    // The menu's own action may be what removes the item.
    icon_.release()->deleteLater();
    menu_.release()->deleteLater();
}

bool StatusTray::isInstalled() const {
    return icon_ != nullptr;
}

void StatusTray::setTitle(const QString& title) {
    if (title == title_)
        return;
    title_ = title;
    update();
}

QString StatusTray::toolTip() const {
    return title_ + QStringLiteral("\n") + stopToolTip(stopKeys_);
}

void StatusTray::setStopKeys(const QString& keys) {
    if (keys == stopKeys_)
        return;
    stopKeys_ = keys;
    update();
}

void StatusTray::update() {
    if (!icon_)
        return;
    icon_->setIcon(QIcon(QPixmap::fromImage(iconImage(title_))));
    icon_->setToolTip(toolTip());
}

QImage StatusTray::iconImage(const QString& title, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OverlayLayout::darkFill(OverlayLayout::panelAlpha));
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);

    QString time = title;
    if (time.startsWith(recordSymbol))
        time = time.mid(recordSymbol.size()).trimmed();
    double dot = side * 0.36;
    painter.setBrush(OverlayLayout::systemRed());
    painter.drawEllipse(QRectF((side - dot) / 2, side * 0.1, dot, dot));

    QFont font;
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(8, int(side * 0.36)));
    // A long time ("61:40") is narrowed until it fits.
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(time) > side - side / 16)
        font.setPixelSize(font.pixelSize() - 1);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, side * 0.5, side, side * 0.48), Qt::AlignCenter, time);
    return image;
}

} // namespace spulwerk
