// The recording panel.
#include "app/overlays/RecordingPanel.h"

#include "app/overlays/FlatButton.h"
#include "app/overlays/OverlayLayout.h"
#include "app/overlays/OverlayWindow.h"
#include "app/overlays/RoundPicture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace spulwerk {

namespace {

QLabel* addLabel(QWidget* parent, const QString& text, const QRect& frame, const QColor& colour,
                 QFont::Weight weight) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("background: transparent; color: %1;").arg(colour.name()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

RecordingPanel::RecordingPanel(QObject* parent) : QObject(parent) {}

RecordingPanel::~RecordingPanel() = default;

void RecordingPanel::show(QScreen* screen, bool withWebcam) {
    close();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    auto layout = OverlayLayout::RecordingPanel::forWebcam(withWebcam);
    window_ = std::make_unique<OverlayWindow>(
        layout.size, layout.cornerRadius, OverlayLayout::panelAlpha, OverlayWindow::Input::clicks);
    if (withWebcam) {
        webcam_ = new RoundPicture(window_.get());
        webcam_->setGeometry(layout.webcam);
    }
    addLabel(window_.get(), QStringLiteral("\u23fa"), layout.symbol, OverlayLayout::systemRed(),
             QFont::Normal);
    time_ = addLabel(window_.get(), text_, layout.time, Qt::white, QFont::DemiBold);
    auto* stop =
        new FlatButton(QStringLiteral("Stopp"), QColor(255, 255, 255, 56), 6, window_.get());
    stop->setGeometry(layout.stopButton);
    connect(stop, &QPushButton::clicked, this, &RecordingPanel::stopClicked);
    window_->present(screen, screen ? layout.position(screen->availableGeometry()) : QPoint());
}

void RecordingPanel::close() {
    if (!window_)
        return;
    window_->hide();
    time_ = nullptr;
    webcam_ = nullptr;
    // The panel's own "Stopp" may be what closes it.
    window_.release()->deleteLater();
}

void RecordingPanel::setText(const QString& text) {
    text_ = text;
    if (time_)
        time_->setText(text);
}

void RecordingPanel::setWebcamFrame(const QImage& frame) {
    if (webcam_)
        webcam_->setFrame(frame);
}

bool RecordingPanel::isShown() const {
    return window_ && window_->isVisible();
}

QWidget* RecordingPanel::window() const {
    return window_.get();
}

} // namespace spulwerk
