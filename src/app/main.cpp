// spulwerk: the program. One per user and display; a second start hands over its arguments.
#include "app/AppDelegate.h"
#include "app/GermanQtTexts.h"
#include "app/SingleInstance.h"
#include "base/QtProcess.h"
#include "editor/EditorWindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int signalPipe[2] = {-1, -1};

const char* const usageText =
    "Spulwerk \u2013 Bildschirmaufnahme mit Studio-Editor\n"
    "\n"
    "Aufruf: spulwerk [OPTION \u2026]\n"
    "  --open-editor ORDNER  \u00f6ffnet nach dem Start den Editor auf einem Aufnahmeordner\n"
    "  --test-region         startet nach drei Sekunden eine Ausschnitt-Aufnahme\n"
    "  --help                zeigt diese Hilfe\n"
    "  --version             zeigt die Version\n"
    "\n"
    "L\u00e4uft Spulwerk schon, \u00fcbernimmt das laufende Programm die Optionen.\n"
    "Ohne Bildschirm arbeitet spulwerk-cli (spulwerk-cli --help).\n";

enum class Early { run, exitSuccess, exitUsage, exitNoDisplay };

// What is answered before a window could show: help, version, a mistyped option and a
// session without a reachable display, each in German on the terminal.
Early answerEarly(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText;
            return Early::exitSuccess;
        }
        if (arg == "--version") {
            std::cout << "spulwerk " SPULWERK_VERSION "\n";
            return Early::exitSuccess;
        }
        if (arg == "--open-editor") {
            ++i; // its folder, whatever it says
            continue;
        }
        // Single-dash words are Qt's own (-platform, -style, …); QApplication takes them.
        if (arg == "--test-region" || !arg.starts_with("--"))
            continue;
        std::cerr << "spulwerk: unbekannte Option \u201e" << arg
                  << "\u201c (mehr mit \u201espulwerk --help\u201c)\n";
        return Early::exitUsage;
    }
    // Qt ends the process with an abort when it finds no display; say why before it would.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if ((platform && *platform) || (wayland && *wayland))
        return Early::run;
    if (!x11 || !*x11) {
        std::cerr << "Spulwerk braucht einen Bildschirm: Weder DISPLAY noch WAYLAND_DISPLAY ist "
                     "gesetzt. Ohne Bildschirm arbeitet spulwerk-cli.\n";
        return Early::exitNoDisplay;
    }
    xcb_connection_t* probe = xcb_connect(x11, nullptr);
    const bool reachable = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    if (!reachable) {
        std::cerr << "Spulwerk braucht einen Bildschirm: Der X-Server \u201e" << x11
                  << "\u201c ist nicht erreichbar. Ohne Bildschirm arbeitet spulwerk-cli.\n";
        return Early::exitNoDisplay;
    }
    return Early::run;
}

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
    switch (answerEarly(std::vector<std::string>(argv, argv + argc))) {
    case Early::run:
        break;
    case Early::exitSuccess:
        return 0;
    case Early::exitUsage:
        return 2;
    case Early::exitNoDisplay:
        return 1;
    }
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
    spulwerk::installGermanQtTexts(&application);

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
