// spulwerk-cli still: one frame composed as the studio composes it, written as PNG.
#include "cli/StillCommand.h"

#include "base/Log.h"
#include "base/NumberFormat.h"

#include "cli/CommandLine.h"
#include "graphics/Png.h"
#include "render/Composition.h"
#include "render/PreviewImage.h"
#include "render/StudioExport.h"
#include "studio/OpeningNotice.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>

namespace spulwerk::cli {

const char* const stillUsage =
    "  spulwerk-cli still FOLDER --at T --out FILE.png [--height H] [--webcam]\n"
    "      Schreibt das Studiobild zur Quellzeit T (Sekunden) als PNG, 16 × H / 9 mal H\n"
    "      Pixel (Vorgabe 1440); mit --webcam samt Webcam-Blase.\n";

namespace {

struct StillArguments {
    std::filesystem::path folder;
    std::optional<double> at;
    std::optional<std::filesystem::path> out;
    int height = 1440;
    bool webcam = false;
};

StillArguments parse(const std::vector<std::string>& args) {
    StillArguments parsed;
    auto height = [&](const std::string& text) {
        const double value = parseNumber(text, "--height");
        if (value != static_cast<int>(value) || value < 9 || value > Composition::maxCanvasSide)
            throw UsageError("--height: eine ganze Zahl von 9 bis " +
                             std::to_string(Composition::maxCanvasSide));
        parsed.height = static_cast<int>(value);
    };
    parsed.folder = parseFolderAndOptions(args, {{"--at", true,
                                                  [&](const std::string& v) {
                                                      parsed.at = parseNumber(v, "--at");
                                                  }},
                                                 {"--out", true,
                                                  [&](const std::string& v) {
                                                      parsed.out = v;
                                                  }},
                                                 {"--height", true, height},
                                                 {"--webcam", false, [&](const std::string&) {
                                                      parsed.webcam = true;
                                                  }}});
    if (!parsed.at)
        throw UsageError("--at fehlt");
    if (!parsed.out)
        throw UsageError("--out fehlt");
    return parsed;
}

std::atomic<int> deferredSignal{0};

extern "C" void deferSignal(int number) {
    deferredSignal.store(number);
}

// Holds SIGINT and SIGTERM back while it exists (in every thread of the process); one that
// came meanwhile is raised again afterwards, with the handlers that were there before.
class DeferredStopSignals {
public:
    DeferredStopSignals() {
        deferredSignal.store(0);
        struct sigaction action {};
        action.sa_handler = deferSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~DeferredStopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        if (const int number = deferredSignal.load())
            raise(number);
    }
    DeferredStopSignals(const DeferredStopSignals&) = delete;
    DeferredStopSignals& operator=(const DeferredStopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

int fail(const std::string& message) {
    std::cerr << "Standbild fehlgeschlagen: " << message << std::endl;
    return exitFailure;
}

} // namespace

int runStill(const std::vector<std::string>& args) {
    const StillArguments parsed = parse(args);
    if (std::optional<std::string> problem = completeInterruptedRecording(parsed.folder))
        return fail(*problem);
    std::unique_ptr<Composition> composition;
    try {
        composition = std::make_unique<Composition>(
            parsed.folder, StudioExport::canvasWidth(parsed.height), parsed.height);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (const std::string notice = openingNotice(false, composition->droppedMasks());
        !notice.empty())
        std::cerr << "Hinweis: " << notice << std::endl;
    const double grabAt = previewGrabTime(*parsed.at, composition->info().duration);
    if (grabAt != *parsed.at)
        std::cerr << "Hinweis: --at " << fixedDecimal(*parsed.at, 2)
                  << " liegt außerhalb der Aufnahme (0 bis "
                  << fixedDecimal(composition->info().duration, 2)
                  << " s); das Bild zeigt die Quelle bei Sekunde " << fixedDecimal(grabAt, 2) << "."
                  << std::endl;
    std::optional<BgraImage> image = previewImage(
        *composition, *parsed.at, parsed.webcam ? PreviewWebcam::shown : PreviewWebcam::omitted);
    if (!image) {
        return fail("Das Bild bei Sekunde " + fixedDecimal(*parsed.at, 2) +
                    " lässt sich aus source.mov nicht lesen.");
    }
    Result<void> written;
    {
        // The picture goes through a temporary file; a signal that comes meanwhile ends the
        // process only once that file is renamed or removed.
        DeferredStopSignals deferred;
        written = writePng(image->view(), *parsed.out);
    }
    if (!written) {
        Log::write("Studio", "Standbild " + parsed.out->string() + ": " + written.error().message);
        return fail(parsed.out->string() + " konnte nicht geschrieben werden.");
    }
    std::cout << parsed.out->string() << std::endl;
    return exitSuccess;
}

} // namespace spulwerk::cli
