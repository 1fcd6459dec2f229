#include "editor/EditorWindow.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "editor/EditRows.h"
#include "editor/EditorControls.h"
#include "editor/ExportControls.h"
#include "editor/SettingCards.h"
#include "editor/TimelineView.h"
#include "editor/TransportBar.h"
#include "editor/WindowStyle.h"
#include "preview/PreviewPlayer.h"
#include "render/Composition.h"
#include "studio/EditSession.h"
#include "studio/EditorKeys.h"
#include "studio/ResultPlayback.h"
#include "studio/TimelineMedia.h"
#include "studio/TimelineModel.h"
#include "studio/Transport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace spulwerk {

namespace {

std::vector<std::shared_ptr<EditorWindow>>& openEditors() {
    static std::vector<std::shared_ptr<EditorWindow>> editors;
    return editors;
}

EditorWindow::FileRevealer& fileRevealer() {
    static EditorWindow::FileRevealer revealer = [](const std::filesystem::path& file) {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    };
    return revealer;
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

} // namespace

void EditorFrame::closeEvent(QCloseEvent* event) {
    if (!editor_.mayClose()) {
        event->ignore();
        return;
    }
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

void EditorWindow::setFileRevealer(FileRevealer revealer) {
    if (revealer)
        fileRevealer() = std::move(revealer);
}

const std::vector<std::shared_ptr<EditorWindow>>& EditorWindow::open() {
    return openEditors();
}

bool EditorWindow::mayQuit() {
    for (const auto& editor : openEditors()) {
        if (editor->closing_ || editor->mayClose())
            continue;
        editor->window()->raise();
        editor->window()->activateWindow();
        return false;
    }
    return true;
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
        fileRevealer()(file);
    };

    resultPlayback_ = std::make_unique<ResultPlayback>(*transport_, [weak] {
        auto composition = weak.lock();
        return composition ? composition->keptSegments() : std::vector<TimeSegment>{};
    });
    timelineModel_ = std::make_unique<TimelineModel>(*session_, info.systemAudio, info.microphone);
    timelineModel_->onSeek = [this](double t) {
        transport_->timeChanged(t);
        timelineModel_->setPlayhead(t);
    };

    build(QString::fromStdString(folder.filename().string()));

    // The strip and waveforms come in while the editor is already in use.
    TimelineMedia::Options mediaOptions;
    mediaOptions.pictureHeight = static_cast<int>(
        std::lround(timelineModel_->metrics().strip * window_->devicePixelRatioF()));
    timelineMedia_ =
        std::make_unique<TimelineMedia>(*composition_, mainThreadDeliver(), mediaOptions);
    timelineMedia_->onUpdate = [this] {
        timelineView_->update();
    };
    timelineView_->setMedia(timelineMedia_.get());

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
    // Reported on the player's thread for every picture it could not make; the view says why
    // instead of staying black (Qt drops the call once the view is gone).
    player_->setErrorHandler([this, view = QPointer<PlayerView>(previewView_)](const Error& error) {
        Log::write("Editor", error.message);
        QMetaObject::invokeMethod(
            view,
            [this, view, error] {
                if (view && !closing_)
                    view->setMessage(QString::fromStdString(session_->previewProblem(error)));
            },
            Qt::QueuedConnection);
    });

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
    window_->setPalette(style::darkPalette());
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
    stack->addWidget(buildPreview(column), 1);
    stack->addWidget(buildTransportRow(column));
    stack->addWidget(buildTimelineArea(column));
    editRows_ = new EditRows(*session_, *transport_, column);
    connect(editRows_, &EditRows::zoomChosen, timelineView_,
            [this](int index) { timelineModel_->zoomChosenInRow(index); });
    stack->addWidget(editRows_);
    exportControls_ = new ExportControls(*session_, column);
    stack->addWidget(exportControls_->progressBar());
    stack->addWidget(exportControls_->statusLabel());
    projectLabel_ =
        style::label({}, style::pixelFont(11, QFont::DemiBold), style::warningText(), column);
    projectLabel_->setWordWrap(true);
    projectLabel_->hide();
    stack->addWidget(projectLabel_);
    return column;
}

QWidget* EditorWindow::buildPreview(QWidget* parent) {
    auto* container = new QWidget(parent);
    container->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layers = new QGridLayout(container);
    layers->setContentsMargins(0, 0, 0, 0);
    previewView_ = new PlayerView(container);
    previewView_->setPictureSize(composition_->canvasWidth(), composition_->canvasHeight());
    maskDrawView_ = new MaskDrawView(container);
    maskDrawView_->onFinish = [this](const Rect& drawn) {
        finishMask(drawn);
    };
    layers->addWidget(previewView_, 0, 0);
    layers->addWidget(maskDrawView_, 0, 0);
    return container;
}

// The transport bar, and beside it the switch between the whole recording and the result.
QWidget* EditorWindow::buildTransportRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    transportBar_ = new TransportBar(*transport_, row);
    layout->addWidget(transportBar_, 1);
    resultSwitch_ = new QCheckBox(QStringLiteral("Ergebnis abspielen"), row);
    resultSwitch_->setFont(style::pixelFont(11));
    resultSwitch_->setFocusPolicy(Qt::TabFocus);
    resultSwitch_->setToolTip(
        QStringLiteral("Spielt ab, was das Video zeigen wird: ohne das Abgeschnittene und "
                       "ohne die Schnitte"));
    resultSwitch_->setChecked(false);
    connect(resultSwitch_, &QCheckBox::toggled, resultPlayback_.get(), &ResultPlayback::setEnabled);
    layout->addWidget(resultSwitch_, 0);
    return row;
}

