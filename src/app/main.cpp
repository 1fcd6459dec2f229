// spulwerk: the program. One per user and display; a second start hands over its arguments.
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "base/QtProcess.h"
#include "editor/EditorWindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
}

// SIGTERM (the session ends) and SIGINT quit like the menu: a running recording is finished.
void quitOnSignals(spulwerk::AppDelegate& delegate, QObject* owner) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&delegate] {
        char byte;
        [[maybe_unused]] ssize_t got = read(signalPipe[0], &byte, 1);
        delegate.requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    spulwerk::routeQtMessagesToLog();
    QApplication application(argc, argv);
    spulwerk::restoreNumericLocale();
    QApplication::setApplicationName(QStringLiteral("Spulwerk"));
    QApplication::setOrganizationName(QStringLiteral("Spulwerk"));
    QApplication::setApplicationVersion(QStringLiteral(SPULWERK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("de.spulwerk.Spulwerk"));
    // The main window is hidden while recording; the program decides itself when to end.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));

    std::vector<std::string> arguments(argv, argv + argc);
    if (spulwerk::SingleInstance::handOver(arguments))
        return 0;

    spulwerk::AppDelegate delegate(arguments);
    if (!delegate.applicationDidFinishLaunching())
        return 1;
    spulwerk::SingleInstance instance;
    instance.listen([&delegate](const std::vector<std::string>& others, const std::string& folder) {
        delegate.handleAnotherStart(others, folder);
    });
    quitOnSignals(delegate, &application);
    const int status = QApplication::exec();
    spulwerk::EditorWindow::closeAll();
    return status;
}
