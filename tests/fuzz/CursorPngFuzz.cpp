// Cursor PNGs from a recording folder: damaged data is an error, a picture beyond the limits
// is refused before it is decoded. Every chunk carries a CRC, so nearly every mutation would
// end at the first check; each input is therefore also tried with its CRCs made right, which
// lets the mutations reach the header, palette and image data.
#include "FuzzTarget.h"

#include "graphics/Png.h"

#include <array>
#include <string_view>
#include <tuple>

namespace spulwerk::fuzz {

std::vector<std::string> seeds() {
    std::vector<std::string> pngs;
    for (const auto& [width, height, opaque] :
         {std::tuple{16, 24, false}, std::tuple{3, 1, true}}) {
        BgraImage image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t alpha = opaque ? 0xff : static_cast<uint32_t>((x * 16) & 0xff);
                image.view().pixels(y)[x] = alpha << 24 | (alpha * y / height) << 8;
            }
        Result<std::string> png = encodePng(image.view());
        FUZZ_CHECK(png.ok());
        pngs.push_back(std::move(png).value());
    }
    return pngs;
}

} // namespace spulwerk::fuzz

namespace {

uint32_t crc32(const unsigned char* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// The chunks after the signature with their CRCs recomputed, as far as the lengths allow.
std::string withRightCrcs(std::string png) {
    auto* bytes = reinterpret_cast<unsigned char*>(png.data());
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const size_t length = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 |
                              size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > png.size() - at - 12)
            break;
        const uint32_t crc = crc32(bytes + at + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return png;
}

void checkDecoding(std::string_view bytes) {
    using namespace spulwerk;
    Result<BgraImage> image = decodePng(bytes, cursorPngLimits);
    if (!image) {
        FUZZ_CHECK(!image.error().message.empty());
        return;
    }
    const BgraImage& picture = image.value();
    FUZZ_CHECK(picture.width() > 0 && picture.width() <= cursorPngLimits.maxWidth);
    FUZZ_CHECK(picture.height() > 0 && picture.height() <= cursorPngLimits.maxHeight);
    // Premultiplied: no colour channel exceeds its alpha.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const uint32_t p = picture.view().pixels(y)[x];
            const uint32_t a = p >> 24;
            FUZZ_CHECK((p & 0xff) <= a && (p >> 8 & 0xff) <= a && (p >> 16 & 0xff) <= a);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkDecoding(bytes);
    const std::string repaired = withRightCrcs(bytes);
    if (repaired != bytes)
        checkDecoding(repaired);
    return 0;
}
