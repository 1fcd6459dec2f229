// The composer's pixel loops. A band is drawn in chunks of a few rows in a buffer that stays in
// the cache: outside the shown screen rectangle from the prepared base, inside it straight from
// the two-pass bilinear scaler, only edge and corner pixels blended; then the small overlays,
// clipped to the chunk: rings and cursor through pixman, the webcam picture through the
// bubble's own scaler with pixman's bytes, the bubble's shadow and rim from their runs at their
// own pixels. Each finished chunk goes to the output with streaming stores, whole cache lines
// at a time, and is never read back.
#include "render/FrameRenderer.h"

#include "graphics/PixmanHandles.h"
#include "render/CanvasRaster.h"
#include "render/MaskedScaler.h"
#include "render/OverlayPlacement.h"
#include "render/OverlayRuns.h"
#include "render/PixelOps.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace spulwerk {

namespace {

// Rows per chunk: enough that the overlays' per-call cost of pixman spreads over many rows,
// few enough that the chunk and the source rows it reads stay in the core's own cache.
constexpr int chunkRows = rowsPerChunk;

// Everything the column sampling of a frame depends on: bands and frames with the same values
// (the same state and camera, usually) reuse the sampling the thread computed last.
struct ColumnsKey {
    double cropMinX = 0, screenMinX = 0, contentScale = 0, cameraScale = 0, cameraTx = 0;
    int xLow = 0, xHigh = 0, columnStart = 0, columnEnd = 0, sourceWidth = 0;
    const uint32_t* firstOutput = nullptr; // where the plan's alignment comes from
    bool operator==(const ColumnsKey&) const = default;
};

struct Scratch {
    std::optional<ColumnsKey> columnsKey;
    int readFrom = 0, readTo = 0;
    BgraImage chunks[2]; // the chunk being drawn and the one before, on its way out
    std::vector<uint32_t> lerped;
    std::vector<uint32_t> patched[2];
    std::vector<ColumnSpan> spans;
    pixel::ColumnSampling columns;
    std::vector<int32_t> shadowColumn;
};

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// std::lround of x >= 0 without the library call (x - floor(x) is exact); 0 for NaN.
int roundNonNegative(double x) {
    if (!(x >= 0))
        return 0;
    const double whole = std::floor(x);
    return static_cast<int>(whole) + (x - whole >= 0.5 ? 1 : 0);
}

uint32_t toAlpha255(double coverage) {
    return static_cast<uint32_t>(std::lround(std::clamp(coverage, 0.0, 1.0) * 255));
}

// A mask rectangle in source pixel rows (top-left origin), clipped to the decoded frame.
struct PixelMask {
    int left = 0, top = 0, right = 0, bottom = 0;
    double imageMinX = 0, imageMinY = 0; // the cell grid's anchor, source image space
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class Pixelation {
public:
    Pixelation(const RenderState& state, BgraConstView source) : source_(source) {
        block_ = std::max(1, state.pixelBlock);
        height_ = state.sourceHeight;
        for (const Rect& r : state.maskRects) {
            PixelMask m;
            m.left = clampToInt(r.minX(), 0, source.width);
            m.right = clampToInt(r.maxX(), 0, source.width);
            m.top = clampToInt(height_ - r.maxY(), 0, source.height);
            m.bottom = clampToInt(height_ - r.minY(), 0, source.height);
            m.imageMinX = r.minX();
            m.imageMinY = r.minY();
            masks_.push_back(m);
        }
    }

    bool touchesRow(int y) const {
        return std::any_of(masks_.begin(), masks_.end(), [y](const PixelMask& m) {
            return y >= m.top && y < m.bottom && m.right > m.left;
        });
    }

    // Row y of the pixelated picture for the columns [from, to), at the same column offsets
    // in patched (sized to the frame width). Each pixel shows the last mask that covers it,
    // so the masks are laid from the last one down, each only where no later one lies.
    const uint32_t* patchedRow(int y, int from, int to, std::vector<uint32_t>& patched) const {
        patched.resize(static_cast<size_t>(source_.width));
        std::memcpy(patched.data() + from, source_.pixels(y) + from,
                    static_cast<size_t>(to - from) * 4);
        // Column stretches of the row no later mask has painted, ascending and disjoint.
        thread_local std::vector<std::pair<int, int>> open, next;
        open.assign(1, {from, to});
        for (size_t k = masks_.size(); k-- > 0 && !open.empty();) {
            const PixelMask& m = masks_[k];
            if (y < m.top || y >= m.bottom || m.right <= m.left)
                continue;
            const int cellRow = cellIndex(height_ - 1 - y - m.imageMinY);
            next.clear();
            for (const auto& [begin, end] : open) {
                const int paintFrom = std::max(begin, m.left);
                const int paintTo = std::min(end, m.right);
                if (paintFrom >= paintTo) {
                    next.emplace_back(begin, end);
                    continue;
                }
                if (begin < paintFrom)
                    next.emplace_back(begin, paintFrom);
                for (int x = paintFrom; x < paintTo;) {
                    const int cellColumn = cellIndex(x - m.imageMinX);
                    const int cellEnd =
                        std::min(paintTo, clampToInt(m.imageMinX + (cellColumn + 1.0) * block_,
                                                     x + 1, source_.width));
                    const uint32_t color = cellColor(k, cellColumn, cellRow);
                    std::fill(patched.data() + x, patched.data() + cellEnd, color);
                    x = cellEnd;
                }
                if (paintTo < end)
                    next.emplace_back(paintTo, end);
            }
            open.swap(next);
        }
        return patched.data();
    }

private:
    int cellIndex(double offset) const { return static_cast<int>(std::floor(offset / block_)); }

    // A cell takes the colour at its centre of the picture as the earlier masks left it: that
    // point shows the last earlier mask covering it, whose cell there takes the colour at its
    // own centre as the masks before it left it, and so on down. One pass down the list, so
    // the cost grows with the number of masks, not with its square.
    uint32_t cellColor(size_t mask, int column, int row) const {
        const PixelMask* m = &masks_[mask];
        int x =
            clampToInt(std::floor(m->imageMinX + (column + 0.5) * block_), 0, source_.width - 1);
        int y = clampToInt(std::floor(height_ - (m->imageMinY + (row + 0.5) * block_)), 0,
                           source_.height - 1);
        for (size_t k = mask; k-- > 0;) {
            const PixelMask& earlier = masks_[k];
            if (!earlier.contains(x, y))
                continue;
            const int earlierColumn = cellIndex(x - earlier.imageMinX);
            const int earlierRow = cellIndex(height_ - 1 - y - earlier.imageMinY);
            x = clampToInt(std::floor(earlier.imageMinX + (earlierColumn + 0.5) * block_), 0,
                           source_.width - 1);
            y = clampToInt(std::floor(height_ - (earlier.imageMinY + (earlierRow + 0.5) * block_)),
                           0, source_.height - 1);
        }
        return source_.pixels(y)[x];
    }

    BgraConstView source_;
    std::vector<PixelMask> masks_;
    int block_ = 1;
    double height_ = 0;
};

PixmanImage wrapBits(const uint8_t* data, int width, int height, int stride,
                     pixman_format_code_t format = PIXMAN_a8r8g8b8) {
    // pixman only reads a source image; its interface is not const-correct.
    return PixmanImage(pixman_image_create_bits(
        format, width, height, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(data)), stride));
}

// The opacity change of the rings: a solid mask of that alpha under a source-over composite.
PixmanImage faded(double alpha) {
    const pixman_color_t color{
        0, 0, 0, static_cast<uint16_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 0xffff))};
    return PixmanImage(pixman_image_create_solid_fill(&color));
}

