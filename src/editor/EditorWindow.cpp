#include "editor/EditorWindow.h"

#include "base/Log.h"
#include "editor/EditorControls.h"
#include "preview/PreviewPlayer.h"
#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/EditorKeys.h"
#include "studio/Transport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace spulwerk {

namespace {

const QColor secondaryColor(255, 255, 255, 140);
const QColor tertiaryColor(255, 255, 255, 77);
const QColor windowColor = QColor::fromRgbF(0.1f, 0.11f, 0.13f);

std::vector<std::shared_ptr<EditorWindow>>& openEditors() {
    static std::vector<std::shared_ptr<EditorWindow>> editors;
    return editors;
}

QFont pixelFont(int size, QFont::Weight weight = QFont::Normal, bool fixedPitch = false) {
    QFont font = fixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// Digits of equal width, as the time and value labels use: the desktop's sans fonts (DejaVu,
// Noto, Cantarell) set their digits in one width already.
QFont tabularFont(int size, QFont::Weight weight) {
    return pixelFont(size, weight);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, windowColor);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, QColor(58, 60, 66));
    palette.setColor(QPalette::Base, QColor(40, 42, 47));
    palette.setColor(QPalette::AlternateBase, QColor(48, 50, 56));
    palette.setColor(QPalette::ToolTipBase, QColor(40, 42, 47));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, secondaryColor);
    return palette;
}

// The preview player as the transport sees it.
class PlayerTransport final : public TransportPlayer {
public:
    explicit PlayerTransport(PreviewPlayer& player) : player_(player) {}
    bool isPlaying() const override { return player_.rate() != 0; }
    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void seek(double time, std::function<void()> done) override {
        player_.seek(time, [done = std::move(done)](bool) { done(); });
    }

private:
    PreviewPlayer& player_;
};

// The player and the transport as the edit session sees them.
class SessionPreview final : public PreviewPort {
public:
    SessionPreview(PreviewPlayer& player, Transport& transport)
        : player_(player), transport_(transport) {}
    bool isPlaying() const override { return transport_.isPlaying(); }
    void pause() override { transport_.pause(); }
    void setAudioMix(std::shared_ptr<const AudioMix> mix) override {
        player_.setAudioMix(std::move(mix));
    }
    void setVideoComposition(std::shared_ptr<const VideoComposition> composition) override {
        player_.setVideoComposition(std::move(composition));
    }
    void moveTo(double t) override { transport_.moveTo(t); }

private:
    PreviewPlayer& player_;
    Transport& transport_;
};

