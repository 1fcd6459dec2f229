#include "app/OverlayAdapter.h"

#include "app/overlays/RegionPicker.h"
#include "app/overlays/X11WindowHints.h"
#include "flow/RecordingFlow.h"

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace spulwerk {

QImage toQImage(const BgraImage& image) {
    return QImage(image.data(), image.width(), image.height(), image.stride(),
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

OverlayAdapter::OverlayAdapter() {
    webcamTimer_.setInterval(66); // 15 pictures a second are plenty for a 44-point circle
    connect(&webcamTimer_, &QTimer::timeout, this, [this] { showWebcamFrame(); });
}

void OverlayAdapter::connectTo(RecordingFlow* flow) {
    connect(&armPanel_, &RegionArmPanel::proceedClicked, flow,
            [flow] { flow->regionArmProceed(); });
    connect(&armPanel_, &RegionArmPanel::cancelClicked, flow, [flow] { flow->regionArmCancel(); });
    connect(&recordingPanel_, &RecordingPanel::stopClicked, flow,
            [flow] { flow->stopFromStatusItem(); });
    connect(&tray_, &StatusTray::stopRequested, flow, [flow] { flow->stopFromStatusItem(); });
}

// An X11 display is known by its place. A screen chosen in a Wayland desktop's dialog is known
// by its size only, as the portal may report every stream at (0, 0): the one screen of that
// size (in points or pixels) is the chosen one; of several, the one at the place.
QScreen* OverlayAdapter::screenFor(const DisplayInfo& display) {
    const QRect bounds(int(display.bounds.x), int(display.bounds.y), int(display.bounds.width),
                       int(display.bounds.height));
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        if (screen->geometry() == bounds)
            return screen;
    QScreen* ofSize = nullptr;
    int sized = 0;
    for (QScreen* screen : screens) {
        const QSize points = screen->geometry().size();
        if (points == bounds.size() || points * screen->devicePixelRatio() == bounds.size()) {
            ofSize = screen;
            ++sized;
        }
    }
    if (sized == 1)
        return ofSize;
    for (QScreen* screen : screens)
        if (screen->geometry().topLeft() == bounds.topLeft())
            return screen;
    return nullptr;
}

bool OverlayAdapter::hasScreen(const DisplayInfo& display) const {
    return screenFor(display) != nullptr || QGuiApplication::primaryScreen() != nullptr;
}

void OverlayAdapter::runCountdown(int from, std::function<void()> completion) {
    countdown_.run(nullptr, from, std::move(completion));
}

void OverlayAdapter::showRegionArmPanel(const DisplayInfo& display) {
    armPanel_.show(screenFor(display));
}

void OverlayAdapter::closeRegionArmPanel() {
    if (armPanel_.isShown())
        armPanelClosed_.start();
    armPanel_.close();
}

void OverlayAdapter::pickRegion(const DisplayInfo& display,
                                std::function<void(std::optional<Rect>)> completion) {
    QScreen* screen = screenFor(display);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The picker counts in the screen's points; the display may count in other units: a
    // screen cast of a scaled Wayland screen is as many pixels wide as the screen has pixels.
    const double scale = screen && screen->geometry().width() > 0 && display.bounds.width > 0
                             ? display.bounds.width / screen->geometry().width()
                             : 1.0;
    auto pick = [screen, scale, completion = std::move(completion)] {
        RegionPicker::pick(screen, [scale, completion](std::optional<QRect> rect) {
            if (!rect)
                completion(std::nullopt);
            else
                completion(Rect{std::round(rect->x() * scale), std::round(rect->y() * scale),
                                std::round(rect->width() * scale),
                                std::round(rect->height() * scale)});
        });
    };
    // The clients beneath the panel repaint when their Expose arrives, a few frames after the
    // panel has gone; a still taken before shows the panel in the dimmed screen.
    constexpr qint64 repaintMillis = 250;
    const qint64 waited = armPanelClosed_.isValid() ? armPanelClosed_.elapsed() : repaintMillis;
    if (waited >= repaintMillis || X11WindowHints::compositingActive()) {
        pick();
        return;
    }
    QTimer::singleShot(int(repaintMillis - waited), this, pick);
}

bool OverlayAdapter::statusItemAvailable() const {
    return StatusTray::isAvailable();
}

void OverlayAdapter::installStatusItem() {
    // Without a tray the panel alone is the stop control.
    if (StatusTray::isAvailable())
        tray_.install();
}

void OverlayAdapter::removeStatusItem() {
    tray_.remove();
}

void OverlayAdapter::setStatusItemTitle(const std::string& title) {
    if (tray_.isInstalled())
        tray_.setTitle(QString::fromStdString(title));
}

void OverlayAdapter::showRecordingPanel(const std::optional<DisplayInfo>& display,
                                        std::shared_ptr<WebcamPreview> webcam) {
    webcam_ = std::move(webcam);
    recordingPanel_.show(display ? screenFor(*display) : nullptr, webcam_ != nullptr);
    if (recordingPanel_.window())
        recordingPanel_.window()->installEventFilter(this);
    if (webcam_)
        webcamTimer_.start();
}

// Qt's shortcuts need an active window, and the panel never becomes one: its keys are
// looked at here.
bool OverlayAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && quit_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == quit_->shortcut()) {
            quit_->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OverlayAdapter::removeRecordingPanel() {
    webcamTimer_.stop();
    webcam_.reset();
    recordingPanel_.close();
}

void OverlayAdapter::setRecordingPanelText(const std::string& text) {
    recordingPanel_.setText(QString::fromStdString(text));
}

void OverlayAdapter::setStopKeysText(const std::string& keys) {
    recordingPanel_.setStopKeys(QString::fromStdString(keys));
    tray_.setStopKeys(QString::fromStdString(keys));
}

void OverlayAdapter::showWebcamFrame() {
    if (!webcam_)
        return;
    if (std::optional<BgraImage> frame = webcam_->latestFrame())
        recordingPanel_.setWebcamFrame(toQImage(*frame));
}

} // namespace spulwerk