// The chunk as pixman's destination: buffer rows [top, bottom) at its rows from 0. Sources and
// masks are placed in buffer coordinates, with the same transforms in every chunk, so that
// chunks and bands match a single pass bit for bit.
struct Band {
    pixman_image_t* image;
    int top = 0;    // first buffer row of the chunk
    int bottom = 0; // one past the last
    int width = 0;
    int left = 0, right = 0; // the columns drawn, [left, right)
};

struct Clip {
    double left, top, right, bottom; // buffer coordinates
};

// Where image scaled by scale with its top-left corner at (left, top) in buffer coordinates
// lands in the band: the destination rectangle, clipped, and pixman's transform back to the
// image. Nothing when the rectangle is empty or the transform cannot be expressed.
struct ScaledPlacement {
    int x = 0, y = 0, width = 0, height = 0; // buffer coordinates
    FixedScale scale;
};

std::optional<ScaledPlacement> placeScaled(const Band& band, BgraConstView image, double scale,
                                           double left, double top, const Clip* clip) {
    if (image.isEmpty() || !(scale > 0) || !std::isfinite(left) || !std::isfinite(top))
        return std::nullopt;
    double x0 = std::floor(left), y0 = std::floor(top);
    double x1 = std::ceil(left + image.width * scale), y1 = std::ceil(top + image.height * scale);
    if (clip) {
        x0 = std::max(x0, std::floor(clip->left));
        y0 = std::max(y0, std::floor(clip->top));
        x1 = std::min(x1, std::ceil(clip->right));
        y1 = std::min(y1, std::ceil(clip->bottom));
    }
    x0 = std::max(x0, static_cast<double>(band.left));
    y0 = std::max(y0, static_cast<double>(band.top));
    x1 = std::min(x1, static_cast<double>(band.right));
    y1 = std::min(y1, static_cast<double>(band.bottom));
    if (!(x1 > x0) || !(y1 > y0))
        return std::nullopt;
    // pixman's transform is 16.16 fixed point: entries beyond its range cannot be expressed.
    const double inverse = 1 / scale;
    const double offsetX = -left * inverse;
    const double offsetY = -top * inverse;
    constexpr double fixedLimit = 32000;
    if (inverse > fixedLimit || std::abs(offsetX) > fixedLimit || std::abs(offsetY) > fixedLimit)
        return std::nullopt;
    ScaledPlacement placement;
    placement.x = static_cast<int>(x0);
    placement.y = static_cast<int>(y0);
    placement.width = static_cast<int>(x1 - x0);
    placement.height = static_cast<int>(y1 - y0);
    placement.scale = {pixman_double_to_fixed(inverse), pixman_double_to_fixed(offsetX),
                       pixman_double_to_fixed(inverse), pixman_double_to_fixed(offsetY)};
    return placement;
}

