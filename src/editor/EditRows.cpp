#include "editor/EditRows.h"

#include "editor/WindowStyle.h"
#include "studio/EditSession.h"
#include "studio/Transport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace spulwerk {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

EditRows::EditRows(EditSession& session, Transport& transport, QWidget* parent)
    : QWidget(parent), session_(session), transport_(transport) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    trimLabel_ = statusLabel();
    stack->addWidget(
        row(QStringLiteral("TRIM"),
            {button(QStringLiteral("Anfang = hier"),
                    [this] { session_.setTrimStart(transport_.position()); }),
             button(QStringLiteral("Ende = hier"),
                    [this] { session_.setTrimEnd(transport_.position()); }),
             button(QStringLiteral("Zur\u00fccksetzen"), [this] { session_.resetTrim(); }),
             trimLabel_}));
    cutLabel_ = statusLabel();
    stack->addWidget(
        row(QStringLiteral("SCHNITT"),
            {button(QStringLiteral("Von hier"),
                    [this] { session_.markCutStart(transport_.position()); }),
             button(QStringLiteral("Bis hier"), [this] { session_.addCut(transport_.position()); }),
             button(QStringLiteral("Letzten entfernen"), [this] { session_.removeLastCut(); }),
             cutLabel_}));
    zoomPopup_ = new QComboBox(this);
    zoomPopup_->setFont(style::pixelFont(11));
    zoomPopup_->setMinimumWidth(180);
    // Never narrower than its titles: in a narrow window the status text at the row's end
    // gives up its room first.
    zoomPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    zoomPopup_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(zoomPopup_, &QComboBox::activated, this, [this](int index) {
        session_.zoomSelectionChanged(index);
        emit zoomChosen(index);
    });
    zoomModeLabel_ = statusLabel();
    stack->addWidget(row(
        QStringLiteral("ZOOMS"),
        {zoomPopup_, button(QStringLiteral("Anzeigen"), [this] { session_.jumpToSelectedZoom(); }),
         button(QStringLiteral("L\u00f6schen"), [this] { session_.deleteSelectedZoom(); }),
         button(QStringLiteral("Hier hinzuf\u00fcgen"),
                [this] { session_.addZoomAtPlayhead(transport_.position()); }),
         button(QStringLiteral("Automatik"), [this] { session_.resetZoomsToAuto(); }),
         zoomModeLabel_}));
    maskDrawButton_ =
        button(QStringLiteral("Bereich aufziehen"), [this] { session_.toggleMaskDrawing(); });
    maskLabel_ = statusLabel();
    stack->addWidget(
        row(QStringLiteral("VERPIXELN"),
            {maskDrawButton_,
             button(QStringLiteral("Letzten entfernen"), [this] { session_.removeLastMask(); }),
             button(QStringLiteral("Alle entfernen"), [this] { session_.removeAllMasks(); }),
             maskLabel_}));
}

QLabel* EditRows::statusLabel() {
    QLabel* result = style::label({}, style::pixelFont(11), style::secondaryText(), this);
    // In a narrow window the text wraps instead of pushing the buttons over each other.
    result->setWordWrap(true);
    return result;
}

QPushButton* EditRows::button(const QString& title, std::function<void()> action) {
    auto* result = new QPushButton(title, this);
    result->setFont(style::pixelFont(11));
    result->setFocusPolicy(Qt::TabFocus);
    connect(result, &QPushButton::clicked, this, std::move(action));
    return result;
}

QWidget* EditRows::row(const QString& heading, const std::vector<QWidget*>& items) {
    auto* container = new QWidget(this);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* title = style::label(heading, style::pixelFont(10, QFont::DemiBold),
                                 style::tertiaryText(), container);
    title->setFixedWidth(64);
    layout->addWidget(title);
    // The status text at the end takes the rest of the row, so that a longer or shorter text
    // never moves the buttons before it.
    for (QWidget* item : items)
        layout->addWidget(item, qobject_cast<QLabel*>(item) ? 1 : 0);
    return container;
}

void EditRows::refresh(unsigned what) {
    if (what & EditSession::refreshLabels) {
        const EditLabels& labels = session_.labels();
        trimLabel_->setText(text(labels.trim));
        cutLabel_->setText(text(labels.cut));
        zoomModeLabel_->setText(text(labels.zoomMode));
        maskLabel_->setText(text(labels.mask));
    }
    if (what & EditSession::refreshZooms) {
        const ZoomList& zooms = session_.zoomList();
        QSignalBlocker quiet(zoomPopup_);
        zoomPopup_->clear();
        for (const std::string& title : zooms.titles)
            zoomPopup_->addItem(text(title));
        zoomPopup_->setCurrentIndex(zooms.selected);
    }
    if (what & EditSession::refreshMask)
        maskDrawButton_->setText(session_.maskDrawing() ? QStringLiteral("Abbrechen")
                                                        : QStringLiteral("Bereich aufziehen"));
}

} // namespace spulwerk
