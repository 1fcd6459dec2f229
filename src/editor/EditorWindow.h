// The studio editor of one recording folder: the live preview with its transport and edit
// rows on the left, the setting cards and the export button on the right. Several may be
// open at once, also on the same folder; each owns its own composition and player.
//
// The window owns the engine (composition, player, transport, edit session) and lays out its
// parts: TransportBar with the "Ergebnis abspielen" switch, the TimelineView, EditRows,
// SettingCards and ExportControls. Each part forwards what the user does to the transport or the
// session and shows what they report; the window only routes the session's notices and the keys.
#pragma once

#include "editor/MaskDrawView.h"
#include "editor/PlayerView.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QTimer;
class QLabel;
class QPushButton;
class QToolButton;

namespace spulwerk {

class Composition;
class PreviewPlayer;
class Transport;
class TransportPlayer;
class ValueSlider;
class EditorWindow;
class EditSession;
class EditRows;
class ExportControls;
class PreviewPort;
class ResultPlayback;
class SettingCards;
class TimelineMedia;
class TimelineModel;
class TimelineView;
class TransportBar;

// The editor's top-level widget: tells its editor when it is about to close.
class EditorFrame : public QWidget {
    Q_OBJECT
public:
    explicit EditorFrame(EditorWindow& editor) : editor_(editor) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    EditorWindow& editor_;
};

class EditorWindow : public QObject {
    Q_OBJECT
public:
    // Opens an editor on the folder and brings its window to the front. Throws the errors of
    // the folder's capture.json and pointer.json unchanged; then no editor exists.
    static EditorWindow& show(const std::filesystem::path& folder);
    // The open editors in opening order; an editor stays here one second after its window
    // closed, which keeps it alive until then.
    static const std::vector<std::shared_ptr<EditorWindow>>& open();
    // Closes every open editor (each saves at once, as when its window closes) and releases
    // them now. The program calls this when its event loop has ended: widgets must go before
    // the application object, and an edit still waiting for its delayed save must not be lost.
    static void closeAll();
    // Asked before the program quits from its menu: saves every open editor now and returns
    // true when all of them could be saved. Otherwise the first editor whose project.json
    // could not be written comes to the front and asks, as closing it would, and the program
    // goes on running.
    static bool mayQuit();
    // How "Im Dateimanager zeigen" shows the exported movie: the shell sets the desktop's file
    // manager with the file selected. Until it does, the movie's folder is opened.
    using FileRevealer = std::function<void(const std::filesystem::path& file)>;
    static void setFileRevealer(FileRevealer revealer);

    // Throws like show(); the window is built but not shown.
    explicit EditorWindow(const std::filesystem::path& folder);
    ~EditorWindow() override;

    // Asked by the window when the user closes it: true when project.json holds the edits,
    // or the user chose to close without them. Otherwise the window stays open and asks
    // whether to close without saving.
    bool mayClose();
    // Called by the window before it closes.
    void windowWillClose();

    QWidget* window() const { return window_.get(); }
    Composition& composition() const { return *composition_; }
    PreviewPlayer& player() const { return *player_; }
    Transport& transport() const { return *transport_; }
    EditSession& session() const { return *session_; }
    QLabel* timeLabel() const;
    TimelineView* timeline() const { return timelineView_; }
    TimelineModel& timelineModel() const { return *timelineModel_; }
    // The pictures and waveforms made so far; null once the window has closed.
    const TimelineMedia* timelineMedia() const { return timelineMedia_.get(); }
    ResultPlayback& resultPlayback() const { return *resultPlayback_; }
    QCheckBox* resultSwitch() const { return resultSwitch_; }
    QToolButton* playButton() const;
    PlayerView* previewView() const { return previewView_; }
    MaskDrawView* maskDrawView() const { return maskDrawView_; }
    QPushButton* maskDrawButton() const;
    QLabel* maskLabel() const;
    QPushButton* renderButton() const;
    QPushButton* revealRenderButton() const;
    // What is wrong with project.json (a failed save, a damaged file set aside); hidden when
    // nothing is.
    QLabel* projectLabel() const { return projectLabel_; }
    // The titles of the cards shown, top to bottom.
    QStringList cardTitles() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(const QString& title);
    QWidget* buildLeftColumn();
    QWidget* buildPreview(QWidget* parent);
    QWidget* buildTransportRow(QWidget* parent);
    QWidget* buildTimelineArea(QWidget* parent);
    QWidget* buildRightColumn();
    bool textFieldHasFocus() const;

    // What the session reported, handed to the parts that show it.
    void refresh(unsigned what);
    void finishMask(const Rect& drawn);
    // Asks for exact pictures of what the timeline shows, once it rests at a new view.
    void timelineViewChanged();

    std::shared_ptr<Composition> composition_;
    std::unique_ptr<EditorFrame> window_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<TransportPlayer> transportPlayer_;
    std::unique_ptr<PreviewPort> previewPort_;
    std::unique_ptr<EditSession> session_;
    std::unique_ptr<TimelineModel> timelineModel_;
    std::unique_ptr<TimelineMedia> timelineMedia_;
    std::unique_ptr<ResultPlayback> resultPlayback_;
    // Declared last among the engine parts: it goes first, so that none of its callbacks runs
    // once the transport and the views are being taken down.
    std::unique_ptr<PreviewPlayer> player_;
    int timeObserver_ = -1;
    bool observing_ = false;
    bool keyMonitor_ = false;
    bool closing_ = false;
    bool discardUnsaved_ = false; // the user chose to close although the save failed

    // The window's parts; the widgets are owned by the window.
    PlayerView* previewView_ = nullptr;
    MaskDrawView* maskDrawView_ = nullptr;
    TransportBar* transportBar_ = nullptr;
    QCheckBox* resultSwitch_ = nullptr;
    TimelineView* timelineView_ = nullptr;
    QTimer* detailTimer_ = nullptr;
    double detailFrom_ = -1, detailTo_ = -1, detailSpacing_ = -1; // the view last asked for
    EditRows* editRows_ = nullptr;
    SettingCards* settingCards_ = nullptr;
    ExportControls* exportControls_ = nullptr;
    QLabel* projectLabel_ = nullptr;
};

} // namespace spulwerk