// The recording laid out in time under the transport, on the source clock.
QWidget* EditorWindow::buildTimelineArea(QWidget* parent) {
    timelineView_ = new TimelineView(*timelineModel_, *session_, parent);
    timelineModel_->onViewChanged = [this] {
        timelineView_->update();
        timelineViewChanged();
    };
    detailTimer_ = new QTimer(timelineView_);
    detailTimer_->setSingleShot(true);
    detailTimer_->setInterval(150);
    connect(detailTimer_, &QTimer::timeout, timelineView_, [this] {
        if (timelineMedia_)
            timelineMedia_->showDetail(detailFrom_, detailTo_, detailSpacing_);
    });
    connect(transport_.get(), &Transport::positionChanged, timelineView_, [this](double t) {
        timelineModel_->setPlayhead(t);
        if (transport_->isPlaying())
            timelineModel_->reveal(t);
    });
    return timelineView_;
}

QWidget* EditorWindow::buildRightColumn() {
    auto* column = new QWidget(window_.get());
    column->setFixedWidth(330);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    settingCards_ = new SettingCards(*session_, composition_->hasWebcam(), column);
    stack->addWidget(settingCards_, 1);
    // The export controls are made with the left column, which is built first.
    exportControls_->renderButton()->setParent(column);
    exportControls_->revealButton()->setParent(column);
    stack->addWidget(exportControls_->renderButton());
    stack->addWidget(exportControls_->revealButton());
    return column;
}

void EditorWindow::timelineViewChanged() {
    const CaptureInfo& info = composition_->info();
    const double aspect = info.pixelHeight > 0 ? static_cast<double>(info.pixelWidth) /
                                                     static_cast<double>(info.pixelHeight)
                                               : 16.0 / 9;
    const double from = timelineModel_->visibleStart(), to = timelineModel_->visibleEnd();
    const double spacing = timelineModel_->pictureSpacing(aspect);
    // The playhead moving changes nothing here; a zoom or a scroll does, once it rests.
    if (from == detailFrom_ && to == detailTo_ && spacing == detailSpacing_)
        return;
    detailFrom_ = from;
    detailTo_ = to;
    detailSpacing_ = spacing;
    detailTimer_->start();
}

