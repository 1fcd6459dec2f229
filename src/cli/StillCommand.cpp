// spulwerk-cli still: one frame composed as the studio composes it, written as PNG through
// cairo (our pixels are cairo's premultiplied ARGB32 already).
#include "cli/StillCommand.h"

#include "cli/CommandLine.h"
#include "render/Composition.h"
#include "render/PreviewImage.h"
#include "render/StudioExport.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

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
    bool haveFolder = false;
    bool haveHeight = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(arg + " braucht einen Wert");
            return args[++i];
        };
        if (arg == "--at") {
            if (parsed.at)
                throw UsageError("--at ist doppelt angegeben");
            parsed.at = parseNumber(value(), arg);
        } else if (arg == "--out") {
            if (parsed.out)
                throw UsageError("--out ist doppelt angegeben");
            parsed.out = value();
        } else if (arg == "--height") {
            if (haveHeight)
                throw UsageError("--height ist doppelt angegeben");
            const double height = parseNumber(value(), arg);
            if (height != static_cast<int>(height) || height < 9 ||
                height > Composition::maxCanvasSide)
                throw UsageError("--height: eine ganze Zahl von 9 bis " +
                                 std::to_string(Composition::maxCanvasSide));
            parsed.height = static_cast<int>(height);
            haveHeight = true;
        } else if (arg == "--webcam") {
            parsed.webcam = true;
        } else if (arg.starts_with("--")) {
            throw UsageError("unbekannte Option " + arg);
        } else if (!haveFolder) {
            parsed.folder = arg;
            haveFolder = true;
        } else {
            throw UsageError("zu viele Argumente: " + arg);
        }
    }
    if (!haveFolder)
        throw UsageError("der Aufnahmeordner fehlt");
    if (!parsed.at)
        throw UsageError("--at fehlt");
    if (!parsed.out)
        throw UsageError("--out fehlt");
    return parsed;
}

int fail(const std::string& message) {
    std::cerr << "Standbild fehlgeschlagen: " << message << std::endl;
    return exitFailure;
}

bool writePng(BgraImage& image, const std::filesystem::path& file) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_for_data(image.data(), CAIRO_FORMAT_ARGB32, image.width(),
                                            image.height(), image.stride()),
        cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    return cairo_surface_write_to_png(surface.get(), file.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace

int runStill(const std::vector<std::string>& args) {
    const StillArguments parsed = parse(args);
    std::unique_ptr<Composition> composition;
    try {
        composition = std::make_unique<Composition>(
            parsed.folder, StudioExport::canvasWidth(parsed.height), parsed.height);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    std::optional<BgraImage> image = previewImage(
        *composition, *parsed.at, parsed.webcam ? PreviewWebcam::shown : PreviewWebcam::omitted);
    if (!image) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Das Bild bei Sekunde %.2f lässt sich aus source.mov nicht lesen.",
                      *parsed.at);
        return fail(text);
    }
    if (!writePng(*image, *parsed.out))
        return fail(parsed.out->string() + " konnte nicht geschrieben werden.");
    std::cout << parsed.out->string() << std::endl;
    return exitSuccess;
}

} // namespace spulwerk::cli