double valueOf(const SettingControls& controls, SettingControl control) {
    switch (control) {
    case SettingControl::zoom:
        return controls.zoom;
    case SettingControl::tempo:
        return controls.tempo;
    case SettingControl::smoothing:
        return controls.smoothing;
    case SettingControl::cursorScale:
        return controls.cursorScale;
    case SettingControl::padding:
        return controls.padding;
    case SettingControl::cornerRadius:
        return controls.cornerRadius;
    case SettingControl::cropTop:
        return controls.cropTop;
    case SettingControl::cropBottom:
        return controls.cropBottom;
    case SettingControl::cropLeft:
        return controls.cropLeft;
    case SettingControl::cropRight:
        return controls.cropRight;
    case SettingControl::systemVolume:
        return controls.systemVolume;
    case SettingControl::micVolume:
        return controls.micVolume;
    case SettingControl::exportResolution:
        return controls.exportResolution;
    case SettingControl::exportFormat:
        return controls.exportFormat;
    case SettingControl::webcamEnabled:
        return controls.webcamEnabled ? 1 : 0;
    case SettingControl::webcamSize:
        return controls.webcamSize;
    case SettingControl::webcamZoom:
        return controls.webcamZoom;
    case SettingControl::webcamCorner:
        return controls.webcamCorner;
    }
    return 0;
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

void EditorFrame::closeEvent(QCloseEvent* event) {
    editor_.windowWillClose();
    event->accept();
}

EditorWindow& EditorWindow::show(const std::filesystem::path& folder) {
    auto editor = std::make_shared<EditorWindow>(folder);
    openEditors().push_back(editor);
    QWidget* window = editor->window();
    window->show();
    window->raise();
    window->activateWindow();
    return *editor;
}

const std::vector<std::shared_ptr<EditorWindow>>& EditorWindow::open() {
    return openEditors();
}

void EditorWindow::closeAll() {
    // Taken out first: the one-second release of a closing editor then finds nothing to erase.
    std::vector<std::shared_ptr<EditorWindow>> editors;
    editors.swap(openEditors());
    for (const auto& editor : editors) {
        editor->windowWillClose();
        editor->window()->close();
    }
}

EditorWindow::EditorWindow(const std::filesystem::path& folder) {
    composition_ = std::make_shared<Composition>(folder, 2560, 1440);
    composition_->setRebuildMode(Composition::RebuildMode::inBackground);
    player_ = std::make_unique<PreviewPlayer>();
    transportPlayer_ = std::make_unique<PlayerTransport>(*player_);
    const CaptureInfo& info = composition_->info();
    Transport::Timeline timeline;
    timeline.fps = static_cast<double>(info.fps);
    timeline.duration = info.duration;
    std::weak_ptr<Composition> weak = composition_;
    timeline.effectiveStart = [weak] {
        auto composition = weak.lock();
        return composition ? composition->effectiveStart() : 0.0;
    };
    timeline.cuts = [weak] {
        auto composition = weak.lock();
        return composition ? composition->settings().cuts : std::vector<CutRange>{};
    };
    transport_ = std::make_unique<Transport>(*transportPlayer_, std::move(timeline));
    previewPort_ = std::make_unique<SessionPreview>(*player_, *transport_);
    session_ = std::make_unique<EditSession>(composition_, previewPort_.get());
    session_->onChanged = [this](unsigned what) {
        refresh(what);
    };
    session_->onAlert = [] {
        QApplication::beep();
    };
    session_->onReveal = [](const std::filesystem::path& file) {
        // The desktop's file manager opens the folder; selecting the file is not portable.
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    };

    build(QString::fromStdString(folder.filename().string()));

    player_->replaceCurrentItem(std::make_shared<PlayerItem>(composition_->makePlayerItem()));
    previewView_->setPlayer(player_.get());

    // The player reports on its own thread; the transport is the context that carries the
    // reports to the GUI thread (Qt drops them once it is gone).
    Transport* transport = transport_.get();
    timeObserver_ = player_->addPeriodicTimeObserver(1.0 / 30, [transport](double time) {
        QMetaObject::invokeMethod(
            transport, [transport, time] { transport->playerTimeAdvanced(time); },
            Qt::QueuedConnection);
    });
    observing_ = true;
    player_->setEndHandler([transport] {
        QMetaObject::invokeMethod(
            transport, [transport] { transport->playbackEnded(); }, Qt::QueuedConnection);
    });
    player_->setErrorHandler([](const Error& error) { Log::write("Editor", error.message); });

    refresh(EditSession::refreshLabels | EditSession::refreshZooms | EditSession::refreshMask |
            EditSession::refreshExport);

    transport_->moveTo(composition_->effectiveStart());
}

EditorWindow::~EditorWindow() {
    if (keyMonitor_)
        qApp->removeEventFilter(this);
    if (previewView_)
        previewView_->setPlayer(nullptr);
    player_.reset();
}

void EditorWindow::build(const QString& title) {
    window_ = std::make_unique<EditorFrame>(*this);
    window_->setWindowTitle(QStringLiteral("Spulwerk \u2013 ") + title);
    window_->setPalette(darkPalette());
    window_->setAutoFillBackground(true);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);

    auto* content = new QHBoxLayout(window_.get());
    content->setContentsMargins(16, 16, 16, 14);
    content->setSpacing(16);
    content->addWidget(buildLeftColumn(), 1);
    content->addWidget(buildRightColumn(), 0);

    const int h = composition_->hasWebcam() ? 930 : 800;
    window_->setMinimumSize(1180, h);
    window_->resize(1320, std::max(h + 20, 820));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }

    qApp->installEventFilter(this);
    keyMonitor_ = true;
}