// Composites image scaled by scale with its top-left corner at (left, top) in buffer
// coordinates over the band, smoothly resampled, through an optional mask placed at maskAt.
void drawScaled(const Band& band, BgraConstView image, double scale, double left, double top,
                pixman_image_t* mask, Point maskAt) {
    const std::optional<ScaledPlacement> placement =
        placeScaled(band, image, scale, left, top, nullptr);
    if (!placement)
        return;
    PixmanImage source = wrapBits(image.data, image.width, image.height, image.stride);
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = placement->scale.unitX;
    transform.matrix[0][2] = placement->scale.offsetX;
    transform.matrix[1][1] = placement->scale.unitY;
    transform.matrix[1][2] = placement->scale.offsetY;
    pixman_image_set_transform(source.get(), &transform);
    pixman_image_set_filter(source.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_NONE);
    const int dx = placement->x, dy = placement->y;
    pixman_image_composite32(PIXMAN_OP_OVER, source.get(), mask, band.image, dx, dy,
                             dx - static_cast<int>(maskAt.x), dy - static_cast<int>(maskAt.y), dx,
                             dy - band.top, placement->width, placement->height);
}

// The stretch [from, to) of a mask row that is not transparent, empty when all of it is.
void coveredStretch(const uint8_t* row, int width, int& from, int& to) {
    int left = 0, right = width;
    uint64_t word = 0;
    while (left + 8 <= right && (std::memcpy(&word, row + left, 8), word == 0))
        left += 8;
    while (left < right && row[left] == 0)
        ++left;
    while (right - 8 >= left && (std::memcpy(&word, row + right - 8, 8), word == 0))
        right -= 8;
    while (right > left && row[right - 1] == 0)
        --right;
    from = left;
    to = right;
}

class BandRenderer {
public:
    BandRenderer(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, BgraView out, int firstRow, int rowEnd, const RowSink* sink = nullptr,
                 const SpanSink* spanSink = nullptr, const ChunkSpans* wanted = nullptr)
        : state_(state), source_(source), webcam_(webcam), at_(at), out_(out), sink_(sink),
          spanSink_(spanSink), wanted_(wanted), firstRow_(firstRow),
          rowEnd_(rowEnd), raster_{static_cast<double>(state.canvasHeight)},
          camera_(cameraTransform(state, at)), scratch_(threadScratch()),
          pixelation_(state, source), rings_(ringPlacements(state, at, camera_)),
          cursor_(cursorPlacement(state, at, camera_)) {}

    // Each chunk's rows go out while the next chunk is drawn, row k of the one along with row
    // k of the other, so that the memory writes while the scaler waits for its reads.
    void render() {
        const int width = state_.canvasWidth;
        PixmanImage chunkImages[2];
        for (int c = 0; c < 2; ++c) {
            BgraImage& chunk = scratch_.chunks[c];
            chunk.reset(width, chunkRows);
            chunkImages[c] = wrapBits(chunk.data(), width, chunkRows, chunk.stride());
        }
        prepareBase();
        prepareContent(scratch_.chunks[0].view().pixels(0));
        if (sink_) {
            // Each chunk to the sink while it is in the cache; nothing is written elsewhere.
            const BgraView chunk = scratch_.chunks[0].view();
            for (int top = firstRow_; top < rowEnd_; top += chunkRows) {
                const int bottom = std::min(rowEnd_, top + chunkRows);
                const ColumnSpan whole{0, width};
                for (int j = top; j < bottom; ++j) {
                    pixel::PixelStream none;
                    renderRow(j, chunk.pixels(j - top), none, &whole, 1);
                }
                drawOverlays(Band{chunkImages[0].get(), top, bottom, width, 0, width});
                (*sink_)(BgraConstView(chunk.data, width, bottom - top, chunk.stride), top,
                         bottom - top);
            }
            return;
        }
        if (spanSink_) {
            // The same for the spans only. The overlays are drawn once over the columns from
            // the first span to the last: what they lay over the gaps between goes nowhere.
            const BgraView chunk = scratch_.chunks[0].view();
            std::vector<ColumnSpan>& spans = scratch_.spans;
            for (int top = firstRow_; top < rowEnd_; top += chunkRows) {
                const int bottom = std::min(rowEnd_, top + chunkRows);
                spans.clear();
                (*wanted_)(top, bottom - top, spans);
                if (spans.empty())
                    continue;
                for (int j = top; j < bottom; ++j) {
                    pixel::PixelStream none;
                    renderRow(j, chunk.pixels(j - top), none, spans.data(),
                              static_cast<int>(spans.size()));
                }
                drawOverlays(Band{chunkImages[0].get(), top, bottom, width, spans.front().from,
                                  spans.back().to});
                for (const ColumnSpan& span : spans) {
                    (*spanSink_)(BgraConstView(chunk.data + static_cast<ptrdiff_t>(span.from) * 4,
                                               span.to - span.from, bottom - top, chunk.stride),
                                 top, bottom - top, span.from);
                }
            }
            return;
        }
        int waitingTop = 0, waitingBottom = 0; // buffer rows of the chunk on its way out
        for (int top = firstRow_, c = 0; top < rowEnd_; top += chunkRows, c = 1 - c) {
            const int bottom = std::min(rowEnd_, top + chunkRows);
            const BgraView chunk = scratch_.chunks[c].view();
            const BgraView waiting = scratch_.chunks[1 - c].view();
            for (int j = top; j < bottom; ++j) {
                const int k = j - top;
                pixel::PixelStream stream;
                if (waitingTop + k < waitingBottom)
                    stream =
                        pixel::PixelStream(out_.pixels(waitingTop + k), waiting.pixels(k), width);
                const ColumnSpan whole{0, width};
                renderRow(j, chunk.pixels(k), stream, &whole, 1);
                stream.finish();
            }
            for (int j = waitingTop + (bottom - top); j < waitingBottom; ++j)
                pixel::copyPixels(out_.pixels(j), waiting.pixels(j - waitingTop), width);
            drawOverlays(Band{chunkImages[c].get(), top, bottom, width, 0, width});
            waitingTop = top;
            waitingBottom = bottom;
        }
        const BgraView last = scratch_.chunks[((rowEnd_ - firstRow_ - 1) / chunkRows) % 2].view();
        for (int j = waitingTop; j < waitingBottom; ++j)
            pixel::copyPixels(out_.pixels(j), last.pixels(j - waitingTop), width);
        pixel::finishStores();
    }

private:
    // --- base: background with shadow, the shadow following the camera ---

