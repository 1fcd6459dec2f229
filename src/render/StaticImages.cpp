// Static images drawn with cairo in buffer coordinates (row 0 at the top); canvas-space
// geometry comes in through CanvasRaster. Blurs are our own three-pass box blur.
#include "render/StaticImages.h"

#include "graphics/CairoDrawing.h"
#include "graphics/CairoHandles.h"
#include "render/PixelOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace spulwerk {

namespace {

constexpr double shadowBlur = 70;
constexpr double shadowOffset = 24;
constexpr double shadowOpacity = 0.55;
constexpr double bubbleShadowBlur = 34;
constexpr double bubbleShadowOffset = 10;
constexpr double bubbleShadowOpacity = 0.45;

// Runs work(first, end) on `threads` threads over the rows [0, rows) split in equal parts.
template <typename Work> void inRowParts(int rows, int threads, const Work& work) {
    const int parts = std::clamp(threads, 1, std::max(rows, 1));
    const int per = (rows + parts - 1) / parts;
    std::vector<std::thread> helpers;
    for (int part = 1; part < parts; ++part) {
        const int first = part * per, end = std::min(rows, first + per);
        if (first < end)
            helpers.emplace_back([&work, first, end] { work(first, end); });
    }
    work(0, std::min(rows, per));
    for (std::thread& helper : helpers)
        helper.join();
}

void discPath(cairo_t* cr, const Rect& square) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, square.x + square.width / 2, square.y + square.height / 2, square.width / 2, 0,
              2 * std::numbers::pi);
    cairo_close_path(cr);
}

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

// The whole pixels covering r grown by margin, inside the canvas.
Region regionAround(const Rect& bufferRect, double margin, int canvasWidth, int canvasHeight) {
    const double left = std::max(0.0, std::floor(bufferRect.minX() - margin));
    const double top = std::max(0.0, std::floor(bufferRect.minY() - margin));
    const double right =
        std::min(static_cast<double>(canvasWidth), std::ceil(bufferRect.maxX() + margin));
    const double bottom =
        std::min(static_cast<double>(canvasHeight), std::ceil(bufferRect.maxY() + margin));
    if (!(right > left) || !(bottom > top))
        return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

// The coverage of one filled shape in the region, drawn by path in buffer coordinates.
template <typename PathFunction> AlphaImage fillCoverage(const Region& region, PathFunction path) {
    AlphaImage coverage(region.width, region.height);
    CairoSurface surface = cairoSurfaceOver(coverage);
    Cairo cr(cairo_create(surface.get()));
    cairo_translate(cr.get(), -region.x, -region.y);
    path(cr.get());
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr.get());
    cr.reset();
    cairo_surface_flush(surface.get());
    return coverage;
}

std::vector<float> blurredCoverage(const AlphaImage& shape, double sigma, double opacity,
                                   int threads = 1) {
    std::vector<float> values(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height));
    for (int y = 0; y < shape.height; ++y) {
        const uint8_t* row = shape.row(y);
        for (int x = 0; x < shape.width; ++x)
            values[static_cast<size_t>(y) * shape.width + x] = row[x] / 255.0f;
    }
    pixel::gaussianBlur(values, shape.width, shape.height, sigma, threads);
    for (float& v : values)
        v *= static_cast<float>(opacity);
    return values;
}

