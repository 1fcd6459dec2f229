// spulwerk-cli check: runs the check render on a Qt event loop (its progress and completion
// arrive on the main thread), with a progress bar on a terminal's standard error. SIGINT and
// SIGTERM cancel it: an earlier check video stays, the exit status is 130.
#include "cli/CheckCommand.h"

#include "base/Log.h"
#include "checkrender/CursorRenderer.h"
#include "cli/CommandLine.h"
#include "cli/InterruptSignals.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace spulwerk::cli {

const char* const checkUsage =
    "  spulwerk-cli check FOLDER\n"
    "      Schreibt das Prüfvideo test-output.mov in den Aufnahmeordner: das Bild von\n"
    "      source.mov mit dem aufgezeichneten Zeiger, Klickringen und der Zeit.\n";

namespace {

std::filesystem::path parse(const std::vector<std::string>& args) {
    return parseFolderAndOptions(args, {});
}

} // namespace

int runCheck(const std::vector<std::string>& args) {
    const std::filesystem::path folder = parse(args);
    if (std::optional<std::string> problem = completeInterruptedRecording(folder)) {
        std::cerr << "Prüfvideo fehlgeschlagen: " << *problem << std::endl;
        return exitFailure;
    }

    std::unique_ptr<QCoreApplication> eventLoop = makeEventLoop();

    ProgressBar bar;
    bar.show(0);
    int status = exitFailure;
    CursorRenderer renderer;
    InterruptSignals interrupt([&renderer] { renderer.cancel(); });
    renderer.render(
        folder, [&bar](double fraction) { bar.show(fraction); },
        [&](Result<CursorRenderer::Result> result) {
            bar.end();
            if (result) {
                std::cout << CursorRenderer::successText(result.value()) << std::endl;
                status = exitSuccess;
            } else if (interrupt.interrupted() &&
                       result.error().message == CursorRenderer::cancelledMessage) {
                std::cerr << CursorRenderer::cancelledMessage << std::endl;
                status = InterruptSignals::exitInterrupted;
            } else {
                std::cerr << "Prüfvideo fehlgeschlagen: " << result.error().message << std::endl;
                Log::write("Render", "Fehler: " + result.error().message);
                status = exitFailure;
            }
            QCoreApplication::quit();
        });
    QCoreApplication::exec();
    return status;
}

} // namespace spulwerk::cli
