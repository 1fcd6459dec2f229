#include "editor/TransportBar.h"

#include "editor/EditorControls.h"
#include "editor/WindowStyle.h"
#include "studio/Transport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <array>

namespace spulwerk {

TransportBar::TransportBar(Transport& transport, QWidget* parent)
    : QWidget(parent), transport_(transport) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(22);

    struct Spec {
        TransportSymbol symbol;
        int size;
        const char* toolTip;
        double direction; // 0: play/pause
        bool wholeSecond;
    };
    const std::array<Spec, 5> specs{{
        {TransportSymbol::backSecond, 15, "1 Sekunde zur\u00fcck (Shift+\u2190)", -1, true},
        {TransportSymbol::backFrame, 15, "1 Bild zur\u00fcck (\u2190)", -1, false},
        {TransportSymbol::play, 26, "", 0, false},
        {TransportSymbol::forwardFrame, 15, "1 Bild vor (\u2192)", 1, false},
        {TransportSymbol::forwardSecond, 15, "1 Sekunde vor (Shift+\u2192)", 1, true},
    }};
    for (const Spec& spec : specs) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: none; }"));
        button->setIconSize(QSize(spec.size, spec.size));
        if (spec.direction == 0) {
            playButton_ = button;
            showPlaying(false);
            connect(button, &QToolButton::clicked, &transport_, &Transport::togglePlayback);
        } else {
            QString tip = QString::fromUtf8(spec.toolTip);
            button->setIcon(transportIcon(spec.symbol, style::secondaryText(), spec.size));
            button->setToolTip(tip);
            button->setAccessibleName(tip);
            double direction = spec.direction;
            bool wholeSecond = spec.wholeSecond;
            connect(button, &QToolButton::clicked, &transport_, [this, direction, wholeSecond] {
                double fps = transport_.fps();
                transport_.step(direction * (wholeSecond || fps <= 0 ? 1.0 : 1.0 / fps));
            });
        }
        buttons->addWidget(button);
    }
    connect(&transport_, &Transport::playingChanged, this, &TransportBar::showPlaying);

    // Digits of equal width, as the time and value labels use: the desktop's sans fonts
    // (DejaVu, Noto, Cantarell) set their digits in one width already.
    timeLabel_ = style::label(QStringLiteral("0,0 s"), style::pixelFont(13, QFont::Medium),
                              style::secondaryText(), this);
    timeLabel_->setMinimumWidth(230);
    connect(&transport_, &Transport::timeTextChanged, timeLabel_, &QLabel::setText);

    row->addStretch(1);
    row->addLayout(buttons);
    row->addWidget(timeLabel_);
    row->addStretch(1);
}

void TransportBar::showPlaying(bool playing) {
    playButton_->setIcon(
        transportIcon(playing ? TransportSymbol::pause : TransportSymbol::play, Qt::white, 26));
    playButton_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Abspielen"));
}

} // namespace spulwerk
