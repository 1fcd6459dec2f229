// The countdown before a recording starts: a 220 × 220 window in the middle of the screen
// that lets every click through to what lies below and shows 3, 2, 1.
#pragma once

#include "app/overlays/CountdownTicker.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QScreen;

namespace spulwerk {

class OverlayWindow;

class CountdownWindow : public QObject {
    Q_OBJECT
public:
    explicit CountdownWindow(QObject* parent = nullptr);
    ~CountdownWindow() override;

    // Shows `from` at once on `screen` (null: the primary screen), one less each second;
    // one second after showing 1 the window is gone and `completion` runs, exactly once. A
    // countdown still running is dropped without its completion; so is one whose
    // CountdownWindow is destroyed.
    void run(QScreen* screen, int from, std::function<void()> completion);

    bool isShown() const;
    // The window while it is shown (for tests and screenshots), otherwise null.
    QWidget* window() const;

private:
    void show(int number);
    void finish();

    CountdownTicker ticker_;
    std::unique_ptr<OverlayWindow> window_;
    QLabel* label_ = nullptr;
    std::function<void()> completion_;
};

} // namespace spulwerk
