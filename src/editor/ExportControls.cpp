#include "editor/ExportControls.h"

#include "editor/WindowStyle.h"
#include "studio/EditSession.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace spulwerk {

namespace {

QPushButton* bigButton(const QString& text, const QColor& tint, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(style::pixelFont(14, QFont::DemiBold));
    button->setFixedWidth(330);
    button->setMinimumHeight(32);
    // Disabled (the export button while an export runs) it fades into the window.
    QColor faded = tint;
    faded.setAlphaF(0.35f);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; "
                       "border: none; border-radius: 7px; padding: 6px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; "
                       "color: rgba(255, 255, 255, 128); }")
            .arg(tint.name(), tint.darker(120).name(), faded.name(QColor::HexArgb)));
    return button;
}

} // namespace

ExportControls::ExportControls(EditSession& session, QWidget* parent)
    : QObject(parent), session_(session) {
    renderButton_ = bigButton(QStringLiteral("Video rendern"), style::exportTint(), parent);
    renderButton_->setDefault(true);
    renderButton_->setAutoDefault(true);
    connect(renderButton_, &QPushButton::clicked, this, [this] { session_.renderMovie(); });
    revealButton_ =
        bigButton(QStringLiteral("Im Dateimanager zeigen"), style::revealTint(), parent);
    revealButton_->hide();
    connect(revealButton_, &QPushButton::clicked, this, [this] { session_.revealRenderedMovie(); });

    progressBar_ = new QProgressBar(parent);
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->hide();
    statusLabel_ =
        style::label({}, style::pixelFont(11, QFont::Normal, true), style::secondaryText(), parent);
    statusLabel_->setWordWrap(true);
}

void ExportControls::refresh() {
    const ExportState& state = session_.exportState();
    renderButton_->setEnabled(!state.running);
    progressBar_->setVisible(state.running);
    progressBar_->setValue(static_cast<int>(std::lround(state.progress * 1000)));
    statusLabel_->setText(QString::fromStdString(state.status));
    revealButton_->setVisible(state.revealAvailable);
}

} // namespace spulwerk
