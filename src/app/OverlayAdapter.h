// The flow's overlays on the overlay windows: countdown, arming panel, region picker,
// recording panel with the webcam picture, and the tray item.
#pragma once

#include "app/overlays/CountdownWindow.h"
#include "app/overlays/RecordingPanel.h"
#include "app/overlays/RegionArmPanel.h"
#include "app/overlays/StatusTray.h"
#include "flow/FlowPorts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class QAction;
class QScreen;

namespace spulwerk {

class RecordingFlow;

class OverlayAdapter final : public QObject, public OverlayPort {
public:
    OverlayAdapter();
    // The buttons' target; set once, before any overlay shows.
    void connectTo(RecordingFlow* flow);
    // The quit command's shortcut also works on the recording panel (the only window of ours
    // while recording).
    void setQuitAction(QAction* quit) { quit_ = quit; }

    // The screen that shows the display: same top-left corner in the desktop's points.
    static QScreen* screenFor(const DisplayInfo& display);

    bool hasScreen(const DisplayInfo& display) const override;
    void runCountdown(int from, std::function<void()> completion) override;
    void showRegionArmPanel(const DisplayInfo& display) override;
    void closeRegionArmPanel() override;
    void pickRegion(const DisplayInfo& display,
                    std::function<void(std::optional<Rect>)> completion) override;
    bool statusItemAvailable() const override;
    void installStatusItem() override;
    void removeStatusItem() override;
    void setStatusItemTitle(const std::string& title) override;
    void showRecordingPanel(const std::optional<DisplayInfo>& display,
                            std::shared_ptr<WebcamPreview> webcam) override;
    void removeRecordingPanel() override;
    void setRecordingPanelText(const std::string& text) override;
    void setStopKeysText(const std::string& keys) override;

    RecordingPanel& recordingPanel() { return recordingPanel_; }
    RegionArmPanel& armPanel() { return armPanel_; }
    CountdownWindow& countdown() { return countdown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showWebcamFrame();

    CountdownWindow countdown_;
    RegionArmPanel armPanel_;
    // Since the arming panel went: without a compositing manager the picker shows a still of
    // the screen, which must wait until the windows beneath the panel have repainted.
    QElapsedTimer armPanelClosed_;
    RecordingPanel recordingPanel_;
    StatusTray tray_;
    std::shared_ptr<WebcamPreview> webcam_;
    QAction* quit_ = nullptr;
    QTimer webcamTimer_; // the panel's round picture, while a webcam is recorded
};

// A BGRA picture as Qt draws it.
QImage toQImage(const BgraImage& image);

} // namespace spulwerk
