// spulwerk-cli export: runs the studio export on a Qt event loop (progress and completion
// arrive on the main thread, as they do in the editor), with a progress bar on a terminal's
// standard error. --height and --format apply to this run only; project.json stays as it is.
// SIGINT and SIGTERM cancel the export: the earlier movie stays, the exit status is 130.
#include "cli/ExportCommand.h"

#include "base/MainThread.h"
#include "cli/CommandLine.h"
#include "cli/InterruptSignals.h"
#include "recording/ProjectSettings.h"
#include "render/Composition.h"
#include "render/StudioExport.h"
#include "studio/OpeningNotice.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

namespace spulwerk::cli {

const char* const exportUsage =
    "  spulwerk-cli export FOLDER [--height 1080|1440|2160] [--format mp4|mov]\n"
    "      Schreibt das Studio-Video studio-output.mp4 oder .mov in den Aufnahmeordner,\n"
    "      mit den Einstellungen aus project.json; --height und --format gelten nur für\n"
    "      diesen Lauf. Exit-Status 3: fertig, aber Teile von source.mov waren nicht\n"
    "      lesbar (die Ausgabe nennt die Stellen).\n";

namespace {

struct ExportArguments {
    std::filesystem::path folder;
    std::optional<int64_t> height;
    std::optional<ExportFormat> format;
};

ExportArguments parse(const std::vector<std::string>& args) {
    ExportArguments parsed;
    auto height = [&](const std::string& text) {
        if (text != "1080" && text != "1440" && text != "2160")
            throw UsageError("--height: 1080, 1440 oder 2160, nicht \"" + text + "\"");
        parsed.height = std::stoll(text);
    };
    auto format = [&](const std::string& text) {
        parsed.format = exportFormatFromString(text);
        if (!parsed.format)
            throw UsageError("--format: mp4 oder mov, nicht \"" + text + "\"");
    };
    parsed.folder =
        parseFolderAndOptions(args, {{"--height", true, height}, {"--format", true, format}});
    return parsed;
}

bool interrupted(const InterruptSignals& interrupt, const Error& error) {
    return interrupt.interrupted() && error.message == StudioExport::cancelledMessage;
}

int fail(const std::string& message) {
    std::cerr << "Export fehlgeschlagen: " << message << std::endl;
    return exitFailure;
}

} // namespace

int runExport(const std::vector<std::string>& args) {
    const ExportArguments parsed = parse(args);
    if (std::optional<std::string> problem = completeInterruptedRecording(parsed.folder))
        return fail(*problem);

    ProjectSettings settings = ProjectSettings::load(parsed.folder);
    if (parsed.height)
        settings.exportHeight = *parsed.height;
    if (parsed.format)
        settings.exportFormat = *parsed.format;
    if (settings.exportHeight < 2 || settings.exportHeight > Composition::maxCanvasSide)
        return fail("Ungültige Exporthöhe " + std::to_string(settings.exportHeight) + ".");

    std::unique_ptr<Composition> composition;
    try {
        composition = std::make_unique<Composition>(
            parsed.folder, StudioExport::canvasWidth(settings.exportHeight),
            static_cast<int>(settings.exportHeight));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (const std::string notice = openingNotice(false, composition->droppedMasks());
        !notice.empty())
        std::cerr << "Hinweis: " << notice << std::endl;
    composition->setSettings(settings);

    std::unique_ptr<QCoreApplication> eventLoop = makeEventLoop();

    ProgressBar bar;
    bar.show(0);
    int status = exitFailure;
    StudioExport studio(composition->snapshot(), mainThreadDeliver());
    InterruptSignals interrupt([&studio] { studio.cancel(); });
    studio.renderMovie([&bar](double fraction) { bar.show(fraction); },
                       [&](Result<RenderResult> result) {
                           bar.end();
                           if (result) {
                               std::cout << StudioExport::successText(result.value()) << std::endl;
                               status =
                                   result.value().damage.any() ? exitDamagedSource : exitSuccess;
                           } else if (interrupted(interrupt, result.error())) {
                               std::cerr << StudioExport::cancelledMessage << std::endl;
                               status = InterruptSignals::exitInterrupted;
                           } else {
                               status = fail(result.error().message);
                           }
                           QCoreApplication::quit();
                       });
    QCoreApplication::exec();
    return status;
}

} // namespace spulwerk::cli