    void prepareBase() {
        const int width = state_.canvasWidth;
        if (camera_.isIdentity())
            return;
        scratch_.shadowColumn.resize(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i)
            scratch_.shadowColumn[static_cast<size_t>(i)] =
                clampToInt(std::floor(camera_.invert({i + 0.5, 0}).x), 0, width - 1);
    }

    int shadowRow(int j) const {
        const double canvasY = camera_.invert({0, raster_.canvasY(j + 0.5)}).y;
        return clampToInt(std::floor(raster_.bufferY(canvasY)), 0, state_.canvasHeight - 1);
    }

    void writeBase(uint32_t* outRow, int j, int from, int to) const {
        if (to <= from)
            return;
        if (camera_.isIdentity()) {
            std::memcpy(outRow + from, state_.shadowedBase.view().pixels(j) + from,
                        static_cast<size_t>(to - from) * 4);
            return;
        }
        const uint32_t* background = state_.background.view().pixels(j);
        const uint8_t* shadow = state_.shadowAlpha.row(shadowRow(j));
        const int32_t* column = scratch_.shadowColumn.data();
        for (int i = from; i < to; ++i) {
            const uint32_t alpha = shadow[column[i]];
            outRow[i] = alpha ? pixel::shade(background[i], alpha) : background[i];
        }
    }

    // The prepared base is read a short stretch per row beside the screen rectangle, too
    // short for the hardware's prefetch to start in time: its memory is asked for a few rows
    // before it is copied.
    static constexpr int baseAhead = 2;

    void prefetchBase(int j) const {
        if (j >= rowEnd_ || !camera_.isIdentity())
            return;
        const uint8_t* row = reinterpret_cast<const uint8_t*>(state_.shadowedBase.view().pixels(j));
        const bool content = hasContent_ && overlap(j, j + 1, shown_.minY(), shown_.maxY()) > 0;
        const int width = state_.canvasWidth;
        const auto ask = [row](int from, int to) {
            for (int x = from * 4; x < to * 4 + 63; x += 64)
                _mm_prefetch(reinterpret_cast<const char*>(row + std::min(x, to * 4 - 1)),
                             _MM_HINT_T0);
        };
        if (!content) {
            ask(0, width);
            return;
        }
        if (columnStart_ > 0)
            ask(0, columnStart_);
        if (columnEnd_ < width)
            ask(columnEnd_, width);
    }

    uint32_t basePixel(int i, int j) const {
        if (camera_.isIdentity())
            return state_.shadowedBase.view().pixels(j)[i];
        const uint32_t alpha =
            state_.shadowAlpha.row(shadowRow(j))[scratch_.shadowColumn[static_cast<size_t>(i)]];
        const uint32_t background = state_.background.view().pixels(j)[i];
        return alpha ? pixel::shade(background, alpha) : background;
    }

    // --- content: the cropped source under the camera ---

