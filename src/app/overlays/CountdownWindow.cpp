// The countdown window.
#include "app/overlays/CountdownWindow.h"

#include "app/overlays/OverlayLayout.h"
#include "app/overlays/OverlayWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace spulwerk {

using Layout = OverlayLayout::Countdown;

CountdownWindow::CountdownWindow(QObject* parent) : QObject(parent) {
    connect(&ticker_, &CountdownTicker::numberChanged, this, &CountdownWindow::show);
    connect(&ticker_, &CountdownTicker::finished, this, &CountdownWindow::finish);
}

CountdownWindow::~CountdownWindow() = default;

void CountdownWindow::run(QScreen* screen, int from, std::function<void()> completion) {
    ticker_.cancel();
    window_.reset();
    completion_ = std::move(completion);
    if (!screen)
        screen = QGuiApplication::primaryScreen();

    window_ = std::make_unique<OverlayWindow>(Layout::size, Layout::cornerRadius,
                                              OverlayLayout::countdownAlpha,
                                              OverlayWindow::Input::passThrough);
    label_ = new QLabel(window_.get());
    label_->setGeometry(Layout::number);
    label_->setAlignment(Qt::AlignCenter);
    QFont font = label_->font();
    font.setPixelSize(120);
    font.setBold(true);
    label_->setFont(font);
    label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    show(from);
    window_->present(screen, screen ? Layout::position(screen->availableGeometry()) : QPoint());
    ticker_.start(from);
}

bool CountdownWindow::isShown() const {
    return window_ && window_->isVisible();
}

QWidget* CountdownWindow::window() const {
    return window_.get();
}

void CountdownWindow::show(int number) {
    if (label_)
        label_->setText(QString::number(number));
}

void CountdownWindow::finish() {
    window_->hide();
    window_.reset();
    label_ = nullptr;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion)
        completion();
}

} // namespace spulwerk
