// The arming panel.
#include "app/overlays/RegionArmPanel.h"

#include "app/overlays/FlatButton.h"
#include "app/overlays/OverlayLayout.h"
#include "app/overlays/OverlayWindow.h"
#include "base/Log.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace spulwerk {

using Layout = OverlayLayout::ArmPanel;

RegionArmPanel::RegionArmPanel(QObject* parent) : QObject(parent) {}

RegionArmPanel::~RegionArmPanel() = default;

void RegionArmPanel::show(QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!window_) {
        window_ = std::make_unique<OverlayWindow>(Layout::size, Layout::cornerRadius,
                                                  OverlayLayout::panelAlpha,
                                                  OverlayWindow::Input::clicks);
        auto* label = new QLabel(QStringLiteral("Fenster zurechtlegen, dann:"), window_.get());
        label->setGeometry(Layout::label);
        QFont font = label->font();
        font.setPixelSize(13);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        auto* proceed = new FlatButton(QStringLiteral("Ausschnitt wählen"), OverlayLayout::orange(),
                                       Layout::buttonCornerRadius, window_.get());
        proceed->setGeometry(Layout::proceedButton);
        auto* cancel = new FlatButton(QStringLiteral("Abbrechen"), QColor(255, 255, 255, 41),
                                      Layout::buttonCornerRadius, window_.get());
        cancel->setGeometry(Layout::cancelButton);
        connect(proceed, &QPushButton::clicked, this, &RegionArmPanel::proceedClicked);
        connect(cancel, &QPushButton::clicked, this, &RegionArmPanel::cancelClicked);
    }
    window_->present(screen, screen ? Layout::position(screen->availableGeometry()) : QPoint());
    Log::write("Region", "Bereit-Feld angezeigt");
}

void RegionArmPanel::close() {
    if (!window_)
        return;
    window_->hide();
    // A click handler of the panel's own buttons may be what closes it.
    window_.release()->deleteLater();
}

bool RegionArmPanel::isShown() const {
    return window_ && window_->isVisible();
}

QWidget* RegionArmPanel::window() const {
    return window_.get();
}

} // namespace spulwerk
