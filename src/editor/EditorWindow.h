// The studio editor of one recording folder: the live preview with its transport and edit
// rows on the left, the setting cards and the export button on the right. Several may be
// open at once, also on the same folder; each owns its own composition and player.
#pragma once

#include "editor/MaskDrawView.h"
#include "editor/PlayerView.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace spulwerk {

class Composition;
class PreviewPlayer;
class Transport;
class TransportPlayer;
class ValueSlider;
class SegmentedControl;
class ColorWell;
class EditorWindow;
class EditSession;
class PreviewPort;
enum class SettingControl;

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

    // Throws like show(); the window is built but not shown.
    explicit EditorWindow(const std::filesystem::path& folder);
    ~EditorWindow() override;

    // Called by the window before it closes.
    void windowWillClose();

    QWidget* window() const { return window_.get(); }
    Composition& composition() const { return *composition_; }
    PreviewPlayer& player() const { return *player_; }
    Transport& transport() const { return *transport_; }
    EditSession& session() const { return *session_; }
    QLabel* timeLabel() const { return timeLabel_; }
    ValueSlider* timeSlider() const { return timeSlider_; }
    QToolButton* playButton() const { return playButton_; }
    PlayerView* previewView() const { return previewView_; }
    MaskDrawView* maskDrawView() const { return maskDrawView_; }
    QPushButton* maskDrawButton() const { return maskDrawButton_; }
    QLabel* maskLabel() const { return maskLabel_; }
    QPushButton* renderButton() const { return renderButton_; }
    QPushButton* revealRenderButton() const { return revealRenderButton_; }
    // The titles of the cards shown, top to bottom.
    QStringList cardTitles() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(const QString& title);
    QWidget* buildLeftColumn();
    QWidget* buildRightColumn();
    QWidget* buildTransportRow();
    QWidget* editRow(const QString& heading, const std::vector<QWidget*>& items);
    QPushButton* rowButton(const QString& text, std::function<void()> action);
    QFrame* card(const QString& title, const std::vector<std::pair<QString, QWidget*>>& rows);
    QWidget* valueRow(ValueSlider* slider, QLabel* label);
    ValueSlider* settingSlider(double minimum, double maximum, SettingControl control);
    QLabel* valueLabel();
    void createSettingControls();
    void showPlaying(bool playing);
    bool textFieldHasFocus() const;

    // What the controls do is the edit session's; these hand it the playhead and show what
    // it reports.
    void settingChanged(SettingControl control, double value);
    void refresh(unsigned what);
    void refreshControls();
    void undo();
    void redo();
    void stopMaskDrawing();
    void finishMask(const Rect& drawn);

    std::shared_ptr<Composition> composition_;
    std::unique_ptr<EditorFrame> window_;
    QWidget* previewContainer_ = nullptr;
    PlayerView* previewView_ = nullptr;
    MaskDrawView* maskDrawView_ = nullptr;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<TransportPlayer> transportPlayer_;
    std::unique_ptr<PreviewPort> previewPort_;
    std::unique_ptr<EditSession> session_;
    // Declared last among the engine parts: it goes first, so that none of its callbacks runs
    // once the transport and the views are being taken down.
    std::unique_ptr<PreviewPlayer> player_;
    int timeObserver_ = -1;
    bool observing_ = false;
    bool keyMonitor_ = false;
    bool closing_ = false;

    QToolButton* playButton_ = nullptr;
    ValueSlider* timeSlider_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* trimLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* renderButton_ = nullptr;
    QPushButton* revealRenderButton_ = nullptr;

    ValueSlider* zoomSlider_ = nullptr;
    SegmentedControl* tempoControl_ = nullptr;
    ValueSlider* smoothingSlider_ = nullptr;
    ValueSlider* cursorSlider_ = nullptr;
    ValueSlider* paddingSlider_ = nullptr;
    ValueSlider* cornerSlider_ = nullptr;
    ColorWell* colorWell_ = nullptr;
    ValueSlider* systemVolumeSlider_ = nullptr;
    ValueSlider* micVolumeSlider_ = nullptr;
    SegmentedControl* exportResolutionControl_ = nullptr;
    SegmentedControl* exportFormatControl_ = nullptr;
    QCheckBox* webcamCheckbox_ = nullptr;
    ValueSlider* webcamSizeSlider_ = nullptr;
    QComboBox* webcamCornerPopup_ = nullptr;
    ValueSlider* webcamZoomSlider_ = nullptr;
    QLabel* systemVolumeLabel_ = nullptr;
    QLabel* micVolumeLabel_ = nullptr;
    ValueSlider* cropTopSlider_ = nullptr;
    ValueSlider* cropBottomSlider_ = nullptr;
    ValueSlider* cropLeftSlider_ = nullptr;
    ValueSlider* cropRightSlider_ = nullptr;
    QLabel* cropTopLabel_ = nullptr;
    QLabel* cropBottomLabel_ = nullptr;
    QLabel* cropLeftLabel_ = nullptr;
    QLabel* cropRightLabel_ = nullptr;
    QLabel* maskLabel_ = nullptr;
    QPushButton* maskDrawButton_ = nullptr;
    QLabel* cutLabel_ = nullptr;
    QComboBox* zoomPopup_ = nullptr;
    QLabel* zoomModeLabel_ = nullptr;
    QLabel* zoomPercentLabel_ = nullptr;
    QScrollArea* sidebar_ = nullptr;
    std::vector<QFrame*> cards_;
    std::vector<std::pair<ValueSlider*, SettingControl>> settingSliders_;
};

} // namespace spulwerk
