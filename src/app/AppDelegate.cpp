#include "app/AppDelegate.h"

#include "base/Log.h"
#include "recording/RecordingFolder.h"

#include <QApplication>
#include <QEvent>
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
    window_ = std::make_unique<MainWindow>(storedAutoZoom(), [this] { requestQuit(); });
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

// Main window and editors; panels, overlays, dialogs and menus do not keep the program.
bool isOrdinaryWindow(const QWidget* widget) {
    return widget->isWindow() && widget->windowType() == Qt::Window;
}

} // namespace

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType() &&
        isOrdinaryWindow(static_cast<QWidget*>(watched)))
        // After the close has been handled: a window that refused it is still visible.
        QMetaObject::invokeMethod(
            this, [this] { windowClosed(); }, Qt::QueuedConnection);
    return false;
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