uint8_t toByte(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// toByte for a float, without the library call: adding one half is exact for every float
// times 255 in 0 ... 255 (checked over all floats of 0 ... 1), so truncating rounds as
// lround does.
uint8_t floatToByte(float value) {
    const double scaled = std::clamp(static_cast<double>(value), 0.0, 1.0) * 255;
    return static_cast<uint8_t>(static_cast<int>(scaled + 0.5));
}

// Loops over whole rows, written so that the compiler vectorises them; built once for AVX2
// and once for any x86-64, chosen when the program starts.
__attribute__((target_clones("avx2", "default"))) void
shadeRow(const uint32_t* in, const uint8_t* alpha, uint32_t* out, int count) {
    // shade(p, 0) is p itself, so no pixel needs a test.
    for (int x = 0; x < count; ++x)
        out[x] = pixel::shade(in[x], alpha[x]);
}

__attribute__((target_clones("avx2", "default"))) void glowSpan(uint32_t* pixels, int count,
                                                                uint32_t alpha) {
    const uint32_t glow = alpha * 0x01010101u;
    for (int x = 0; x < count; ++x)
        pixels[x] = pixel::scale(pixels[x], 255 - alpha) + glow;
}

__attribute__((target_clones("avx2", "default"))) void
gradientRow(uint32_t* out, int count, const float* base, const float* slope) {
    for (int x = 0; x < count; ++x) {
        const float fx = static_cast<float>(x);
        const auto b = static_cast<uint32_t>(static_cast<int32_t>(base[0] + fx * slope[0]));
        const auto g = static_cast<uint32_t>(static_cast<int32_t>(base[1] + fx * slope[1]));
        const auto r = static_cast<uint32_t>(static_cast<int32_t>(base[2] + fx * slope[2]));
        out[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
}

// The coverage blurred as pixel::gaussianBlur blurs it, times opacity, as bytes written to
// rowOut(y) for every row of shape: the same bytes as blurredCoverage gives, computed once per
// distinct line. A rounded rectangle's rows between its corners are all alike, and so are,
// after the horizontal passes, its columns between the corners: each box pass is a function
// of its line alone, so a line equal to another gives the very same floats. That leaves a few
// dozen rows and a few hundred columns to blur instead of every pixel.
template <typename RowOut>
void writeBlurredCoverage(const AlphaImage& shape, double sigma, double opacity, int threads,
                          const RowOut& rowOut) {
    const int width = shape.width, height = shape.height;
    const size_t w = static_cast<size_t>(width);
    int radii[3];
    pixel::boxRadii(sigma, radii);
    const bool blur = sigma > 0;

    // Rows: the type of each row, and the horizontally blurred values of each type.
    std::vector<int> rowType(static_cast<size_t>(height));
    std::vector<float> rows; // one line of width values per type
    std::vector<float> scratch;
    for (int y = 0; y < height; ++y) {
        if (y > 0 && std::memcmp(shape.row(y), shape.row(y - 1), w) == 0) {
            rowType[static_cast<size_t>(y)] = rowType[static_cast<size_t>(y) - 1];
            continue;
        }
        rowType[static_cast<size_t>(y)] = static_cast<int>(rows.size() / w);
        const size_t first = rows.size();
        rows.resize(first + w);
        float* line = rows.data() + first;
        const uint8_t* in = shape.row(y);
        for (int x = 0; x < width; ++x)
            line[x] = in[x] / 255.0f;
        if (blur)
            for (int radius : radii)
                pixel::boxLine(line, width, 1, radius, scratch);
    }
    const size_t rowTypes = rows.size() / w;

    // Columns: a column equals its left neighbour when every row type does there.
    std::vector<int> columnType(w);
    std::vector<int> columnOf; // a column of each type
    for (int x = 0; x < width; ++x) {
        bool same = x > 0;
        for (size_t t = 0; same && t < rowTypes; ++t)
            same = std::memcmp(&rows[t * w + static_cast<size_t>(x)],
                               &rows[t * w + static_cast<size_t>(x) - 1], sizeof(float)) == 0;
        if (same) {
            columnType[static_cast<size_t>(x)] = columnType[static_cast<size_t>(x) - 1];
        } else {
            columnType[static_cast<size_t>(x)] = static_cast<int>(columnOf.size());
            columnOf.push_back(x);
        }
    }
    const size_t columnTypes = columnOf.size();

    // The vertical passes over one column of each type, side by side: per column the very
    // sums of pixel::gaussianBlur's column pass, several columns at a time.
    const size_t h = static_cast<size_t>(height);
    std::vector<float> columns(h * columnTypes);
    for (size_t y = 0; y < h; ++y) {
        const float* row = rows.data() + static_cast<size_t>(rowType[y]) * w;
        float* out = columns.data() + y * columnTypes;
        for (size_t c = 0; c < columnTypes; ++c)
            out[c] = row[columnOf[c]];
    }
    if (blur) {
        std::vector<float> source;
        std::vector<double> sums(columnTypes);
        for (int radius : radii) {
            source = columns;
            const float norm = 1.0f / static_cast<float>(2 * radius + 1);
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int y = 0; y <= std::min(radius, height - 1); ++y) {
                const float* row = source.data() + static_cast<size_t>(y) * columnTypes;
                for (size_t c = 0; c < columnTypes; ++c)
                    sums[c] += row[c];
            }
            for (int y = 0; y < height; ++y) {
                float* out = columns.data() + static_cast<size_t>(y) * columnTypes;
                for (size_t c = 0; c < columnTypes; ++c)
                    out[c] = static_cast<float>(sums[c]) * norm;
                if (const int add = y + radius + 1; add < height) {
                    const float* row = source.data() + static_cast<size_t>(add) * columnTypes;
                    for (size_t c = 0; c < columnTypes; ++c)
                        sums[c] += row[c];
                }
                if (const int remove = y - radius; remove >= 0) {
                    const float* row = source.data() + static_cast<size_t>(remove) * columnTypes;
                    for (size_t c = 0; c < columnTypes; ++c)
                        sums[c] -= row[c];
                }
            }
        }
    }
    const auto opacityF = static_cast<float>(opacity);

    // Runs of equal columns, then every row from its column types.
    struct Run {
        int start, end, type;
    };
    std::vector<Run> runs;
    for (int x = 0; x < width; ++x) {
        const int type = columnType[static_cast<size_t>(x)];
        if (runs.empty() || runs.back().type != type)
            runs.push_back({x, x + 1, type});
        else
            runs.back().end = x + 1;
    }
    inRowParts(height, threads, [&](int firstRow, int endRow) {
        std::vector<uint8_t> bytes(columnTypes);
        for (int y = firstRow; y < endRow; ++y) {
            const float* values = columns.data() + static_cast<size_t>(y) * columnTypes;
            for (size_t c = 0; c < columnTypes; ++c)
                bytes[c] = floatToByte(values[c] * opacityF);
            uint8_t* out = rowOut(y);
            for (const Run& run : runs) {
                const uint8_t value = bytes[static_cast<size_t>(run.type)];
                if (run.end - run.start > 16)
                    std::memset(out + run.start, value, static_cast<size_t>(run.end - run.start));
                else
                    for (int x = run.start; x < run.end; ++x)
                        out[x] = value;
            }
        }
    });
}

} // namespace

BgraImage makeBackground(int canvasWidth, int canvasHeight, BackgroundColor color, int threads) {
    BgraImage image(canvasWidth, canvasHeight);
    const CanvasRaster raster{static_cast<double>(canvasHeight)};
    const double w = canvasWidth, h = canvasHeight;
    auto channel = [](double value, double factor) {
        return std::clamp(value * factor, 0.0, 1.0);
    };
    const Point lightAt = raster.toBuffer({0, h});
    const Point darkAt = raster.toBuffer({w, 0});
    const Point glowAt = raster.toBuffer({w * 0.5, h * 0.55});
    const double radius = w * 0.6;

    // Each band is a surface over its own rows, drawn with the same patterns moved up by its
    // first row: whole-pixel offsets, so the pixels are those of one surface.
    inRowParts(canvasHeight, threads, [&](int firstRow, int endRow) {
        CairoSurface surface(cairo_image_surface_create_for_data(
            image.data() + static_cast<ptrdiff_t>(firstRow) * image.stride(), CAIRO_FORMAT_ARGB32,
            canvasWidth, endRow - firstRow, image.stride()));
        Cairo cr(cairo_create(surface.get()));
        cairo_translate(cr.get(), 0, -firstRow);
        CairoPattern gradient(
            cairo_pattern_create_linear(lightAt.x, lightAt.y, darkAt.x, darkAt.y));
        cairo_pattern_add_color_stop_rgba(gradient.get(), 0, channel(color.red, 1.45),
                                          channel(color.green, 1.45), channel(color.blue, 1.45), 1);
        cairo_pattern_add_color_stop_rgba(gradient.get(), 1, channel(color.red, 0.55),
                                          channel(color.green, 0.55), channel(color.blue, 0.55), 1);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source(cr.get(), gradient.get());
        cairo_paint(cr.get());

        CairoPattern glow(
            cairo_pattern_create_radial(glowAt.x, glowAt.y, 0, glowAt.x, glowAt.y, radius));
        cairo_pattern_add_color_stop_rgba(glow.get(), 0, 1, 1, 1, 0.08);
        cairo_pattern_add_color_stop_rgba(glow.get(), 1, 1, 1, 1, 0);
        cairo_pattern_set_extend(glow.get(), CAIRO_EXTEND_NONE);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        cairo_set_source(cr.get(), glow.get());
        cairo_paint(cr.get());
        cr.reset();
        cairo_surface_flush(surface.get());
    });
    return image;
}

BgraImage makePreviewBackground(int canvasWidth, int canvasHeight, BackgroundColor color,
                                int threads) {
    BgraImage image(canvasWidth, canvasHeight);
    const double w = canvasWidth, h = canvasHeight;
    auto channel = [](double value, double factor) {
        return std::clamp(value * factor, 0.0, 1.0);
    };
    // The gradient runs from the top-left corner (buffer (0, 0)) to the bottom-right one: a
    // pixel's position along it is its centre projected onto the diagonal.
    const double light[3] = {channel(color.blue, 1.45), channel(color.green, 1.45),
                             channel(color.red, 1.45)};
    const double dark[3] = {channel(color.blue, 0.55), channel(color.green, 0.55),
                            channel(color.red, 0.55)};
    const double diagonal = w * w + h * h;
    const float stepT = static_cast<float>(w / diagonal);
    // The glow's alpha takes 21 byte values, each on a ring around the centre: per row the
    // ring boundaries are a few spans, found from the squared distances where the rounded
    // alpha changes.
    const CanvasRaster raster{h};
    const Point glowAt = raster.toBuffer({w * 0.5, h * 0.55});
    const double radius = w * 0.6;
    constexpr double glowPeak = 0.08 * 255;
    constexpr int glowLevels = 21; // round(0.08 × 255 × (1 − d / radius)) is 0 … 20
    double levelStart[glowLevels]; // the alpha is at least k below this distance
    for (int k = 1; k < glowLevels; ++k)
        levelStart[k] = radius * (1 - (k - 0.5) / glowPeak);

    inRowParts(canvasHeight, threads, [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            uint32_t* out = image.view().pixels(y);
            const double rowT = (0.5 * w + (y + 0.5) * h) / diagonal;
            // Rounded by truncation after adding one half; the values stay inside 0 … 255,
            // since the pixel centres lie strictly between the gradient's ends.
            float base[3], slope[3];
            for (int c = 0; c < 3; ++c) {
                base[c] = static_cast<float>((light[c] + rowT * (dark[c] - light[c])) * 255 + 0.5);
                slope[c] = stepT * static_cast<float>((dark[c] - light[c]) * 255);
            }
            gradientRow(out, canvasWidth, base, slope);
            // Level k holds the pixels whose centre is nearer than levelStart[k]; the levels'
            // spans nest, and each pixel takes the alpha of the innermost span it is in.
            const double dy = y + 0.5 - glowAt.y;
            int left[glowLevels + 1], right[glowLevels + 1];
            int levels = 0;
            for (int k = 1; k < glowLevels; ++k) {
                const double reach2 = levelStart[k] * levelStart[k] - dy * dy;
                if (!(reach2 > 0))
                    break;
                const double reach = std::sqrt(reach2);
                // The pixels with |x + 0.5 − centre| < reach.
                const int from =
                    std::max(0, static_cast<int>(std::floor(glowAt.x - reach - 0.5)) + 1);
                const int to =
                    std::min(canvasWidth, static_cast<int>(std::ceil(glowAt.x + reach - 0.5)));
                if (from >= to)
                    break;
                left[k] = from;
                right[k] = to;
                levels = k;
            }
            for (int k = 1; k <= levels; ++k) {
                const auto alpha = static_cast<uint32_t>(k);
                const int innerLeft = k < levels ? left[k + 1] : right[k];
                const int innerRight = k < levels ? right[k + 1] : right[k];
                glowSpan(out + left[k], innerLeft - left[k], alpha);
                glowSpan(out + innerRight, right[k] - innerRight, alpha);
            }
        }
    });
    return image;
}

