// The PNG reader's limits on untrusted files, the writer's round trip, and the cursor-asset
// reader's guards on a record's geometry.
#include "graphics/Png.h"
#include "base/TestFolder.h"
#include "graphics/CursorAsset.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>

namespace spulwerk::test {
namespace {

// A picture with an opaque, a transparent and a half-covered pixel in every row.
BgraImage testPicture(int width, int height) {
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t& p = image.view().pixels(y)[x];
            switch (x % 3) {
            case 0:
                p = 0xff000000u | static_cast<uint32_t>(x % 256) << 16 |
                    static_cast<uint32_t>(y % 256) << 8 | 0x40u;
                break;
            case 1:
                p = 0;
                break;
            default:
                p = 0x80402010u;
            }
        }
    return image;
}

std::string pngOf(int width, int height) {
    Result<std::string> png = encodePng(testPicture(width, height).view());
    EXPECT_TRUE(png.ok());
    return png.ok() ? png.value() : std::string();
}

int channelDistance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8)
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                       static_cast<int>((b >> shift) & 0xff)));
    return most;
}

TEST(GraphicsPng, encodedPicturesDecodeToTheirPixels) {
    const BgraImage original = testPicture(37, 5);
    Result<std::string> png = encodePng(original.view());
    ASSERT_TRUE(png.ok()) << png.error().message;
    Result<BgraImage> decoded = decodePng(png.value(), cursorPngLimits);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    ASSERT_EQ(decoded.value().width(), 37);
    ASSERT_EQ(decoded.value().height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            const uint32_t want = original.view().pixels(y)[x];
            const uint32_t got = decoded.value().view().pixels(y)[x];
            // PNG stores straight alpha: only the half-covered pixel may move by rounding.
            if (want >> 24 == 0xff || want == 0)
                ASSERT_EQ(got, want) << x << "," << y;
            else
                ASSERT_LE(channelDistance(got, want), 1) << x << "," << y;
        }
}

TEST(GraphicsPng, anOpaquePictureWithoutAlphaDecodesOpaque) {
    BgraImage opaque(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            opaque.view().pixels(y)[x] = 0xff336699u;
    Result<std::string> png = encodePng(opaque.view());
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(static_cast<unsigned char>(png.value()[25]), 2u) << "colour type RGB";
    Result<BgraImage> decoded = decodePng(png.value(), cursorPngLimits);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().view().pixels(3)[3], 0xff336699u);
}

struct PngCase {
    const char* name;
    std::function<std::string()> bytes;
    PngLimits limits;
    bool decodes;
};

void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphicsPngLimits : public ::testing::TestWithParam<PngCase> {};

TEST_P(GraphicsPngLimits, refusesWhatIsNotASaneCursorPicture) {
    Result<BgraImage> decoded = decodePng(GetParam().bytes(), GetParam().limits);
    EXPECT_EQ(decoded.ok(), GetParam().decodes);
    if (!decoded.ok()) {
        EXPECT_FALSE(decoded.error().message.empty());
    }
}

// The signature and an IHDR chunk announcing width x height, nothing behind it.
std::string headerOnly(uint32_t width, uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((v >> shift) & 0xff);
    bytes += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return bytes;
}

