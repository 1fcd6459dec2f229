#include "app/MainWindow.h"

#include "app/EditActions.h"
#include "base/Log.h"
#include "editor/WindowStyle.h"
#include "flow/RecordingFlow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace spulwerk {

namespace {

QPushButton* roundedButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:rgba(255,255,255,0.14);color:white;border:none;"
                       "border-radius:6px;padding:4px 14px;}"
                       "QPushButton:pressed{background:rgba(255,255,255,0.28);}"
                       "QPushButton:disabled{color:rgba(255,255,255,0.35);}"));
    return button;
}

} // namespace

MainWindow::MainWindow(bool autoZoom, std::function<void()> quit) {
    setWindowTitle(QStringLiteral("Spulwerk"));
    // Closable and minimizable, not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setPalette(style::darkPalette());
    setAutoFillBackground(true);

    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(6);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto section = [&](const char* title) {
        auto* label = new QLabel(QString::fromUtf8(title), content);
        label->setFont(style::pixelFont(11, QFont::DemiBold));
        label->setStyleSheet(
            QStringLiteral("color:%1;").arg(style::cssColour(style::secondaryText())));
        sections_.push_back(label);
        stack->addWidget(label, 0, Qt::AlignLeft);
    };
    auto box = [&](const char* title, bool checked) {
        auto* checkBox = new QCheckBox(QString::fromUtf8(title), content);
        checkBox->setChecked(checked);
        stack->addWidget(checkBox, 0, Qt::AlignLeft);
        return checkBox;
    };

    section("Quelle");
    sourceType_ = new SourceTypeControl(content);
    stack->addWidget(sourceType_, 0, Qt::AlignLeft);
    auto* popupRow = new QHBoxLayout();
    popupRow->setSpacing(6);
    displayPopup_ = new QComboBox(content);
    displayPopup_->setFixedWidth(popupWidth);
    displayPopup_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    refresh_ = roundedButton(QStringLiteral("\u21bb"), content);
    refresh_->setToolTip(QStringLiteral("Liste aktualisieren"));
    popupRow->addWidget(displayPopup_);
    popupRow->addWidget(refresh_);
    popupRow->addStretch();
    stack->addLayout(popupRow);

    section("Bildrate");
    fpsPopup_ = new QComboBox(content);
    fpsPopup_->addItems({QStringLiteral("60 Bilder/s"), QStringLiteral("30 Bilder/s")});
    stack->addWidget(fpsPopup_, 0, Qt::AlignLeft);
    section("Zooms");
    autoZoom_ = box("Automatische Zooms (Kamera fährt zu deinen Klicks)", autoZoom);
    section("Ton");
    systemAudio_ = box("Systemton aufnehmen", true);
    microphone_ = box("Mikrofon aufnehmen", true);
    section("Kamera");
    webcam_ = box("Kamera aufnehmen (Facecam)", false);
    preview_ = new CameraPreviewView(content);
    stack->addWidget(preview_, 0, Qt::AlignLeft);
    stack->addSpacing(8);

    record_ = new QPushButton(QStringLiteral("Aufnahme starten"), content);
    record_->setFont(style::pixelFont(14, QFont::DemiBold));
    record_->setMinimumHeight(32);
    record_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgb(217,64,51);color:white;border:none;border-radius:7px;"
        "padding:5px 20px;}"
        "QPushButton:pressed{background:rgb(180,50,40);}"
        "QPushButton:disabled{background:rgba(217,64,51,0.45);color:rgba(255,255,255,0.5);}"));
    stack->addWidget(record_, 0, Qt::AlignLeft);
    stack->addSpacing(8);

    section("Prüfung");
    render_ = roundedButton(QStringLiteral("Prüfvideo erzeugen \u2026"), content);
    studio_ = roundedButton(QStringLiteral("Aufnahme bearbeiten \u2026"), content);
    reveal_ = roundedButton(QStringLiteral("Aufnahmeordner öffnen"), content);
    stack->addWidget(render_, 0, Qt::AlignLeft);
    stack->addWidget(studio_, 0, Qt::AlignLeft);
    stack->addWidget(reveal_, 0, Qt::AlignLeft);
    progress_ = new QProgressBar(content);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(statusWidth);
    progress_->setFixedHeight(6);
    progress_->setVisible(false);
    stack->addWidget(progress_, 0, Qt::AlignLeft);
    stack->addSpacing(8);
    status_ = new QLabel(QStringLiteral("Bereit."), content);
    status_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont mono = status_->font();
    mono.setPixelSize(11);
    status_->setFont(mono);
    status_->setStyleSheet(
        QStringLiteral("color:%1;").arg(style::cssColour(style::secondaryText())));
    status_->setWordWrap(true);
    status_->setFixedWidth(statusWidth);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(status_, 0, Qt::AlignLeft);

    setCentralWidget(content);
    buildMenus(std::move(quit));
    setFixedSize(contentSize.width(), contentSize.height() + menuBar()->sizeHint().height());
}