    // chunkRow: the first pixel of a chunk row, whose alignment every chunk row shares.
    void prepareContent(const uint32_t* chunkRow) {
        const Rect& crop = state_.cropRect;
        xLow_ = clampToInt(crop.minX(), 0, source_.width);
        xHigh_ = clampToInt(crop.maxX(), 0, source_.width);
        yLow_ = clampToInt(crop.minY(), 0, source_.height);
        yHigh_ = clampToInt(crop.maxY(), 0, source_.height);
        hasContent_ = !state_.screenRect.isEmpty() && !source_.isEmpty() && xHigh_ > xLow_ &&
                      yHigh_ > yLow_ && state_.contentScale > 0;
        if (!hasContent_)
            return;
        const Rect& screen = state_.screenRect;
        const Point low = camera_.apply({screen.minX(), screen.minY()});
        const Point high = camera_.apply({screen.maxX(), screen.maxY()});
        shown_ = raster_.toBufferRect(Rect{low.x, low.y, high.x - low.x, high.y - low.y});
        radius_ = state_.cornerRadius * camera_.scale;
        columnStart_ = clampToInt(std::floor(shown_.minX()), 0, state_.canvasWidth);
        columnEnd_ = clampToInt(std::ceil(shown_.maxX()), 0, state_.canvasWidth);
        if (columnEnd_ <= columnStart_) {
            hasContent_ = false;
            return;
        }
        singleColumn_ = xHigh_ - xLow_ < 2;
        const ColumnsKey key{crop.minX(),
                             screen.minX(),
                             state_.contentScale,
                             camera_.scale,
                             camera_.tx,
                             xLow_,
                             xHigh_,
                             columnStart_,
                             columnEnd_,
                             source_.width,
                             chunkRow + columnStart_};
        if (scratch_.columnsKey == key) {
            readFrom_ = scratch_.readFrom;
            readTo_ = scratch_.readTo;
            return;
        }
        scratch_.columnsKey.reset();
        sampleColumns(chunkRow);
        scratch_.columnsKey = key;
        scratch_.readFrom = readFrom_;
        scratch_.readTo = readTo_;
    }

    void sampleColumns(const uint32_t* chunkRow) {
        const Rect& crop = state_.cropRect;
        const Rect& screen = state_.screenRect;
        const int count = columnEnd_ - columnStart_;
        pixel::ColumnSampling& columns = scratch_.columns;
        columns.index.resize(static_cast<size_t>(count));
        columns.weights.resize(static_cast<size_t>(count));
        std::vector<int32_t>& index = columns.index;
        for (int n = 0; n < count; ++n) {
            const double canvasX = camera_.invert({columnStart_ + n + 0.5, 0}).x;
            const double u = crop.minX() + (canvasX - screen.minX()) / state_.contentScale - 0.5;
            int x0 = 0, weight = 0;
            sampleAt(u, xLow_, xHigh_, x0, weight);
            // At the right edge read the last two pixels with all weight on the right one, so
            // that no read goes past the crop.
            if (x0 == xHigh_ - 1 && xHigh_ - xLow_ >= 2) {
                x0 -= 1;
                weight = pixel::weightOne;
            }
            index[static_cast<size_t>(n)] = x0;
            columns.weights[static_cast<size_t>(n)] = pixel::packHorizontalWeight(weight);
        }
        readFrom_ = index.front();
        readTo_ = std::min(index.back() + 2, xHigh_); // one past the last column read
        // A crop one pixel wide has no second pixel to pair with: it goes through an
        // intermediate row with the edge repeated.
        if (singleColumn_) {
            for (int32_t& x : index)
                x -= readFrom_;
            scratch_.lerped.resize(static_cast<size_t>(index.back() + 2));
            return;
        }
        // Source rows and patched rows alike are a whole frame wide.
        columns.rowLength = source_.width;
        columns.plan(chunkRow + columnStart_);
    }

    // The left neighbour of a sample position and the weight of the right one, clamped so
    // that the picture's edge pixels repeat.
    static void sampleAt(double u, int low, int high, int& x0, int& weight) {
        const double whole = std::floor(u);
        weight = roundNonNegative((u - whole) * pixel::weightOne);
        double left = whole;
        if (weight == pixel::weightOne) {
            left += 1;
            weight = 0;
        }
        if (!(left >= low)) {
            x0 = low;
            weight = 0;
        } else if (!(left < high - 1)) {
            x0 = high - 1;
            weight = 0;
        } else {
            x0 = static_cast<int>(left);
        }
    }

    // The upper source row buffer row j reads and the weight of the one below it.
    void sourceRowsOf(int j, int& y0, int& weight) const {
        const Rect& crop = state_.cropRect;
        const Rect& screen = state_.screenRect;
        const double canvasY = camera_.invert({0, raster_.canvasY(j + 0.5)}).y;
        const double v = crop.maxY() - (canvasY - screen.minY()) / state_.contentScale - 0.5;
        sampleAt(v, yLow_, yHigh_, y0, weight);
    }

    // Source row y, pixelated where a mask covers it. Neighbouring buffer rows read the same
    // source rows: the two pixelated last are kept, and keep (the other row the caller reads)
    // is not overwritten.
    const uint32_t* sourceRow(int y, int keep) {
        if (!pixelation_.touchesRow(y))
            return source_.pixels(y);
        for (int k = 0; k < 2; ++k)
            if (patchedY_[k] == y)
                return scratch_.patched[k].data();
        const int k = patchedY_[0] == keep ? 1 : 0;
        patchedY_[k] = y;
        return pixelation_.patchedRow(y, readFrom_, readTo_, scratch_.patched[k]);
    }