AlphaImage makeShadowAlpha(int canvasWidth, int canvasHeight, const Rect& screenRect,
                           double cornerRadius, double lengthScale, int threads) {
    AlphaImage shadow(canvasWidth, canvasHeight);
    if (screenRect.isEmpty())
        return shadow;
    const CanvasRaster raster{static_cast<double>(canvasHeight)};
    Rect shape = raster.toBufferRect(screenRect);
    shape.y += shadowOffset * lengthScale; // downwards on the canvas is down in the buffer too
    const double sigma = shadowBlur * lengthScale / 2;
    const Region region = regionAround(shape, 3.5 * sigma + 2, canvasWidth, canvasHeight);
    if (region.isEmpty())
        return shadow;
    const AlphaImage coverage =
        fillCoverage(region, [&](cairo_t* cr) { roundedRectanglePath(cr, shape, cornerRadius); });
    writeBlurredCoverage(coverage, sigma, shadowOpacity, threads,
                         [&](int y) { return shadow.row(region.y + y) + region.x; });
    return shadow;
}

BgraImage composeShadowedBase(const BgraImage& background, const AlphaImage& shadow, int threads) {
    BgraImage base(background.width(), background.height());
    inRowParts(background.height(), threads, [&](int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            shadeRow(background.view().pixels(y), shadow.row(y), base.view().pixels(y),
                     background.width());
        }
    });
    return base;
}