QWidget* EditorWindow::buildLeftColumn() {
    auto* column = new QWidget(window_.get());
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    previewContainer_ = new QWidget(column);
    previewContainer_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layers = new QGridLayout(previewContainer_);
    layers->setContentsMargins(0, 0, 0, 0);
    previewView_ = new PlayerView(previewContainer_);
    previewView_->setPictureSize(composition_->canvasWidth(), composition_->canvasHeight());
    maskDrawView_ = new MaskDrawView(previewContainer_);
    maskDrawView_->onFinish = [this](const Rect& drawn) {
        finishMask(drawn);
    };
    layers->addWidget(previewView_, 0, 0);
    layers->addWidget(maskDrawView_, 0, 0);
    stack->addWidget(previewContainer_, 1);

    stack->addWidget(buildTransportRow());

    const CaptureInfo& info = composition_->info();
    int sliderSteps = std::max(1, static_cast<int>(std::lround(info.duration * 1000)));
    timeSlider_ = new ValueSlider(0, info.duration, sliderSteps, column);
    connect(timeSlider_, &ValueSlider::realValueChanged, transport_.get(), &Transport::timeChanged);
    connect(transport_.get(), &Transport::positionChanged, timeSlider_, [this](double t) {
        QSignalBlocker quiet(timeSlider_);
        timeSlider_->setRealValue(t);
    });
    stack->addWidget(timeSlider_);

    trimLabel_ = label({}, pixelFont(11), secondaryColor, column);
    stack->addWidget(
        editRow(QStringLiteral("TRIM"),
                {rowButton(QStringLiteral("Anfang = hier"),
                           [this] { session_->setTrimStart(transport_->position()); }),
                 rowButton(QStringLiteral("Ende = hier"),
                           [this] { session_->setTrimEnd(transport_->position()); }),
                 rowButton(QStringLiteral("Zur\u00fccksetzen"), [this] { session_->resetTrim(); }),
                 trimLabel_}));
    cutLabel_ = label({}, pixelFont(11), secondaryColor, column);
    stack->addWidget(editRow(
        QStringLiteral("SCHNITT"),
        {rowButton(QStringLiteral("Von hier"),
                   [this] { session_->markCutStart(transport_->position()); }),
         rowButton(QStringLiteral("Bis hier"),
                   [this] { session_->addCut(transport_->position()); }),
         rowButton(QStringLiteral("Letzten entfernen"), [this] { session_->removeLastCut(); }),
         cutLabel_}));
    zoomPopup_ = new QComboBox(column);
    zoomPopup_->setFont(pixelFont(11));
    zoomPopup_->setMinimumWidth(180);
    connect(zoomPopup_, &QComboBox::activated, this,
            [this](int index) { session_->zoomSelectionChanged(index); });
    zoomModeLabel_ = label({}, pixelFont(11), secondaryColor, column);
    stack->addWidget(editRow(
        QStringLiteral("ZOOMS"),
        {zoomPopup_,
         rowButton(QStringLiteral("Anzeigen"), [this] { session_->jumpToSelectedZoom(); }),
         rowButton(QStringLiteral("L\u00f6schen"), [this] { session_->deleteSelectedZoom(); }),
         rowButton(QStringLiteral("Hier hinzuf\u00fcgen"),
                   [this] { session_->addZoomAtPlayhead(transport_->position()); }),
         rowButton(QStringLiteral("Automatik"), [this] { session_->resetZoomsToAuto(); }),
         zoomModeLabel_}));
    maskDrawButton_ =
        rowButton(QStringLiteral("Bereich aufziehen"), [this] { session_->toggleMaskDrawing(); });
    maskLabel_ = label({}, pixelFont(11), secondaryColor, column);
    stack->addWidget(editRow(
        QStringLiteral("VERPIXELN"),
        {maskDrawButton_,
         rowButton(QStringLiteral("Letzten entfernen"), [this] { session_->removeLastMask(); }),
         rowButton(QStringLiteral("Alle entfernen"), [this] { session_->removeAllMasks(); }),
         maskLabel_}));

    progressBar_ = new QProgressBar(column);
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->hide();
    stack->addWidget(progressBar_);
    statusLabel_ = label({}, pixelFont(11, QFont::Normal, true), secondaryColor, column);
    statusLabel_->setWordWrap(true);
    stack->addWidget(statusLabel_);
    return column;
}

