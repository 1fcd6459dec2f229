#include "app/AppDelegate.h"

#include "base/Log.h"
#include "editor/EditorWindow.h"
#include "recording/RecordingFolder.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

#include <iostream>

namespace spulwerk {

AppDelegate::AppDelegate(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), desktop_([this] { quitNow(); }) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunching() {
    Result<LinuxPlatform> platform = LinuxPlatform::open();
    if (!platform) {
        std::cerr << platform.error().message << "\n";
        return false;
    }
    platform_ = platform.value();
    const auto ownPid = static_cast<uint32_t>(getpid());
    search_ = std::make_unique<PlatformSourceSearch>(*platform_, ownPid);
    recordings_ = std::make_unique<PlatformRecordings>(*platform_);
    permissions_ = std::make_unique<PlatformPermissions>(platform_->cameras());
    stopKeys_ = platform_->openGlobalShortcut();

    // The menus come with the window.
    // Quitting from the menu first asks an editor whose edits could not be saved.
    window_ = std::make_unique<MainWindow>(storedAutoZoom(), [this] {
        if (EditorWindow::mayQuit())
            requestQuit();
    });
    qApp->installEventFilter(this);
    RecordingFlow::Services services;
    services.window = window_.get();
    services.overlays = &overlays_;
    services.desktop = &desktop_;
    services.editor = &editor_;
    services.permissions = permissions_.get();
    services.recordings = recordings_.get();
    services.sources = search_.get();
    services.screenCast = platform_->screenCast().get();
    services.cameras = platform_->cameras();
    services.recordingsRoot = recordingsRoot();
    services.ownPid = ownPid;
    services.shortcut = stopKeys_.get();
    flow_ = std::make_unique<RecordingFlow>(std::move(services));
    window_->connectTo(flow_.get());
    overlays_.connectTo(flow_.get());
    overlays_.setQuitAction(window_->quitAction());

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        window_->move(area.center() - window_->rect().center());
    }
    window_->bringToFront();
    // External capture devices are V4L2 nodes: nothing to switch on before they are listed.
    flow_->refreshSources();
    flow_->applyLaunchOptions(parseLaunchOptions(arguments_));
    return true;
}

void AppDelegate::requestQuit() {
    if (quitting_ || !flow_)
        return;
    if (flow_->shouldTerminate() == RecordingFlow::TerminateReply::now)
        quitNow();
    // Otherwise the stop completion ends the program through the desktop port.
}

void AppDelegate::quitNow() {
    quitting_ = true;
    Log::flush();
    QCoreApplication::quit();
}

namespace {

// Main window and editors; panels, overlays (the region picker is a frameless window that
// bypasses the window manager), dialogs and menus do not keep the program.
bool isOrdinaryWindow(const QWidget* widget) {
    return widget->isWindow() && widget->windowType() == Qt::Window &&
           !(widget->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint));
}

} // namespace

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() != QEvent::Close && event->type() != QEvent::Show) ||
        !watched->isWidgetType() || !isOrdinaryWindow(static_cast<QWidget*>(watched)))
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Close)
        // After the close has been handled: a window that refused it is still visible.
        QMetaObject::invokeMethod(
            this, [this] { windowClosed(); }, Qt::QueuedConnection);
    else if (window != window_.get())
        placeBesideMainWindow(window);
    return false;
}

void AppDelegate::placeBesideMainWindow(QWidget* window) {
    std::erase_if(placedWindows_, [](const QPointer<QWidget>& placed) { return !placed; });
    for (const QPointer<QWidget>& placed : placedWindows_)
        if (placed == window)
            return; // placed once; afterwards where the user puts it
    placedWindows_.emplace_back(window);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Not yet mapped, the window knows no frame of its own: the main window's is the same
    // window manager's, and at least a title bar and thin borders are allowed for.
    QMargins frame(4, 28, 4, 4);
    if (window_ && window_->isVisible()) {
        const QRect outer = window_->frameGeometry(), inner = window_->geometry();
        frame = QMargins(std::max(frame.left(), inner.left() - outer.left()),
                         std::max(frame.top(), inner.top() - outer.top()),
                         std::max(frame.right(), outer.right() - inner.right()),
                         std::max(frame.bottom(), outer.bottom() - inner.bottom()));
    }
    QSize room = area.size().shrunkBy(frame);
    const bool mainShown = window_ && window_->isVisible() && !window_->isMinimized();
    // Beside the main window when the window's content allows that narrow a width.
    if (mainShown) {
        const int besideWidth =
            room.width() - window_->frameGeometry().width() - frame.left() - frame.right();
        const QSize content = window->layout() ? window->layout()->minimumSize() : QSize();
        room.setWidth(std::max(besideWidth, content.width()));
    }
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    window->resize(window->size().boundedTo(room));
    // At the right of the free area, the main window at its left: side by side when both
    // fit, else overlapping as little as the screen allows.
    // Before the window manager has framed it, a move places the window's own area.
    window->move(area.right() + 1 - frame.right() - window->width(), area.top() + frame.top());
    if (mainShown)
        window_->move(area.left(), window_->frameGeometry().top());
    // Once framed, the real frame may be larger than allowed for: pulled inside the area.
    QTimer::singleShot(300, window, [window, area] {
        const QRect outer = window->frameGeometry(), inner = window->geometry();
        const QSize extra = outer.size() - inner.size();
        window->resize(window->size().boundedTo(area.size() - extra));
        QRect framed(outer.topLeft(), window->size() + extra);
        framed.moveRight(std::min(framed.right(), area.right()));
        framed.moveBottom(std::min(framed.bottom(), area.bottom()));
        framed.moveLeft(std::max(framed.left(), area.left()));
        framed.moveTop(std::max(framed.top(), area.top()));
        window->move(framed.topLeft());
    });
}

void AppDelegate::windowClosed() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isOrdinaryWindow(widget) && widget->isVisible())
            return;
    if (flow_ && flow_->shouldTerminateAfterLastWindowClosed())
        requestQuit();
}

void AppDelegate::handleAnotherStart(const std::vector<std::string>& arguments,
                                     const std::string& workingFolder) {
    if (!flow_)
        return;
    // A minimized window is out of sight: the second start brings it back.
    bool hasVisibleWindows = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        hasVisibleWindows = hasVisibleWindows || (isOrdinaryWindow(widget) && widget->isVisible() &&
                                                  !widget->isMinimized());
    flow_->handleReopen(hasVisibleWindows);
    LaunchOptions options = parseLaunchOptions(arguments);
    if (options.openEditor) {
        // The path was made absolute against our folder; the other start's counts.
        std::filesystem::path path;
        for (size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "--open-editor") {
                path = arguments[i + 1];
                break;
            }
        if (path.is_relative())
            path = std::filesystem::path(workingFolder) / path;
        flow_->openEditor(path);
    }
}

} // namespace spulwerk