std::string withByteFlipped(std::string bytes, size_t fromEnd) {
    bytes[bytes.size() - fromEnd] ^= 0x5a;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsPngLimits,
    ::testing::Values(
        PngCase{"valid", [] { return pngOf(16, 16); }, cursorPngLimits, true},
        PngCase{"widestAllowed", [] { return pngOf(2048, 1); }, cursorPngLimits, true},
        PngCase{"tooWide", [] { return pngOf(2049, 1); }, cursorPngLimits, false},
        PngCase{"tooTall", [] { return pngOf(1, 2049); }, cursorPngLimits, false},
        PngCase{"hugeHeaderOnly", [] { return headerOnly(100000, 100000); }, cursorPngLimits,
                false},
        PngCase{"zeroWidth", [] { return headerOnly(0, 16); }, cursorPngLimits, false},
        PngCase{"fileBeyondTheByteLimit", [] { return pngOf(16, 16); }, PngLimits{2048, 2048, 64},
                false},
        PngCase{"wrongSignature",
                [] {
                    std::string png = pngOf(16, 16);
                    png[1] = 'Q';
                    return png;
                },
                cursorPngLimits, false},
        PngCase{"gif", [] { return std::string("GIF89a\x10\0\x10\0", 10); }, cursorPngLimits,
                false},
        PngCase{"empty", [] { return std::string(); }, cursorPngLimits, false},
        PngCase{"signatureOnly", [] { return pngOf(16, 16).substr(0, 8); }, cursorPngLimits, false},
        PngCase{"truncated",
                [] {
                    std::string png = pngOf(16, 16);
                    return png.substr(0, png.size() / 2);
                },
                cursorPngLimits, false},
        PngCase{"damagedImageData", [] { return withByteFlipped(pngOf(16, 16), 20); },
                cursorPngLimits, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GraphicsPng, readsOnlyRegularFiles) {
    TestFolder folder;
    const auto file = folder.write("c0.png", pngOf(8, 8));
    EXPECT_TRUE(readPng(file, cursorPngLimits).ok());
    EXPECT_FALSE(readPng(folder.path() / "missing.png", cursorPngLimits).ok());
    EXPECT_FALSE(readPng(folder.path(), cursorPngLimits).ok());
    // A pipe would block a reader that opened it.
    const auto fifo = folder.path() / "fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readPng(fifo, cursorPngLimits).ok());
}

TEST(GraphicsPng, writesWholeFilesAndReportsFailures) {
    TestFolder folder;
    const BgraImage picture = testPicture(9, 3);
    ASSERT_TRUE(writePng(picture.view(), folder.path() / "out.png").ok());
    EXPECT_EQ(TestFolder::read(folder.path() / "out.png"), encodePng(picture.view()).value());
    EXPECT_FALSE(writePng(picture.view(), folder.path() / "no" / "such" / "out.png").ok());
    EXPECT_FALSE(encodePng(BgraConstView{}).ok());
}

struct GeometryCase {
    const char* name;
    CursorGeometry geometry;
    bool reads;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

class GraphicsCursorAsset : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GraphicsCursorAsset, readsOnlyPlausibleRecords) {
    TestFolder folder;
    const auto file = folder.write("cursors/c0.png", pngOf(32, 32));
    Result<CursorAsset> asset = readCursorAsset(file, GetParam().geometry);
    ASSERT_EQ(asset.ok(), GetParam().reads);
    if (asset.ok()) {
        EXPECT_EQ(asset.value().geometry, GetParam().geometry);
        EXPECT_EQ(asset.value().image->width(), 32);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, GraphicsCursorAsset,
    ::testing::Values(GeometryCase{"plain", {16, 16, 2, 3}, true},
                      GeometryCase{"largest", {maxCursorPoints, maxCursorPoints, 0, 0}, true},
                      GeometryCase{"hotspotOutsideThePicture", {16, 16, -4, 20}, true},
                      GeometryCase{"zeroWidth", {0, 16, 0, 0}, false},
                      GeometryCase{"negativeHeight", {16, -1, 0, 0}, false},
                      GeometryCase{"tooWide", {maxCursorPoints * 2, 16, 0, 0}, false},
                      GeometryCase{"nanHotspot", {16, 16, std::nan(""), 0}, false},
                      GeometryCase{"hotspotFarAway", {16, 16, 0, 1e9}, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GraphicsCursorAsset, aRefusedPictureNamesTheFile) {
    TestFolder folder;
    const auto file = folder.write("cursors/c7.png", "not a picture");
    Result<CursorAsset> asset = readCursorAsset(file, {16, 16, 0, 0});
    ASSERT_FALSE(asset.ok());
    EXPECT_NE(asset.error().message.find("c7.png"), std::string::npos);
}

} // namespace
} // namespace spulwerk::test