QWidget* EditorWindow::buildTransportRow() {
    auto* container = new QWidget(window_.get());
    auto* row = new QHBoxLayout(container);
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
        auto* button = new QToolButton(container);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: none; }"));
        button->setIconSize(QSize(spec.size, spec.size));
        if (spec.direction == 0) {
            playButton_ = button;
            showPlaying(false);
            connect(button, &QToolButton::clicked, transport_.get(), &Transport::togglePlayback);
        } else {
            QString tip = QString::fromUtf8(spec.toolTip);
            button->setIcon(transportIcon(spec.symbol, secondaryColor, spec.size));
            button->setToolTip(tip);
            button->setAccessibleName(tip);
            double direction = spec.direction;
            bool wholeSecond = spec.wholeSecond;
            connect(button, &QToolButton::clicked, transport_.get(),
                    [this, direction, wholeSecond] {
                        double fps = transport_->fps();
                        transport_->step(direction * (wholeSecond || fps <= 0 ? 1.0 : 1.0 / fps));
                    });
        }
        buttons->addWidget(button);
    }
    connect(transport_.get(), &Transport::playingChanged, this, &EditorWindow::showPlaying);

    timeLabel_ =
        label(QStringLiteral("0,0 s"), tabularFont(13, QFont::Medium), secondaryColor, container);
    timeLabel_->setMinimumWidth(230);
    connect(transport_.get(), &Transport::timeTextChanged, timeLabel_, &QLabel::setText);

    row->addStretch(1);
    row->addLayout(buttons);
    row->addWidget(timeLabel_);
    row->addStretch(1);
    return container;
}

void EditorWindow::showPlaying(bool playing) {
    playButton_->setIcon(
        transportIcon(playing ? TransportSymbol::pause : TransportSymbol::play, Qt::white, 26));
    playButton_->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Abspielen"));
}

QPushButton* EditorWindow::rowButton(const QString& text, std::function<void()> action) {
    auto* button = new QPushButton(text, window_.get());
    button->setFont(pixelFont(11));
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QPushButton::clicked, this, std::move(action));
    return button;
}

QWidget* EditorWindow::editRow(const QString& heading, const std::vector<QWidget*>& items) {
    auto* container = new QWidget(window_.get());
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    QLabel* title = label(heading, pixelFont(10, QFont::DemiBold), tertiaryColor, container);
    title->setFixedWidth(64);
    row->addWidget(title);
    for (QWidget* item : items)
        row->addWidget(item);
    row->addStretch(1);
    return container;
}

ValueSlider* EditorWindow::settingSlider(double minimum, double maximum, SettingControl control) {
    auto* slider = new ValueSlider(minimum, maximum, 1000, window_.get());
    connect(slider, &ValueSlider::realValueChanged, this,
            [this, control](double value) { settingChanged(control, value); });
    settingSliders_.emplace_back(slider, control);
    return slider;
}

QLabel* EditorWindow::valueLabel() {
    QLabel* result = label({}, tabularFont(10, QFont::Normal), secondaryColor, window_.get());
    result->setFixedWidth(60);
    return result;
}