    double coverage(int i, int j) const {
        const double px = i + 0.5, py = j + 0.5;
        double cover = overlap(i, i + 1, shown_.minX(), shown_.maxX()) *
                       overlap(j, j + 1, shown_.minY(), shown_.maxY());
        if (radius_ > 0) {
            const double cx = std::clamp(px, shown_.minX() + radius_, shown_.maxX() - radius_);
            const double cy = std::clamp(py, shown_.minY() + radius_, shown_.maxY() - radius_);
            if (cx != px && cy != py) {
                const double distance = std::hypot(px - cx, py - cy);
                cover = std::min(cover, std::clamp(radius_ - distance + 0.5, 0.0, 1.0));
            }
        }
        return cover;
    }

    void blendPixel(uint32_t* outRow, int i, int j, double cover) const {
        const uint32_t content = pixel::scale(outRow[i], toAlpha255(cover));
        outRow[i] = pixel::over(content, basePixel(i, j));
    }

    // Columns [from, to) of row j of the buffer into outRow, a row of the chunk, carrying the
    // stream some way (only the whole row does). Other columns of outRow may be written too.
    // The spans of row j of the buffer into outRow, a row of the chunk, carrying the stream
    // some way (only a whole row does). Other columns of outRow may be written too.
    void renderRow(int j, uint32_t* outRow, pixel::PixelStream& stream, const ColumnSpan* spans,
                   int spanCount) {
        prefetchBase(j + baseAhead);
        const double coverY = hasContent_ ? overlap(j, j + 1, shown_.minY(), shown_.maxY()) : 0;
        if (coverY <= 0) {
            for (int s = 0; s < spanCount; ++s)
                writeBase(outRow, j, spans[s].from, spans[s].to);
            return;
        }
        bool content = false;
        for (int s = 0; s < spanCount; ++s) {
            writeBase(outRow, j, spans[s].from, std::min(spans[s].to, columnStart_));
            writeBase(outRow, j, std::max(spans[s].from, columnEnd_), spans[s].to);
            content = content || (spans[s].to > columnStart_ && spans[s].from < columnEnd_);
        }
        if (!content)
            return;

        int y0 = 0, weight = 0;
        sourceRowsOf(j, y0, weight);
        const uint32_t* row0 = sourceRow(y0, weight ? y0 + 1 : -1);
        const uint32_t* row1 = weight ? sourceRow(y0 + 1, y0) : row0;
        const int count = columnEnd_ - columnStart_;
        const pixel::ColumnSampling& columns = scratch_.columns;
        // The next row reads at most the two source rows below these: their memory is asked
        // for while this row is drawn, as the hardware's prefetch starts each row late.
        // (Pixelated rows are copied from the source rows all the same.)
        const uint32_t* ahead[2] = {source_.pixels(std::min(y0 + 2, yHigh_ - 1)),
                                    source_.pixels(std::min(y0 + 3, yHigh_ - 1))};
        const double centre = j + 0.5;
        const bool cornerRow =
            radius_ > 0 && (centre < shown_.minY() + radius_ || centre > shown_.maxY() - radius_);
        const int reach = cornerRow ? static_cast<int>(std::ceil(radius_)) + 1 : 1;
        const int leftEnd = std::min(columnEnd_, columnStart_ + reach);
        const int rightStart = std::max(leftEnd, columnEnd_ - reach);
        bool lerpedWhole = false;
        for (int s = 0; s < spanCount; ++s) {
            const int spanStart = std::max(spans[s].from, columnStart_);
            const int spanEnd = std::min(spans[s].to, columnEnd_);
            if (spanEnd <= spanStart)
                continue;
            bool opaque = false;
            if (!singleColumn_) {
                if (spanStart == columnStart_ && spanEnd == columnEnd_)
                    opaque = pixel::scaleRow(columns, row0, row1, weight, outRow + columnStart_,
                                             &stream, ahead);
                else
                    opaque = pixel::scaleRowSpan(columns, row0, row1, weight, outRow + columnStart_,
                                                 spanStart - columnStart_, spanEnd - columnStart_,
                                                 ahead);
            } else if (!lerpedWhole) {
                // A crop one pixel wide: the whole row at once, for every span.
                uint32_t* lerped = scratch_.lerped.data();
                const int readCount = readTo_ - readFrom_;
                pixel::lerpRows(row0 + readFrom_, row1 + readFrom_, weight, lerped, readCount);
                if (static_cast<size_t>(readCount) < scratch_.lerped.size())
                    lerped[readCount] = lerped[readCount - 1];
                opaque = pixel::lerpColumns(lerped, columns.index.data(), columns.weights.data(),
                                            outRow + columnStart_, count);
                lerpedWhole = true;
            }
            // Blending an opaque pixel of full coverage leaves it as it is: a span blends the
            // pixels the whole row would, or in addition some that stay the same.
            if (!opaque || coverY < 1) {
                for (int i = spanStart; i < spanEnd; ++i)
                    blendPixel(outRow, i, j, coverage(i, j));
                continue;
            }
            // Only the edge columns and, near the top and bottom, the rounded corners need
            // blending.
            for (int i = spanStart; i < std::min(leftEnd, spanEnd); ++i)
                blendPixel(outRow, i, j, coverage(i, j));
            for (int i = std::max(rightStart, spanStart); i < spanEnd; ++i)
                blendPixel(outRow, i, j, coverage(i, j));
        }
    }

    // --- overlays ---

    void drawOverlays(const Band& band) const {
        drawRings(band);
        drawCursor(band);
        drawBubble(band);
    }