void EditorWindow::refresh(unsigned what) {
    if (!window_)
        return;
    editRows_->refresh(what);
    settingCards_->refresh(what);
    // Trim, cuts, zooms and volumes are drawn on the timeline.
    timelineView_->update();
    if (what & EditSession::refreshLabels) {
        // A cut changed under the playhead changes the time text's mark.
        transport_->updateTimeLabel(transport_->position());
        const std::string& project = session_->labels().project;
        projectLabel_->setText(QString::fromStdString(project));
        projectLabel_->setVisible(!project.empty());
    }
    if (what & EditSession::refreshMask)
        maskDrawView_->setDrawing(session_->maskDrawing());
    if (what & EditSession::refreshExport)
        exportControls_->refresh();
}

QLabel* EditorWindow::timeLabel() const {
    return transportBar_->timeLabel();
}

QToolButton* EditorWindow::playButton() const {
    return transportBar_->playButton();
}

QPushButton* EditorWindow::maskDrawButton() const {
    return editRows_->maskDrawButton();
}

QLabel* EditorWindow::maskLabel() const {
    return editRows_->maskLabel();
}

QPushButton* EditorWindow::renderButton() const {
    return exportControls_->renderButton();
}

QPushButton* EditorWindow::revealRenderButton() const {
    return exportControls_->revealButton();
}

QStringList EditorWindow::cardTitles() const {
    return settingCards_->cardTitles();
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
    context.timelineSelection =
        timelineModel_->selection().kind != TimelineModel::Selection::Kind::none;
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
        session_->setMaskDrawing(false);
        break;
    case Kind::undo:
        session_->undo();
        break;
    case Kind::redo:
        session_->redo();
        break;
    case Kind::render:
        // As the default button of a dialog would; nothing while an export runs.
        if (renderButton()->isEnabled())
            renderButton()->click();
        break;
    case Kind::deleteSelection:
        timelineModel_->deleteSelection();
        break;
    }
    return true;
}

void EditorWindow::finishMask(const Rect& drawn) {
    // The rectangle is in the overlay's coordinates and the bounds in the player view's; both
    // views fill the preview container, so the offset between them is normally none.
    const QPoint offset = maskDrawView_->pos() - previewView_->pos();
    const Rect inPlayerView{drawn.x + offset.x(), drawn.y + offset.y(), drawn.width, drawn.height};
    session_->finishMask(inPlayerView, previewView_->pictureBounds(), transport_->position());
}

bool EditorWindow::mayClose() {
    if (closing_ || discardUnsaved_)
        return true;
    Result<void> saved = session_->saveNow();
    if (saved)
        return true;
    // Asked without blocking: the window stays open until the user answers.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Spulwerk"),
                                QString::fromStdString(session_->labels().project),
                                QMessageBox::NoButton, window_.get());
    box->setInformativeText(
        QStringLiteral("Beim Schlie\u00dfen gehen die \u00c4nderungen verloren. Sie bleiben "
                       "erhalten, solange das Fenster offen ist."));
    QPushButton* discard =
        box->addButton(QStringLiteral("Ohne Sichern schlie\u00dfen"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        if (box->clickedButton() != discard)
            return;
        discardUnsaved_ = true;
        window_->close();
    });
    box->open();
    return false;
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
    // The strip and waveforms are not needed any more: their thread stops now.
    if (timelineView_)
        timelineView_->setMedia(nullptr);
    timelineMedia_.reset();
    if (keyMonitor_) {
        qApp->removeEventFilter(this);
        keyMonitor_ = false;
    }
    // Replaces a delayed save that is still pending.
    if (Result<void> saved = session_->saveNow(); !saved)
        Log::write("Editor", "project.json nicht gesichert: " + saved.error().message);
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
