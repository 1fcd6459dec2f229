// PNG through cairo's libpng reader and writer, behind the limits of untrusted input.
#include "graphics/Png.h"

#include "base/AtomicFile.h"
#include "graphics/CairoHandles.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace spulwerk {

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, chunk length, "IHDR", width, height: the bytes needed to know the picture's size.
constexpr size_t headerBytes = 24;

uint32_t bigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

struct ReadPosition {
    std::string_view bytes;
    size_t offset = 0;
};

cairo_status_t readFromMemory(void* closure, unsigned char* data, unsigned int length) {
    auto* position = static_cast<ReadPosition*>(closure);
    if (position->bytes.size() - position->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, position->bytes.data() + position->offset, length);
    position->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

Error tooLarge(uint32_t width, uint32_t height, const PngLimits& limits) {
    return Error{"Das PNG-Bild ist zu groß: " + std::to_string(width) + " × " +
                 std::to_string(height) + " Pixel (höchstens " + std::to_string(limits.maxWidth) +
                 " × " + std::to_string(limits.maxHeight) + ")."};
}

} // namespace

Result<BgraImage> decodePng(std::string_view bytes, const PngLimits& limits) {
    if (bytes.size() > limits.maxFileBytes)
        return Error{"Die PNG-Datei ist zu groß: " + std::to_string(bytes.size()) +
                     " Bytes (höchstens " + std::to_string(limits.maxFileBytes) + ")."};
    if (bytes.size() < sizeof pngSignature ||
        std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) != 0)
        return Error{"Keine PNG-Datei."};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < headerBytes || std::memcmp(p + 12, "IHDR", 4) != 0)
        return Error{"Die PNG-Datei hat keinen Bildkopf."};
    const uint32_t width = bigEndian32(p + 16);
    const uint32_t height = bigEndian32(p + 20);
    if (width == 0 || height == 0)
        return Error{"Das PNG-Bild ist leer."};
    if (width > static_cast<uint32_t>(limits.maxWidth) ||
        height > static_cast<uint32_t>(limits.maxHeight))
        return tooLarge(width, height, limits);

    ReadPosition position{bytes};
    CairoSurface png(cairo_image_surface_create_from_png_stream(readFromMemory, &position));
    const cairo_status_t status = cairo_surface_status(png.get());
    if (status != CAIRO_STATUS_SUCCESS)
        return Error{std::string("Die PNG-Datei ist beschädigt: ") +
                     cairo_status_to_string(status)};
    const int decodedWidth = cairo_image_surface_get_width(png.get());
    const int decodedHeight = cairo_image_surface_get_height(png.get());
    if (decodedWidth <= 0 || decodedHeight <= 0)
        return Error{"Das PNG-Bild ist leer."};
    if (decodedWidth > limits.maxWidth || decodedHeight > limits.maxHeight)
        return tooLarge(static_cast<uint32_t>(decodedWidth), static_cast<uint32_t>(decodedHeight),
                        limits);

    // cairo hands out ARGB32 or RGB24 by the file's colour type; painting with SOURCE gives
    // premultiplied BGRA either way (RGB24 becomes opaque).
    BgraImage image(decodedWidth, decodedHeight);
    CairoSurface target = cairoSurfaceOver(image.view());
    Cairo cr(cairo_create(target.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), png.get(), 0, 0);
    cairo_paint(cr.get());
    const cairo_status_t drawn = cairo_status(cr.get());
    cr.reset();
    if (drawn != CAIRO_STATUS_SUCCESS)
        return Error{cairo_status_to_string(drawn)};
    cairo_surface_flush(target.get());
    return image;
}

Result<BgraImage> readPng(const std::filesystem::path& file, const PngLimits& limits) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return Error{file.filename().string() + " ist keine lesbare Datei."};
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return Error{file.filename().string() + ": " + error.message()};
    if (size > limits.maxFileBytes)
        return Error{"Die PNG-Datei ist zu groß: " + std::to_string(size) + " Bytes (höchstens " +
                     std::to_string(limits.maxFileBytes) + ")."};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error{file.filename().string() + " lässt sich nicht öffnen."};
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        return Error{file.filename().string() + " lässt sich nicht lesen."};
    // A file that shrank meanwhile decodes as what it holds now (and fails if truncated).
    bytes.resize(static_cast<size_t>(in.gcount()));
    return decodePng(bytes, limits);
}

Result<std::string> encodePng(BgraConstView image) {
    if (image.isEmpty())
        return Error{"Ein leeres Bild lässt sich nicht als PNG schreiben."};
    CairoSurface surface = cairoSourceSurface(image);
    if (const cairo_status_t status = cairo_surface_status(surface.get());
        status != CAIRO_STATUS_SUCCESS)
        return Error{cairo_status_to_string(status)};
    std::string png;
    if (const cairo_status_t status =
            cairo_surface_write_to_png_stream(surface.get(), appendToString, &png);
        status != CAIRO_STATUS_SUCCESS)
        return Error{cairo_status_to_string(status)};
    return png;
}

Result<void> writePng(BgraConstView image, const std::filesystem::path& file) {
    Result<std::string> png = encodePng(image);
    if (!png)
        return png.error();
    try {
        writeFileAtomically(file, png.value());
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
    return {};
}

} // namespace spulwerk
