// The one PNG reader and writer. Pictures from a recording folder are untrusted: the reader
// checks the size of the file and of the picture before it decodes anything, and malformed
// data gives an error, never a crash.
#pragma once

#include "base/BgraImage.h"
#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace spulwerk {

struct PngLimits {
    int maxWidth = 0;
    int maxHeight = 0;
    std::uintmax_t maxFileBytes = 0;
};

// No cursor is larger; a bigger file or picture is damaged or not meant as a cursor.
inline constexpr PngLimits cursorPngLimits{2048, 2048, 8u << 20};

// Decodes into premultiplied BGRA (an opaque PNG gives alpha 255). Fails with a German
// message for data beyond the limits, a missing signature or header, or damaged data (then
// with the decoder's own reason).
Result<BgraImage> decodePng(std::string_view bytes, const PngLimits& limits);

// The same for a file; anything but a regular file is refused before it is opened.
Result<BgraImage> readPng(const std::filesystem::path& file, const PngLimits& limits);

// Premultiplied BGRA as straight-alpha PNG (RGB when every pixel is opaque). The stride must
// be a multiple of 4.
Result<std::string> encodePng(BgraConstView image);

// encodePng written whole through a temporary file, so a reader never sees half a picture.
Result<void> writePng(BgraConstView image, const std::filesystem::path& file);

} // namespace spulwerk
