// The panel shown while a recording runs: the record symbol, the elapsed time and "Stopp" in
// the lower-right corner of the screen, with the round live webcam picture at its left when
// the webcam is recorded. Clicks reach its button, the keyboard focus never comes to it.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QLabel;
class QScreen;
class QWidget;

namespace spulwerk {

class OverlayWindow;
class RoundPicture;

// "Aufnahme stoppen (Strg+Umschalt+Alt+S)", or "Aufnahme stoppen" without keys.
QString stopToolTip(const QString& keys);

class RecordingPanel : public QObject {
    Q_OBJECT
public:
    explicit RecordingPanel(QObject* parent = nullptr);
    ~RecordingPanel() override;

    // 190 × 44, or 254 × 60 with the webcam picture; on `screen`, null meaning the primary
    // screen. The time shows "0:00" until setText(). A panel already shown is replaced.
    void show(QScreen* screen, bool withWebcam);
    // Hides and drops the panel; harmless when none is shown.
    void close();
    // The time text ("1:05"); kept for a panel shown later.
    void setText(const QString& text);
    // The keys that stop the recording from any program ("Strg+Umschalt+Alt+S"), shown in the
    // panel's tooltip; empty for none. Kept for a panel shown later.
    void setStopKeys(const QString& keys);
    // The webcam's latest picture; drawn mirrored, filling the circle, at most 15 times a
    // second (pictures in between are skipped). Ignored without webcam.
    void setWebcamFrame(const QImage& frame);

    bool isShown() const;
    QWidget* window() const;

signals:
    void stopClicked();

private:
    std::unique_ptr<OverlayWindow> window_;
    QLabel* time_ = nullptr;
    RoundPicture* webcam_ = nullptr;
    QString text_ = QStringLiteral("0:00");
    QString stopKeys_;
    QWidget* stop_ = nullptr;
    QElapsedTimer shownFrame_; // since the webcam picture last changed
};

} // namespace spulwerk