QWidget* EditorWindow::valueRow(ValueSlider* slider, QLabel* valueText) {
    auto* container = new QWidget(window_.get());
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    slider->setFixedWidth(128);
    row->addWidget(slider);
    row->addWidget(valueText);
    row->addStretch(1);
    return container;
}

void EditorWindow::createSettingControls() {
    using C = SettingControl;
    zoomSlider_ = settingSlider(1, 3, C::zoom);
    tempoControl_ = new SegmentedControl(
        {QStringLiteral("Schnell"), QStringLiteral("Normal"), QStringLiteral("Ruhig")},
        window_.get());
    smoothingSlider_ = settingSlider(0, 1, C::smoothing);
    cursorSlider_ = settingSlider(0.8, 2.6, C::cursorScale);
    colorWell_ = new ColorWell(window_.get());
    paddingSlider_ = settingSlider(0, 0.14, C::padding);
    cornerSlider_ = settingSlider(0, 48, C::cornerRadius);
    cropTopSlider_ = settingSlider(0, 0.4, C::cropTop);
    cropBottomSlider_ = settingSlider(0, 0.4, C::cropBottom);
    cropLeftSlider_ = settingSlider(0, 0.4, C::cropLeft);
    cropRightSlider_ = settingSlider(0, 0.4, C::cropRight);
    systemVolumeSlider_ = settingSlider(0, 2, C::systemVolume);
    micVolumeSlider_ = settingSlider(0, 2, C::micVolume);
    exportResolutionControl_ = new SegmentedControl(
        {QStringLiteral("1080p"), QStringLiteral("1440p"), QStringLiteral("4K")}, window_.get());
    exportFormatControl_ =
        new SegmentedControl({QStringLiteral("MP4"), QStringLiteral("MOV")}, window_.get());
    const std::pair<SegmentedControl*, SettingControl> segmented[] = {
        {tempoControl_, C::tempo},
        {exportResolutionControl_, C::exportResolution},
        {exportFormatControl_, C::exportFormat}};
    for (auto [control, which] : segmented)
        connect(control, &SegmentedControl::selectionChanged, this,
                [this, which](int index) { settingChanged(which, index); });
    connect(colorWell_, &ColorWell::colorChanged, this, [this](const QColor& chosen) {
        QColor rgb = chosen.toRgb();
        session_->colourChanged(DeviceRgb{rgb.redF(), rgb.greenF(), rgb.blueF()});
    });

    // Without a webcam these are never shown and keep their blank state.
    webcamCheckbox_ = new QCheckBox(QStringLiteral("anzeigen"), window_.get());
    webcamCheckbox_->setStyleSheet(QStringLiteral("QCheckBox { color: white; }"));
    webcamSizeSlider_ = new ValueSlider(0.14, 0.45, 1000, window_.get());
    webcamZoomSlider_ = new ValueSlider(1, 2.2, 1000, window_.get());
    webcamCornerPopup_ = new QComboBox(window_.get());
    webcamCornerPopup_->setFont(pixelFont(11));
    webcamCornerPopup_->addItems({QStringLiteral("Unten rechts"), QStringLiteral("Unten links"),
                                  QStringLiteral("Oben rechts"), QStringLiteral("Oben links")});
    if (composition_->hasWebcam()) {
        settingSliders_.emplace_back(webcamSizeSlider_, C::webcamSize);
        settingSliders_.emplace_back(webcamZoomSlider_, C::webcamZoom);
        connect(webcamCheckbox_, &QCheckBox::toggled, this,
                [this](bool on) { settingChanged(C::webcamEnabled, on ? 1 : 0); });
        for (auto [slider, which] : {std::pair{webcamSizeSlider_, C::webcamSize},
                                     std::pair{webcamZoomSlider_, C::webcamZoom}})
            connect(slider, &ValueSlider::realValueChanged, this,
                    [this, which](double value) { settingChanged(which, value); });
        connect(webcamCornerPopup_, &QComboBox::activated, this,
                [this](int index) { settingChanged(C::webcamCorner, index); });
    } else {
        for (QWidget* control : std::initializer_list<QWidget*>{
                 webcamCheckbox_, webcamSizeSlider_, webcamZoomSlider_, webcamCornerPopup_})
            control->hide();
    }

    zoomPercentLabel_ = valueLabel();
    systemVolumeLabel_ = valueLabel();
    micVolumeLabel_ = valueLabel();
    cropTopLabel_ = valueLabel();
    cropBottomLabel_ = valueLabel();
    cropLeftLabel_ = valueLabel();
    cropRightLabel_ = valueLabel();
    refreshControls();
}