BgraImage makeRingImage() {
    BgraImage image(256, 256);
    CairoSurface surface = cairoSurfaceOver(image);
    Cairo cr(cairo_create(surface.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    cairo_new_sub_path(cr.get());
    cairo_arc(cr.get(), 128, 128, 116, 0, 2 * std::numbers::pi);
    cairo_set_line_width(cr.get(), 18);
    cairo_set_source_rgba(cr.get(), 1.0, 0.42, 0.1, 1);
    cairo_stroke(cr.get());
    cr.reset();
    cairo_surface_flush(surface.get());
    return image;
}

AlphaTile makeBubbleMask(int canvasWidth, int canvasHeight, const Rect& bubble) {
    const CanvasRaster raster{static_cast<double>(canvasHeight)};
    const Rect square = raster.toBufferRect(bubble);
    const Region region = regionAround(square, 0, canvasWidth, canvasHeight);
    AlphaTile tile;
    if (region.isEmpty())
        return tile;
    tile.x = region.x;
    tile.y = region.y;
    tile.image = fillCoverage(region, [&](cairo_t* cr) { discPath(cr, square); });
    return tile;
}

BgraTile makeBubbleBorder(int canvasWidth, int canvasHeight, const Rect& bubble,
                          double lengthScale) {
    const CanvasRaster raster{static_cast<double>(canvasHeight)};
    const Rect square = raster.toBufferRect(bubble);
    const double sigma = bubbleShadowBlur * lengthScale / 2;
    const double offset = bubbleShadowOffset * lengthScale;
    const Region region = regionAround(square, 3.5 * sigma + offset + 2, canvasWidth, canvasHeight);
    BgraTile tile;
    if (region.isEmpty())
        return tile;
    tile.x = region.x;
    tile.y = region.y;
    tile.image.reset(region.width, region.height);

    Rect shifted = square;
    shifted.y += offset;
    const AlphaImage disc = fillCoverage(region, [&](cairo_t* cr) { discPath(cr, square); });
    const std::vector<float> shadow =
        blurredCoverage(fillCoverage(region, [&](cairo_t* cr) { discPath(cr, shifted); }), sigma,
                        bubbleShadowOpacity);
    // Only the part outside the disc: the webcam picture lies inside and must not darken.
    for (int y = 0; y < region.height; ++y) {
        uint32_t* out = tile.image.view().pixels(y);
        const uint8_t* inside = disc.row(y);
        for (int x = 0; x < region.width; ++x) {
            const double outside = 1.0 - inside[x] / 255.0;
            out[x] = static_cast<uint32_t>(
                         toByte(shadow[static_cast<size_t>(y) * region.width + x] * outside))
                     << 24;
        }
    }

    CairoSurface surface = cairoSurfaceOver(tile.image);
    cairo_surface_mark_dirty(surface.get());
    Cairo cr(cairo_create(surface.get()));
    cairo_translate(cr.get(), -region.x, -region.y);
    const double lineWidth = std::max(square.width * 0.012, 2.5 * lengthScale);
    cairo_new_sub_path(cr.get());
    cairo_arc(cr.get(), square.x + square.width / 2, square.y + square.height / 2,
              std::max(0.0, square.width / 2 - lineWidth / 2), 0, 2 * std::numbers::pi);
    cairo_set_line_width(cr.get(), lineWidth);
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.85);
    cairo_stroke(cr.get());
    cr.reset();
    cairo_surface_flush(surface.get());
    return tile;
}

} // namespace spulwerk
