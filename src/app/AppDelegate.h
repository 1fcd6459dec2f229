// The program's root object: the desktop's services, the main window, the overlays, the
// editor's entry and the recording flow, wired together; the start-up sequence, another
// start handing over its arguments, and quitting.
#pragma once

#include "app/DesktopAdapter.h"
#include "app/MainWindow.h"
#include "app/OverlayAdapter.h"
#include "app/StudioEditor.h"
#include "flow/Permissions.h"
#include "flow/Recording.h"
#include "flow/RecordingFlow.h"
#include "flow/SourceList.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

// Threads: main thread only.
class AppDelegate final : public QObject {
public:
    explicit AppDelegate(std::vector<std::string> arguments);
    ~AppDelegate() override;

    // Builds the window, starts the source search and schedules the command line's actions.
    // False (with a message on stderr) when the desktop cannot be reached.
    bool applicationDidFinishLaunching();

    // "Spulwerk beenden", Ctrl+Q, the last window closed, SIGTERM: ends the program now, or
    // once a running recording has been finished.
    void requestQuit();

    // A later start of the program handed over its arguments.
    void handleAnotherStart(const std::vector<std::string>& arguments,
                            const std::string& workingFolder);

    // True once the program has decided to end (the event loop is told to quit).
    bool quitting() const { return quitting_; }

    MainWindow& window() { return *window_; }
    RecordingFlow& flow() { return *flow_; }
    OverlayAdapter& overlays() { return overlays_; }

protected:
    // Watches every window's close: the program ends with its last ordinary window, which
    // may be an editor as well as the main window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowClosed();
    // An editor window, when it first shows: no larger than the screen's free area, and
    // beside the main window rather than over it, so that both stay in sight.
    void placeBesideMainWindow(QWidget* window);
    void quitNow();

    std::vector<std::string> arguments_;
    std::optional<LinuxPlatform> platform_;
    std::unique_ptr<SourceSearch> search_;
    std::unique_ptr<RecordingFactory> recordings_;
    std::unique_ptr<Permissions> permissions_;
    std::unique_ptr<GlobalShortcut> stopKeys_;
    OverlayAdapter overlays_;
    DesktopAdapter desktop_;
    StudioEditor editor_;
    std::unique_ptr<MainWindow> window_;
    // Last, so it goes first: nothing it started reaches the shell after that.
    std::unique_ptr<RecordingFlow> flow_;
    bool quitting_ = false;
    std::vector<QPointer<QWidget>> placedWindows_;
};

} // namespace spulwerk