    void drawRings(const Band& band) const {
        const BgraConstView ring = state_.ringImage.view();
        for (const RingPlacement& placed : rings_) {
            PixmanImage opacity = faded((1 - placed.progress) * 0.85);
            drawScaled(band, ring, placed.diameter / ring.width, placed.left, placed.top,
                       opacity.get(), {});
        }
    }

    void drawCursor(const Band& band) const {
        if (cursor_)
            drawScaled(band, cursor_->image, cursor_->scale, cursor_->left, cursor_->top, nullptr,
                       {});
    }

    void drawBubble(const Band& band) const {
        if (!webcam_ || !state_.webcamEnabledState || !(state_.bubbleRect.width > 1) ||
            !state_.bubbleMask || !state_.bubbleBorderRuns || webcam_->isEmpty())
            return;
        if (!state_.bubbleMask->image.isEmpty())
            drawBubblePicture(band, *state_.bubbleMask);
        drawBorder(band, *state_.bubbleBorderRuns);
    }

    // The webcam picture, scaled to cover the bubble, through the disc's mask: row by row over
    // the stretch the disc covers. The picture rows of the next chunk are asked for from
    // memory while this one is drawn (and, in the band's first chunk or when drawing spans,
    // those of this one a few rows ahead).
    void drawBubblePicture(const Band& band, const AlphaTile& mask) const {
        const Rect& bubble = state_.bubbleRect;
        const double fw = webcam_->width, fh = webcam_->height;
        const double s = std::max(bubble.width / fw, bubble.height / fh) * state_.webcamZoomState;
        const Point middle =
            raster_.toBuffer({bubble.x + bubble.width / 2, bubble.y + bubble.height / 2});
        const Clip clip{static_cast<double>(mask.x), static_cast<double>(mask.y),
                        static_cast<double>(mask.x + mask.image.width),
                        static_cast<double>(mask.y + mask.image.height)};
        Band wholeBand = band; // the band's rows, to see what lies beyond this chunk
        wholeBand.top = firstRow_;
        wholeBand.bottom = rowEnd_;
        const std::optional<ScaledPlacement> area = placeScaled(
            wholeBand, *webcam_, s, middle.x - fw * s / 2, middle.y - fh * s / 2, &clip);
        if (!area)
            return;
        const int y0 = std::max(area->y, band.top);
        const int y1 = std::min(area->y + area->height, band.bottom);
        // Chunks of whole rows follow one another; of spans, the next may not be drawn at all.
        const bool wholeRows = band.left == 0 && band.right == band.width;
        // The chunk just above the picture asks for the rows of the picture's first chunk, as
        // every chunk of the picture does for the next.
        const bool justAbove =
            wholeRows && area->y >= band.bottom && area->y < band.bottom + chunkRows;
        if (y0 >= y1 && !justAbove)
            return;
        const int areaLeft = area->x, areaRight = area->x + area->width;
        const int areaEnd = area->y + area->height;
        MaskedScaler scaler(*webcam_, area->scale, areaLeft, areaRight);

        // The columns row y of the disc can cover, from its geometry, a pixel to spare.
        const double radius = bubble.width / 2;
        const auto reach = [&](int y, int& from, int& to) {
            const double dy = std::max(0.0, std::abs(y + 0.5 - middle.y) - 0.5);
            const double half = dy < radius ? std::sqrt(radius * radius - dy * dy) : 0;
            from = std::max(areaLeft, static_cast<int>(std::floor(middle.x - half)) - 1);
            to = std::min(areaRight, static_cast<int>(std::ceil(middle.x + half)) + 1);
        };
        const auto ask = [&](int row, int& pictureFrontier) {
            int from = 0, to = 0;
            reach(row, from, to);
            scaler.prefetchRow(row, from, to, pictureFrontier);
            const uint8_t* maskRow = mask.image.row(row - mask.y) - mask.x;
            for (int x = from; x < to + 63; x += 64)
                _mm_prefetch(reinterpret_cast<const char*>(maskRow + std::min(x, to - 1)),
                             _MM_HINT_T0);
        };
        // Far ahead: the rows of the next chunk, which by the time it comes may have left the
        // core's own caches; near ahead: those of the next rows, back from wherever they are.
        // The chunk before asked for this one's rows unless it is the band's first.
        int far = band.top == firstRow_ ? y0 : band.top + chunkRows, near = y0;
        int farPicture = -1, nearPicture = -1;
        if (justAbove) {
            for (int row = area->y; row < std::min(band.bottom + chunkRows, areaEnd); ++row)
                ask(row, farPicture);
            return;
        }
        constexpr int nearRows = 2;
        for (int y = y0; y < y1; ++y) {
            if (wholeRows)
                for (const int last = std::min(y + chunkRows, areaEnd - 1); far <= last; ++far)
                    ask(far, farPicture);
            for (const int last = std::min(y + nearRows, y1 - 1); near <= last; ++near)
                ask(near, nearPicture);
            const uint8_t* maskRow = mask.image.row(y - mask.y) + (areaLeft - mask.x);
            int from = 0, to = 0;
            coveredStretch(maskRow, area->width, from, to);
            scaler.drawRow(y, areaLeft + from, areaLeft + to, maskRow + from,
                           chunkRow(band, y) + areaLeft + from);
        }
    }

