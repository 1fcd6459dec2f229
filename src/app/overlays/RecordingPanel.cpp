// The recording panel.
#include "app/overlays/RecordingPanel.h"

#include "app/overlays/FlatButton.h"
#include "app/overlays/OverlayLayout.h"
#include "app/overlays/OverlayWindow.h"
#include "app/overlays/RoundPicture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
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

// The record symbol drawn, not set as text: common Linux fonts have no glyph for U+23FA.
class RecordSymbol : public QWidget {
public:
    explicit RecordSymbol(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(OverlayLayout::systemRed());
        // The glyph's circle fills about three fifths of a 15-point line.
        double diameter = 11;
        painter.drawEllipse(
            QRectF((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter));
    }
};

} // namespace

QString stopToolTip(const QString& keys) {
    QString text = QStringLiteral("Aufnahme stoppen");
    if (!keys.isEmpty())
        text += QStringLiteral(" (") + keys + QStringLiteral(")");
    return text;
}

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
    auto* symbol = new RecordSymbol(window_.get());
    symbol->setGeometry(layout.symbol);
    time_ = addLabel(window_.get(), text_, layout.time, Qt::white, QFont::DemiBold);
    auto* stop =
        new FlatButton(QStringLiteral("Stopp"), QColor(255, 255, 255, 56), 6, window_.get());
    stop->setGeometry(layout.stopButton);
    connect(stop, &QPushButton::clicked, this, &RecordingPanel::stopClicked);
    stop_ = stop;
    // The panel never becomes the active window, and Qt shows tooltips only in active ones
    // unless asked to.
    window_->setAttribute(Qt::WA_AlwaysShowToolTips);
    window_->setToolTip(stopToolTip(stopKeys_));
    stop->setToolTip(stopToolTip(stopKeys_));
    window_->present(screen, screen ? layout.position(screen->availableGeometry()) : QPoint());
}

void RecordingPanel::close() {
    if (!window_)
        return;
    window_->hide();
    time_ = nullptr;
    webcam_ = nullptr;
    stop_ = nullptr;
    shownFrame_.invalidate();
    // The panel's own "Stopp" may be what closes it.
    window_.release()->deleteLater();
}

void RecordingPanel::setText(const QString& text) {
    text_ = text;
    if (time_)
        time_->setText(text);
}

void RecordingPanel::setStopKeys(const QString& keys) {
    stopKeys_ = keys;
    if (window_)
        window_->setToolTip(stopToolTip(keys));
    if (stop_)
        stop_->setToolTip(stopToolTip(keys));
}

void RecordingPanel::setWebcamFrame(const QImage& frame) {
    // Fifteen pictures a second keep a 44-point circle live; each repaint of the panel costs
    // the process about a millisecond, so the camera's full rate would cost several percent
    // of a core during the whole recording.
    if (!webcam_ || (shownFrame_.isValid() && shownFrame_.elapsed() < 60))
        return;
    shownFrame_.start();
    webcam_->setFrame(frame);
}

bool RecordingPanel::isShown() const {
    return window_ && window_->isVisible();
}

QWidget* RecordingPanel::window() const {
    return window_.get();
}

} // namespace spulwerk
