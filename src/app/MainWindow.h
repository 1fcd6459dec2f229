// The start screen: what to record, frame rate, zooms, sound, webcam with its live picture,
// the record button, the check video, editing and revealing recordings, and the status line.
// It shows what the recording flow tells it and forwards every click to the flow.
#pragma once

#include "app/CameraPreviewView.h"
#include "app/SourceTypeControl.h"
#include "flow/FlowPorts.h"

#include <QMainWindow>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace spulwerk {

class RecordingFlow;

class MainWindow final : public QMainWindow, public MainWindowPort {
public:
    static constexpr QSize contentSize{580, 634};
    static constexpr int popupWidth = 496;
    static constexpr int statusWidth = 530;

    // autoZoom: the stored choice. quit: "Spulwerk beenden" and Ctrl+Q. Closing the window
    // only hides it: the program may show it again.
    MainWindow(bool autoZoom, std::function<void()> quit);

    // Forwards the controls' actions; once, before the window is shown.
    void connectTo(RecordingFlow* flow);

    // MainWindowPort
    Choices choices() const override;
    void setSourceType(SourceType type) override;
    void setSourceItems(const std::vector<std::string>& labels) override;
    void setStatusText(const std::string& text) override;
    void setControlsEnabled(bool enabled) override;
    void setRecordButtonEnabled(bool enabled) override;
    void setWebcamChecked(bool checked) override;
    void setProgressVisible(bool visible) override;
    void setProgress(double fraction) override;
    void setCameraPreview(std::shared_ptr<WebcamPreview> preview) override;
    void bringToFront() override;
    void hide() override { QMainWindow::hide(); }

    // The controls, for tests and screenshots.
    SourceTypeControl* sourceTypeControl() const { return sourceType_; }
    QComboBox* displayPopup() const { return displayPopup_; }
    QPushButton* refreshButton() const { return refresh_; }
    QComboBox* fpsPopup() const { return fpsPopup_; }
    QCheckBox* autoZoomBox() const { return autoZoom_; }
    QCheckBox* systemAudioBox() const { return systemAudio_; }
    QCheckBox* microphoneBox() const { return microphone_; }
    QCheckBox* webcamBox() const { return webcam_; }
    CameraPreviewView* webcamPreview() const { return preview_; }
    QPushButton* recordButton() const { return record_; }
    QPushButton* renderButton() const { return render_; }
    QPushButton* studioButton() const { return studio_; }
    QPushButton* revealButton() const { return reveal_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* statusLabel() const { return status_; }
    const std::vector<QLabel*>& sectionLabels() const { return sections_; }
    // "Spulwerk beenden"; the overlays carry it too, as the main window is hidden while
    // recording.
    QAction* quitAction() const { return quit_; }

private:
    void buildMenus(std::function<void()> quit);
    void fitHeight();

    SourceTypeControl* sourceType_ = nullptr;
    QComboBox* displayPopup_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QComboBox* fpsPopup_ = nullptr;
    QCheckBox* autoZoom_ = nullptr;
    QCheckBox* systemAudio_ = nullptr;
    QCheckBox* microphone_ = nullptr;
    QCheckBox* webcam_ = nullptr;
    CameraPreviewView* preview_ = nullptr;
    QPushButton* record_ = nullptr;
    QPushButton* render_ = nullptr;
    QPushButton* studio_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* quit_ = nullptr;
    std::vector<QLabel*> sections_;
};

} // namespace spulwerk