void EditorWindow::settingChanged(SettingControl control, double value) {
    session_->settingChanged(control, value);
}

void EditorWindow::refreshControls() {
    const SettingControls& controls = session_->controls();
    for (auto [slider, which] : settingSliders_) {
        QSignalBlocker quiet(slider);
        slider->setRealValue(valueOf(controls, which));
    }
    const std::pair<SegmentedControl*, int> segmented[] = {
        {tempoControl_, controls.tempo},
        {exportResolutionControl_, controls.exportResolution},
        {exportFormatControl_, controls.exportFormat}};
    for (auto [control, index] : segmented) {
        QSignalBlocker quiet(control);
        control->setSelectedSegment(index);
    }
    if (controls.colour)
        colorWell_->setColor(QColor::fromRgbF(static_cast<float>(controls.colour->red),
                                              static_cast<float>(controls.colour->green),
                                              static_cast<float>(controls.colour->blue)));
    if (composition_->hasWebcam()) {
        QSignalBlocker quietBox(webcamCheckbox_);
        webcamCheckbox_->setChecked(controls.webcamEnabled);
        QSignalBlocker quietPopup(webcamCornerPopup_);
        webcamCornerPopup_->setCurrentIndex(std::clamp(controls.webcamCorner, 0, 3));
    }
}

void EditorWindow::refresh(unsigned what) {
    if (!window_)
        return;
    if (what & EditSession::refreshControls)
        refreshControls();
    if (what & EditSession::refreshLabels) {
        const EditLabels& labels = session_->labels();
        const std::pair<QLabel*, const std::string*> texts[] = {
            {trimLabel_, &labels.trim},
            {cutLabel_, &labels.cut},
            {cropTopLabel_, &labels.cropTop},
            {cropBottomLabel_, &labels.cropBottom},
            {cropLeftLabel_, &labels.cropLeft},
            {cropRightLabel_, &labels.cropRight},
            {systemVolumeLabel_, &labels.systemVolume},
            {micVolumeLabel_, &labels.micVolume},
            {zoomPercentLabel_, &labels.zoomPercent},
            {zoomModeLabel_, &labels.zoomMode},
            {maskLabel_, &labels.mask}};
        for (auto [target, value] : texts)
            target->setText(text(*value));
        // A cut changed under the playhead changes the time text's mark.
        transport_->updateTimeLabel(transport_->position());
    }
    if (what & EditSession::refreshZooms) {
        const ZoomList& zooms = session_->zoomList();
        QSignalBlocker quiet(zoomPopup_);
        zoomPopup_->clear();
        for (const std::string& title : zooms.titles)
            zoomPopup_->addItem(text(title));
        zoomPopup_->setCurrentIndex(zooms.selected);
    }
    if (what & EditSession::refreshMask) {
        bool drawing = session_->maskDrawing();
        maskDrawView_->setDrawing(drawing);
        maskDrawButton_->setText(drawing ? QStringLiteral("Abbrechen")
                                         : QStringLiteral("Bereich aufziehen"));
    }
    if (what & EditSession::refreshExport) {
        const ExportState& state = session_->exportState();
        renderButton_->setEnabled(!state.running);
        progressBar_->setVisible(state.running);
        progressBar_->setValue(static_cast<int>(std::lround(state.progress * 1000)));
        statusLabel_->setText(text(state.status));
        revealRenderButton_->setVisible(state.revealAvailable);
    }
}