    // The bubble's shadow and rim at their own pixels. In chunks of whole rows the next
    // chunk's runs are asked for from memory meanwhile.
    void drawBorder(const Band& band, const OverlayRuns& border) const {
        if (band.left == 0 && band.right == band.width)
            border.prefetchRows(band.bottom - border.y(), band.bottom + chunkRows - border.y());
        const int y0 = std::max(border.y(), band.top);
        const int y1 = std::min(border.y() + border.height(), band.bottom);
        for (int y = y0; y < y1; ++y)
            border.drawRow(y - border.y(), chunkRow(band, y), band.left, band.right);
    }

    static uint32_t* chunkRow(const Band& band, int y) {
        return reinterpret_cast<uint32_t*>(
            reinterpret_cast<uint8_t*>(pixman_image_get_data(band.image)) +
            static_cast<ptrdiff_t>(y - band.top) * pixman_image_get_stride(band.image));
    }

    const RenderState& state_;
    BgraConstView source_;
    const BgraConstView* webcam_;
    double at_;
    BgraView out_;
    const RowSink* sink_;
    const SpanSink* spanSink_;
    const ChunkSpans* wanted_;
    int firstRow_, rowEnd_;
    CanvasRaster raster_;
    CameraTransform camera_;
    Scratch& scratch_;
    Pixelation pixelation_;
    // The overlays of this frame, placed once for all chunks of the band.
    std::vector<RingPlacement> rings_;
    std::optional<CursorPlacement> cursor_;

    bool hasContent_ = false;
    Rect shown_; // the screen rectangle after the camera, buffer coordinates
    double radius_ = 0;
    int columnStart_ = 0, columnEnd_ = 0;
    int xLow_ = 0, xHigh_ = 0, yLow_ = 0, yHigh_ = 0; // readable source pixels of the crop
    int readFrom_ = 0, readTo_ = 0;                   // source columns this frame reads
    bool singleColumn_ = false;
    int patchedY_[2] = {-1, -1}; // the source rows in scratch_.patched
};

} // namespace

CameraTransform cameraTransform(const RenderState& state, double at) {
    if (!state.zoomEngine)
        return {};
    const ZoomEngine::Camera camera = state.zoomEngine->camera(at);
    const double s = camera.scale;
    if (!(s > 1.0001) || !std::isfinite(s))
        return {};
    Point c = canvasFromSource(state, {camera.focusX, camera.focusY});
    const double width = state.canvasWidth, height = state.canvasHeight;
    const Point half{width / s / 2, height / s / 2};
    if (c.x < half.x)
        c.x = half.x;
    if (c.x > width - half.x)
        c.x = width - half.x;
    if (c.y < half.y)
        c.y = half.y;
    if (c.y > height - half.y)
        c.y = height - half.y;
    return {s, s * (half.x - c.x), s * (half.y - c.y)};
}

Point canvasFromSource(const RenderState& state, Point source) {
    return {state.screenRect.minX() + (source.x - state.cropRect.minX()) * state.contentScale,
            state.screenRect.minY() + (state.cropRect.maxY() - source.y) * state.contentScale};
}

Point sourceFromCanvas(const RenderState& state, Point canvas) {
    return {state.cropRect.minX() + (canvas.x - state.screenRect.minX()) / state.contentScale,
            state.cropRect.maxY() - (canvas.y - state.screenRect.minY()) / state.contentScale};
}

void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, BgraView out, int firstRow, int rowCount) {
    const int begin = std::clamp(firstRow, 0, state.canvasHeight);
    const int end = static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(firstRow) + rowCount, begin, state.canvasHeight));
    if (end <= begin)
        return;
    BandRenderer(state, source, webcam, at, out, begin, end).render();
}

void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, int firstRow, int rowCount, const RowSink& sink) {
    const int begin = std::clamp(firstRow, 0, state.canvasHeight);
    const int end = static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(firstRow) + rowCount, begin, state.canvasHeight));
    if (end <= begin || !sink)
        return;
    BandRenderer(state, source, webcam, at, BgraView{}, begin, end, &sink).render();
}

void renderFrame(const RenderState& state, BgraConstView source, const BgraConstView* webcam,
                 double at, int firstRow, int rowCount, const SpanSink& sink,
                 const ChunkSpans& wanted) {
    const int begin = std::clamp(firstRow, 0, state.canvasHeight);
    const int end = static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(firstRow) + rowCount, begin, state.canvasHeight));
    if (end <= begin || !sink || !wanted)
        return;
    // A band none of whose chunks is wanted costs nothing, not even its preparation.
    std::vector<ColumnSpan>& spans = threadScratch().spans;
    bool any = false;
    for (int top = begin; top < end && !any; top += chunkRows) {
        spans.clear();
        wanted(top, std::min(end, top + chunkRows) - top, spans);
        any = !spans.empty();
    }
    if (any)
        BandRenderer(state, source, webcam, at, BgraView{}, begin, end, nullptr, &sink, &wanted)
            .render();
}

} // namespace spulwerk
