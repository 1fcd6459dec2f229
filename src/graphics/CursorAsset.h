// A recorded cursor picture ready to draw: its pixels and where it sits, in points. The
// studio's composer and the check video draw the same assets.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace spulwerk {

struct CursorGeometry {
    double width = 0, height = 0;      // points
    double hotspotX = 0, hotspotY = 0; // points from the picture's top-left corner
    bool operator==(const CursorGeometry&) const = default;
};

struct CursorAsset {
    std::shared_ptr<const BgraImage> image; // premultiplied BGRA, never empty
    CursorGeometry geometry;
};

// By cursor id ("c0", "c1", ...).
using CursorAssetTable = std::map<std::string, CursorAsset>;

// Cursor sizes and hot-spot offsets in points beyond this are not a cursor.
inline constexpr double maxCursorPoints = 2048;

// Reads one cursor picture of a recording folder. Fails (German message) when the geometry is
// not finite, not positive in size or beyond maxCursorPoints, or when the PNG reader refuses
// the file under cursorPngLimits.
Result<CursorAsset> readCursorAsset(const std::filesystem::path& file,
                                    const CursorGeometry& geometry);

} // namespace spulwerk