void EditorWindow::undo() {
    session_->undo();
}

void EditorWindow::redo() {
    session_->redo();
}

QFrame* EditorWindow::card(const QString& title,
                           const std::vector<std::pair<QString, QWidget*>>& rows) {
    auto* panel = new QFrame(window_.get());
    panel->setObjectName(QStringLiteral("card"));
    panel->setStyleSheet(QStringLiteral(
        "QFrame#card { background: rgba(255, 255, 255, 14); border-radius: 10px; }"));
    panel->setFixedWidth(330);
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(14, 11, 14, 12);
    stack->setSpacing(8);
    QLabel* heading = label(title.toUpper(), pixelFont(10, QFont::DemiBold), tertiaryColor, panel);
    heading->setAccessibleName(title);
    stack->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(9);
    grid->setHorizontalSpacing(10);
    grid->setColumnMinimumWidth(0, 82);
    grid->setColumnMinimumWidth(1, 196);
    int row = 0;
    for (const auto& [rowTitle, control] : rows) {
        QLabel* name = label(rowTitle, pixelFont(12), Qt::white, panel);
        name->setFixedWidth(82);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(name, row, 0);
        control->setParent(panel);
        control->setMaximumWidth(196);
        // A slider of its own fills the column, as wide as the segmented controls; one with a
        // value label beside it is a value row of fixed parts.
        if (qobject_cast<QSlider*>(control))
            control->setFixedWidth(196);
        grid->addWidget(control, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    stack->addLayout(grid);
    cards_.push_back(panel);
    return panel;
}

QWidget* EditorWindow::buildRightColumn() {
    createSettingControls();
    auto* column = new QWidget(window_.get());
    column->setFixedWidth(330);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    auto* document = new QWidget();
    auto* cards = new QVBoxLayout(document);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    cards->addWidget(card(QStringLiteral("Kamera"), {{QStringLiteral("Zoomst\u00e4rke"),
                                                      valueRow(zoomSlider_, zoomPercentLabel_)},
                                                     {QStringLiteral("Tempo"), tempoControl_}}));
    cards->addWidget(
        card(QStringLiteral("Cursor"), {{QStringLiteral("Gl\u00e4ttung"), smoothingSlider_},
                                        {QStringLiteral("Gr\u00f6\u00dfe"), cursorSlider_}}));
    if (composition_->hasWebcam())
        cards->addWidget(
            card(QStringLiteral("Facecam"), {{QStringLiteral("Kamera-Bild"), webcamCheckbox_},
                                             {QStringLiteral("Gr\u00f6\u00dfe"), webcamSizeSlider_},
                                             {QStringLiteral("Zoom"), webcamZoomSlider_},
                                             {QStringLiteral("Ecke"), webcamCornerPopup_}}));
    cards->addWidget(card(QStringLiteral("Look"), {{QStringLiteral("Hintergrund"), colorWell_},
                                                   {QStringLiteral("Rand"), paddingSlider_},
                                                   {QStringLiteral("Ecken"), cornerSlider_}}));
    cards->addWidget(
        card(QStringLiteral("Zuschnitt"),
             {{QStringLiteral("Oben"), valueRow(cropTopSlider_, cropTopLabel_)},
              {QStringLiteral("Unten"), valueRow(cropBottomSlider_, cropBottomLabel_)},
              {QStringLiteral("Links"), valueRow(cropLeftSlider_, cropLeftLabel_)},
              {QStringLiteral("Rechts"), valueRow(cropRightSlider_, cropRightLabel_)}}));
    cards->addWidget(
        card(QStringLiteral("Ton"),
             {{QStringLiteral("Systemton"), valueRow(systemVolumeSlider_, systemVolumeLabel_)},
              {QStringLiteral("Mikrofon"), valueRow(micVolumeSlider_, micVolumeLabel_)}}));
    cards->addWidget(card(QStringLiteral("Export"),
                          {{QStringLiteral("Aufl\u00f6sung"), exportResolutionControl_},
                           {QStringLiteral("Format"), exportFormatControl_}}));
    cards->addStretch(1);

    sidebar_ = new QScrollArea(column);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sidebar_->setWidgetResizable(true);
    sidebar_->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    sidebar_->setWidget(document);
    sidebar_->setFixedWidth(330);
    stack->addWidget(sidebar_, 1);

    auto bigButton = [&](const QString& text, const QColor& tint) {
        auto* button = new QPushButton(text, column);
        button->setFont(pixelFont(14, QFont::DemiBold));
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
    };
    renderButton_ = bigButton(QStringLiteral("Video rendern"), QColor::fromRgbF(1.0f, 0.42f, 0.1f));
    renderButton_->setDefault(true);
    renderButton_->setAutoDefault(true);
    connect(renderButton_, &QPushButton::clicked, this, [this] { session_->renderMovie(); });
    revealRenderButton_ = bigButton(QStringLiteral("Im Dateimanager zeigen"), QColor(10, 132, 255));
    revealRenderButton_->hide();
    connect(revealRenderButton_, &QPushButton::clicked, this,
            [this] { session_->revealRenderedMovie(); });
    stack->addWidget(renderButton_);
    stack->addWidget(revealRenderButton_);
    return column;
}

QStringList EditorWindow::cardTitles() const {
    QStringList titles;
    for (QFrame* panel : cards_)
        if (auto* heading = panel->findChild<QLabel*>())
            titles << heading->accessibleName();
    return titles;
}

bool EditorWindow::textFieldHasFocus() const {
    QWidget* focus = window_->focusWidget();
    if (!focus)
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    return qobject_cast<QAbstractSpinBox*>(focus) != nullptr;
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    if (static_cast<QWidget*>(watched)->window() != window_.get())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    EditorKeyContext context;
    context.fps = transport_->fps();
    context.textFieldHasFocus = textFieldHasFocus();
    context.maskDrawing = maskDrawView_->isDrawing();
    EditorKeyAction action = editorKeyAction(key->key(), key->modifiers(), context);
    using Kind = EditorKeyAction::Kind;
    switch (action.kind) {
    case Kind::pass:
        return false;
    case Kind::togglePlayback:
        transport_->togglePlayback();
        break;
    case Kind::step:
        transport_->step(action.step);
        break;
    case Kind::stopMaskDrawing:
        stopMaskDrawing();
        break;
    case Kind::undo:
        undo();
        break;
    case Kind::redo:
        redo();
        break;
    }
    return true;
}

void EditorWindow::stopMaskDrawing() {
    session_->setMaskDrawing(false);
}

void EditorWindow::finishMask(const Rect& drawn) {
    // The rectangle is in the overlay's coordinates and the bounds in the player view's; both
    // views fill the preview container, so the offset between them is normally none.
    const QPoint offset = maskDrawView_->pos() - previewView_->pos();
    const Rect inPlayerView{drawn.x + offset.x(), drawn.y + offset.y(), drawn.width, drawn.height};
    session_->finishMask(inPlayerView, previewView_->pictureBounds(), transport_->position());
}

void EditorWindow::windowWillClose() {
    if (closing_)
        return;
    closing_ = true;
    transport_->close();
    player_->pause();
    if (observing_) {
        player_->removeTimeObserver(timeObserver_);
        observing_ = false;
    }
    player_->setEndHandler({});
    player_->setErrorHandler({});
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    // Replaces a delayed save that is still pending.
    session_->saveNow();
    // One second more in the list of open editors, then released (by identity).
    QTimer::singleShot(1000, qApp, [self = static_cast<const EditorWindow*>(this)] {
        auto& editors = openEditors();
        auto found = std::find_if(editors.begin(), editors.end(),
                                  [self](const auto& editor) { return editor.get() == self; });
        if (found != editors.end())
            editors.erase(found);
    });
}

} // namespace spulwerk
