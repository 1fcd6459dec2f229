// The arming panel of a region recording: "Fenster zurechtlegen, dann:" with the orange
// "Ausschnitt wählen" and the translucent "Abbrechen", at the bottom of the screen. It only
// reports the clicks; removing it is the caller's part.
#pragma once

#include <QObject>

#include <memory>

class QScreen;
class QWidget;

namespace spulwerk {

class OverlayWindow;

class RegionArmPanel : public QObject {
    Q_OBJECT
public:
    explicit RegionArmPanel(QObject* parent = nullptr);
    ~RegionArmPanel() override;

    // Shows the panel on `screen` (null: the primary screen); a panel already shown moves
    // there. Logs "Bereit-Feld angezeigt".
    void show(QScreen* screen);
    // Hides and drops the panel; harmless when none is shown.
    void close();
    bool isShown() const;
    QWidget* window() const;

signals:
    void proceedClicked();
    void cancelClicked();

private:
    std::unique_ptr<OverlayWindow> window_;
};

} // namespace spulwerk