void MainWindow::buildMenus(std::function<void()> quit) {
    // A menu bar needs titled menus; the application menu carries the program's name.
    QMenu* application = menuBar()->addMenu(QStringLiteral("Spulwerk"));
    QAction* about = application->addAction(QStringLiteral("Über Spulwerk"));
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(this, QStringLiteral("Über Spulwerk"),
                           QStringLiteral("<b>Spulwerk</b> %1<br><br>Bildschirmaufnahme mit "
                                          "Studio-Editor.")
                               .arg(QApplication::applicationVersion()));
    });
    application->addSeparator();
    QAction* quitAction = application->addAction(QStringLiteral("Spulwerk beenden"));
    quit_ = quitAction;
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also while a recording runs and only its panels are shown.
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    addAction(quitAction);
    connect(quitAction, &QAction::triggered, this, [quit] { quit(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("Bearbeiten"));
    struct Item {
        const char* title;
        QKeySequence::StandardKey key;
        EditAction action;
    } items[] = {
        {"Ausschneiden", QKeySequence::Cut, EditAction::cut},
        {"Kopieren", QKeySequence::Copy, EditAction::copy},
        {"Einsetzen", QKeySequence::Paste, EditAction::paste},
        {"Alles auswählen", QKeySequence::SelectAll, EditAction::selectAll},
    };
    for (const Item& item : items) {
        QAction* action = edit->addAction(QString::fromUtf8(item.title));
        action->setShortcut(item.key);
        EditAction what = item.action;
        connect(action, &QAction::triggered, this,
                [what] { sendEditAction(QApplication::focusWidget(), what); });
    }
}

void MainWindow::connectTo(RecordingFlow* flow) {
    sourceType_->onChanged([flow](int) { flow->fillSourcePopup(); });
    connect(refresh_, &QPushButton::clicked, flow, [flow] { flow->refreshSources(); });
    connect(autoZoom_, &QCheckBox::clicked, flow, [flow](bool on) { flow->autoZoomToggled(on); });
    connect(webcam_, &QCheckBox::clicked, flow, [flow](bool on) { flow->webcamToggled(on); });
    connect(record_, &QPushButton::clicked, flow, [flow] { flow->toggleRecording(); });
    connect(render_, &QPushButton::clicked, flow, [flow] { flow->renderCheckVideo(); });
    connect(studio_, &QPushButton::clicked, flow, [flow] { flow->renderStudioVideo(); });
    connect(reveal_, &QPushButton::clicked, flow, [flow] { flow->revealFolder(); });
    // The record button's key equivalent.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, record_, [this] {
            if (record_->isEnabled())
                record_->click();
        });
    }
}

Choices MainWindow::choices() const {
    Choices c;
    c.sourceType = static_cast<SourceType>(std::max(0, sourceType_->selectedSegment()));
    c.sourceIndex = displayPopup_->currentIndex();
    c.fpsIndex = fpsPopup_->currentIndex();
    c.systemAudio = systemAudio_->isChecked();
    c.microphone = microphone_->isChecked();
    c.webcam = webcam_->isChecked();
    c.autoZoom = autoZoom_->isChecked();
    return c;
}

void MainWindow::setSourceType(SourceType type) {
    sourceType_->setSelectedSegment(static_cast<int>(type));
}

void MainWindow::setSourceItems(const std::vector<std::string>& labels) {
    displayPopup_->clear();
    // A long window title ends in "…" within the field; the whole label is its tooltip.
    QStyleOptionComboBox option;
    option.initFrom(displayPopup_);
    const int fieldWidth = displayPopup_->style()
                               ->subControlRect(QStyle::CC_ComboBox, &option,
                                                QStyle::SC_ComboBoxEditField, displayPopup_)
                               .width();
    const QFontMetrics metrics(displayPopup_->font());
    for (const std::string& label : labels) {
        const QString full = QString::fromStdString(label);
        displayPopup_->addItem(metrics.elidedText(full, Qt::ElideRight, fieldWidth));
        displayPopup_->setItemData(displayPopup_->count() - 1, full, Qt::ToolTipRole);
    }
    if (!labels.empty())
        displayPopup_->setCurrentIndex(0);
}

void MainWindow::setStatusText(const std::string& text) {
    // In the log too, as the user read it: what a report about a failed recording needs. The
    // counts of a running recording go to the hidden window twice a second and stay out.
    const QString shown = QString::fromStdString(text);
    if (isVisible() && shown != status_->text()) {
        std::string line = text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        Log::write("Fenster", "Statuszeile: " + line);
    }
    status_->setText(shown);
    fitHeight();
}

void MainWindow::setControlsEnabled(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{displayPopup_, sourceType_, fpsPopup_, systemAudio_,
                                         microphone_, webcam_, render_, studio_, reveal_})
        control->setEnabled(enabled);
}

void MainWindow::setRecordButtonEnabled(bool enabled) {
    record_->setEnabled(enabled);
}

void MainWindow::setWebcamChecked(bool checked) {
    webcam_->setChecked(checked);
}

void MainWindow::setProgressVisible(bool visible) {
    progress_->setVisible(visible);
    fitHeight();
}

void MainWindow::setProgress(double fraction) {
    progress_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
}

void MainWindow::setCameraPreview(std::shared_ptr<WebcamPreview> preview) {
    preview_->setPreview(std::move(preview));
    fitHeight();
}

void MainWindow::bringToFront() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// The window keeps its size unless its content needs more (the webcam picture and a long
// status text together): then it grows, so the status line never falls off its bottom.
void MainWindow::fitHeight() {
    int needed = centralWidget()->layout()->sizeHint().height();
    int height = std::max(contentSize.height(), needed) + menuBar()->sizeHint().height();
    if (height != this->height())
        setFixedSize(contentSize.width(), height);
}

} // namespace spulwerk
