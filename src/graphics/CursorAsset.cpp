// Cursor pictures of a recording folder, behind the cursor-sized PNG limits.
#include "graphics/CursorAsset.h"

#include "graphics/Png.h"

#include <cmath>

namespace spulwerk {

namespace {

bool plausible(const CursorGeometry& g) {
    auto size = [](double v) {
        return std::isfinite(v) && v > 0 && v <= maxCursorPoints;
    };
    auto offset = [](double v) {
        return std::isfinite(v) && std::abs(v) <= maxCursorPoints;
    };
    return size(g.width) && size(g.height) && offset(g.hotspotX) && offset(g.hotspotY);
}

} // namespace

Result<CursorAsset> readCursorAsset(const std::filesystem::path& file,
                                    const CursorGeometry& geometry) {
    if (!plausible(geometry))
        return Error{"Unplausible Größe oder unplausibler Hotspot des Cursorbilds " +
                     file.filename().string() + "."};
    Result<BgraImage> image = readPng(file, cursorPngLimits);
    if (!image)
        return Error{file.filename().string() + ": " + image.error().message};
    return CursorAsset{std::make_shared<const BgraImage>(std::move(image).value()), geometry};
}

} // namespace spulwerk
