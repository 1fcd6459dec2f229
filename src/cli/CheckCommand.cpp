// spulwerk-cli check: runs the check render on a Qt event loop (its progress and completion
// arrive on the main thread), with a progress bar on a terminal's standard error.
#include "cli/CheckCommand.h"

#include "base/Log.h"
#include "checkrender/CursorRenderer.h"
#include "cli/CommandLine.h"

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
    std::optional<std::filesystem::path> folder;
    for (const std::string& arg : args) {
        if (arg.starts_with("--"))
            throw UsageError("unbekannte Option " + arg);
        if (folder)
            throw UsageError("zu viele Argumente: " + arg);
        folder = arg;
    }
    if (!folder)
        throw UsageError("der Aufnahmeordner fehlt");
    return *folder;
}

class ProgressBar {
public:
    ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

    void show(double fraction) {
        if (!enabled_)
            return;
        constexpr int width = 40;
        const double clamped = std::clamp(fraction, 0.0, 1.0);
        const int filled = static_cast<int>(std::lround(clamped * width));
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        std::fprintf(stderr, "\r[%s] %3d %%", bar.c_str(), static_cast<int>(clamped * 100));
        std::fflush(stderr);
        shown_ = true;
    }
    void end() {
        if (shown_)
            std::fputs("\n", stderr);
        shown_ = false;
    }

private:
    const bool enabled_;
    bool shown_ = false;
};

} // namespace

int runCheck(const std::vector<std::string>& args) {
    const std::filesystem::path folder = parse(args);

    static int argc = 1;
    static char name[] = "spulwerk-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    ProgressBar bar;
    bar.show(0);
    int status = exitFailure;
    CursorRenderer::render(
        folder, [&bar](double fraction) { bar.show(fraction); },
        [&](Result<CursorRenderer::Result> result) {
            bar.end();
            if (result) {
                std::cout << CursorRenderer::successText(result.value()) << std::endl;
                status = exitSuccess;
            } else {
                std::cerr << "Prüfvideo fehlgeschlagen: " << result.error().message << std::endl;
                Log::write("Render", "Fehler: " + result.error().message);
                status = exitFailure;
            }
            QCoreApplication::quit();
        });
    app.exec();
    return status;
}

} // namespace spulwerk::cli
