// The change tracking of the export's frames. The geometry here follows the composer's
// (FrameRenderer.cpp, OverlayPlacement.cpp) and widens it by a pixel or two, so that a row the
// composer might draw differently is always marked.
#include "render/FrameChanges.h"

#include "render/CanvasRaster.h"
#include "render/OverlayPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace spulwerk {

namespace {

bool sameCamera(const CameraTransform& a, const CameraTransform& b) {
    return a.scale == b.scale && a.tx == b.tx && a.ty == b.ty;
}

using Words = std::vector<uint64_t>;

bool anyBit(const uint64_t* words, int low, int high) { // bits [low, high]
    for (int w = low / 64; w <= high / 64; ++w) {
        uint64_t word = words[w];
        if (w == low / 64)
            word &= ~uint64_t{0} << (low % 64);
        if (w == high / 64 && high % 64 != 63)
            word &= (uint64_t{1} << (high % 64 + 1)) - 1;
        if (word)
            return true;
    }
    return false;
}

// The changed screen tiles as bits, a row of words per tile row, with the masks' tiles added
// when a change touches a mask: a masked pixel shows a cell whose colour comes from a pixel
// anywhere in the masks.
Words sourceBits(const RenderState& state, const TileChanges& source, int words) {
    Words bits(static_cast<size_t>(source.tileRows()) * static_cast<size_t>(words), 0);
    for (int r = 0; r < source.tileRows(); ++r)
        for (int c = 0; c < source.tileColumns(); ++c)
            if (source.changed(c, r))
                bits[static_cast<size_t>(r * words + c / 64)] |= uint64_t{1} << (c % 64);
    int left = source.width(), top = source.height(), right = 0, bottom = 0;
    for (const Rect& r : state.maskRects) {
        left = std::min(left, clampToInt(r.minX(), 0, source.width()));
        right = std::max(right, clampToInt(r.maxX(), 0, source.width()));
        top = std::min(top, clampToInt(state.sourceHeight - r.maxY(), 0, source.height()));
        bottom = std::max(bottom, clampToInt(state.sourceHeight - r.minY(), 0, source.height()));
    }
    if (right <= left || bottom <= top)
        return bits;
    const int c0 = left / TileChanges::tileWidth, c1 = (right - 1) / TileChanges::tileWidth;
    const int r0 = top / TileChanges::tileHeight, r1 = (bottom - 1) / TileChanges::tileHeight;
    bool touched = false;
    for (int r = r0; r <= r1 && !touched; ++r)
        touched = anyBit(bits.data() + static_cast<size_t>(r * words), c0, c1);
    if (touched)
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                bits[static_cast<size_t>(r * words + c / 64)] |= uint64_t{1} << (c % 64);
    return bits;
}

} // namespace

CanvasTiles::CanvasTiles(int width, int height)
    : all_(false), width_(std::max(0, width)), height_(std::max(0, height)),
      tiles_((width_ + tileWidth - 1) / tileWidth), words_((tiles_ + 63) / 64),
      bits_(static_cast<size_t>(words_) * static_cast<size_t>(height_), 0) {}

void CanvasTiles::markTiles(int row, int fromTile, int toTile) {
    if (all_ || row < 0 || row >= height_)
        return;
    uint64_t* words = bits_.data() + static_cast<size_t>(row) * static_cast<size_t>(words_);
    for (int t = std::max(0, fromTile); t < std::min(tiles_, toTile); ++t)
        words[t / 64] |= uint64_t{1} << (t % 64);
}

void CanvasTiles::markArea(const Rect& area) {
    if (all_ || !(area.width > 0) || !(area.height > 0))
        return;
    if (!std::isfinite(area.minX()) || !std::isfinite(area.maxX()) || !std::isfinite(area.minY()) ||
        !std::isfinite(area.maxY()))
        return;
    const int top = clampToInt(std::floor(area.minY()) - 1, 0, height_);
    const int bottom = clampToInt(std::ceil(area.maxY()) + 1, 0, height_);
    const int left = clampToInt(std::floor(area.minX()) - 1, 0, width_);
    const int right = clampToInt(std::ceil(area.maxX()) + 1, 0, width_);
    if (right <= left)
        return;
    for (int row = top; row < bottom; ++row)
        markTiles(row, left / tileWidth, (right - 1) / tileWidth + 1);
}

void CanvasTiles::spans(int first, int count, std::vector<ColumnSpan>& out) const {
    out.clear();
    if (all_) {
        out.push_back({0, width_});
        return;
    }
    const int begin = std::clamp(first, 0, height_);
    const int end = std::clamp(first + count, begin, height_);
    uint64_t merged[4] = {};
    std::vector<uint64_t> wide;
    uint64_t* rows = merged;
    if (words_ > 4) {
        wide.assign(static_cast<size_t>(words_), 0);
        rows = wide.data();
    }
    for (int row = begin; row < end; ++row) {
        const uint64_t* words =
            bits_.data() + static_cast<size_t>(row) * static_cast<size_t>(words_);
        for (int w = 0; w < words_; ++w)
            rows[w] |= words[w];
    }
    auto marked = [&](int t) {
        return (rows[t / 64] >> (t % 64)) & 1;
    };
    for (int t = 0; t < tiles_;) {
        if (!marked(t)) {
            ++t;
            continue;
        }
        int last = t;
        // Through the gaps of one tile: a span's own cost outweighs a tile's pixels.
        while (last + 1 < tiles_ && (marked(last + 1) || (last + 2 < tiles_ && marked(last + 2))))
            last += marked(last + 1) ? 1 : 2;
        out.push_back({t * tileWidth, std::min(width_, (last + 1) * tileWidth)});
        t = last + 1;
    }
}

int64_t CanvasTiles::markedPixels() const {
    int64_t pixels = 0;
    const int lastWidth = width_ - (tiles_ - 1) * tileWidth;
    for (int row = 0; row < height_; ++row) {
        const uint64_t* words =
            bits_.data() + static_cast<size_t>(row) * static_cast<size_t>(words_);
        for (int w = 0; w < words_; ++w)
            pixels += static_cast<int64_t>(__builtin_popcountll(words[w])) * tileWidth;
        if ((words[(tiles_ - 1) / 64] >> ((tiles_ - 1) % 64)) & 1)
            pixels -= tileWidth - lastWidth;
    }
    return pixels;
}

FrameInputs frameInputs(const RenderState& state, double at, int sourceWidth, int sourceHeight,
                        int64_t webcam) {
    FrameInputs inputs;
    inputs.camera = cameraTransform(state, at);
    inputs.sourceWidth = sourceWidth;
    inputs.sourceHeight = sourceHeight;
    inputs.webcam = webcam;
    for (const RingPlacement& ring : ringPlacements(state, at, inputs.camera))
        inputs.rings.push_back({ring.left, ring.top, ring.diameter, ring.diameter});
    if (const std::optional<CursorPlacement> cursor = cursorPlacement(state, at, inputs.camera)) {
        const Rect area = cursor->area();
        inputs.cursor =
            FrameInputs::Cursor{cursor->left, cursor->top, cursor->scale, *cursor->shape, area};
    }
    return inputs;
}

CanvasTiles changedTiles(const RenderState& state, const FrameInputs& held, const FrameInputs& next,
                         const TileChanges& source) {
    if (!sameCamera(held.camera, next.camera) || held.sourceWidth != next.sourceWidth ||
        held.sourceHeight != next.sourceHeight || source.all() ||
        source.width() != next.sourceWidth || source.height() != next.sourceHeight)
        return CanvasTiles::every();
    const int width = state.canvasWidth, height = state.canvasHeight;
    CanvasTiles tiles(width, height);

    // Overlays: the areas of both frames where they differ.
    if (held.cursor != next.cursor) {
        if (held.cursor)
            tiles.markArea(held.cursor->area);
        if (next.cursor)
            tiles.markArea(next.cursor->area);
    }
    if (held.rings != next.rings) {
        for (const Rect& ring : held.rings)
            tiles.markArea(ring);
        for (const Rect& ring : next.rings)
            tiles.markArea(ring);
    }
    const CanvasRaster raster{static_cast<double>(height)};
    // A new webcam picture is drawn inside the mask's tile (the border over it is drawn
    // again with it); without one, no bubble is drawn at all.
    if (held.webcam != next.webcam && state.bubbleMask)
        tiles.markArea(Rect{static_cast<double>(state.bubbleMask->x),
                            static_cast<double>(state.bubbleMask->y),
                            static_cast<double>(state.bubbleMask->image.width),
                            static_cast<double>(state.bubbleMask->image.height)});
    if ((held.webcam < 0) != (next.webcam < 0)) {
        tiles.markArea(raster.toBufferRect(state.bubbleRect));
        if (state.bubbleMask)
            tiles.markArea(Rect{static_cast<double>(state.bubbleMask->x),
                                static_cast<double>(state.bubbleMask->y),
                                static_cast<double>(state.bubbleMask->image.width),
                                static_cast<double>(state.bubbleMask->image.height)});
        if (state.bubbleBorder)
            tiles.markArea(Rect{static_cast<double>(state.bubbleBorder->x),
                                static_cast<double>(state.bubbleBorder->y),
                                static_cast<double>(state.bubbleBorder->image.width()),
                                static_cast<double>(state.bubbleBorder->image.height())});
    }

    // The screen: a pixel of the shown rectangle reads two by two screen pixels under the
    // camera, found as the composer finds them; a sample position within rounding of a pixel
    // boundary counts for the pixels on both sides.
    const Rect& crop = state.cropRect;
    const Rect& screen = state.screenRect;
    const int yLow = clampToInt(crop.minY(), 0, next.sourceHeight);
    const int yHigh = clampToInt(crop.maxY(), 0, next.sourceHeight);
    const int xLow = clampToInt(crop.minX(), 0, next.sourceWidth);
    const int xHigh = clampToInt(crop.maxX(), 0, next.sourceWidth);
    if (screen.isEmpty() || next.sourceWidth <= 0 || next.sourceHeight <= 0 || xHigh <= xLow ||
        yHigh <= yLow || !(state.contentScale > 0))
        return tiles;
    const CameraTransform& camera = next.camera;
    const Point low = camera.apply({screen.minX(), screen.minY()});
    const Point high = camera.apply({screen.maxX(), screen.maxY()});
    const Rect shown = raster.toBufferRect(Rect{low.x, low.y, high.x - low.x, high.y - low.y});
    const int words = (source.tileColumns() + 63) / 64;
    const Words bits = sourceBits(state, source, words);

    // Per canvas tile, the screen tile columns its pixels read (none: -1).
    const int canvasTiles = (width + CanvasTiles::tileWidth - 1) / CanvasTiles::tileWidth;
    const int lastColumn = source.tileColumns() - 1;
    std::vector<std::pair<int, int>> reads(static_cast<size_t>(canvasTiles), {-1, -1});
    const int shownLeft = clampToInt(std::floor(shown.minX()) - 1, 0, width);
    const int shownRight = clampToInt(std::ceil(shown.maxX()) + 1, 0, width);
    constexpr double slack = 1e-6;
    auto sampleOf = [&](int i) {
        const double canvasX = camera.invert({i + 0.5, 0}).x;
        return crop.minX() + (canvasX - screen.minX()) / state.contentScale - 0.5;
    };
    for (int t = 0; t < canvasTiles; ++t) {
        const int c0 = std::max(shownLeft, t * CanvasTiles::tileWidth);
        const int c1 = std::min(shownRight, (t + 1) * CanvasTiles::tileWidth);
        if (c1 <= c0)
            continue;
        const double a = sampleOf(c0), b = sampleOf(c1 - 1);
        if (!std::isfinite(a) || !std::isfinite(b)) {
            reads[static_cast<size_t>(t)] = {0, lastColumn};
            continue;
        }
        // The last pixel pairs with the one before it (the composer's right edge).
        int from = clampToInt(std::floor(std::min(a, b) - slack), xLow, xHigh - 1);
        const int to = clampToInt(std::floor(std::max(a, b) + slack) + 1, xLow, xHigh - 1);
        if (from == xHigh - 1)
            from = std::max(xLow, from - 1);
        reads[static_cast<size_t>(t)] = {from / TileChanges::tileWidth,
                                         std::min(lastColumn, to / TileChanges::tileWidth)};
    }

    const int first = clampToInt(std::floor(shown.minY()) - 1, 0, height);
    const int last = clampToInt(std::ceil(shown.maxY()) + 1, 0, height);
    // Rows that read the same screen tile rows mark the same canvas tiles: found once, as runs.
    std::vector<uint64_t> rowBits(static_cast<size_t>(words), 0);
    std::vector<std::pair<int, int>> runs;
    int cachedFrom = -1, cachedTo = -1;
    for (int j = first; j < last; ++j) {
        const double canvasY = camera.invert({0, raster.canvasY(j + 0.5)}).y;
        const double v = crop.maxY() - (canvasY - screen.minY()) / state.contentScale - 0.5;
        int from = 0, to = source.tileRows() - 1;
        if (std::isfinite(v)) {
            from = clampToInt(std::floor(v - slack), yLow, yHigh - 1) / TileChanges::tileHeight;
            to = clampToInt(std::floor(v + slack) + 1, yLow, yHigh - 1) / TileChanges::tileHeight;
        }
        if (from != cachedFrom || to != cachedTo) {
            std::fill(rowBits.begin(), rowBits.end(), 0);
            for (int r = from; r <= to; ++r)
                for (int w = 0; w < words; ++w)
                    rowBits[static_cast<size_t>(w)] |= bits[static_cast<size_t>(r * words + w)];
            runs.clear();
            if (std::any_of(rowBits.begin(), rowBits.end(), [](uint64_t w) { return w != 0; }))
                for (int t = 0; t < canvasTiles; ++t) {
                    const auto [c0, c1] = reads[static_cast<size_t>(t)];
                    if (c0 < 0 || !anyBit(rowBits.data(), c0, c1))
                        continue;
                    if (!runs.empty() && runs.back().second == t)
                        runs.back().second = t + 1;
                    else
                        runs.emplace_back(t, t + 1);
                }
            cachedFrom = from;
            cachedTo = to;
        }
        for (const auto& [t0, t1] : runs)
            tiles.markTiles(j, t0, t1);
    }
    return tiles;
}

CanvasTiles PictureHistory::next(const RenderState& state, const void* picture, FrameInputs inputs,
                                 TileChanges changes) {
    frames_.push_back(Frame{++sequence_, std::move(inputs), std::move(changes)});
    while (frames_.size() > static_cast<size_t>(depth))
        frames_.pop_front();
    const auto held = pictures_.find(picture);
    if (held == pictures_.end())
        return CanvasTiles::every();
    const int64_t heldSequence = held->second;
    // Half-written until written() says otherwise.
    pictures_.erase(held);
    const auto heldFrame = std::find_if(frames_.begin(), frames_.end(),
                                        [&](const Frame& f) { return f.sequence == heldSequence; });
    if (heldFrame == frames_.end())
        return CanvasTiles::every();
    TileChanges since = std::next(heldFrame)->changes;
    for (auto f = std::next(heldFrame, 2); f != frames_.end(); ++f)
        since.add(f->changes);
    return changedTiles(state, heldFrame->inputs, frames_.back().inputs, since);
}

void PictureHistory::written(const void* picture) {
    if (!frames_.empty())
        pictures_[picture] = frames_.back().sequence;
}

void PictureHistory::clear() {
    pictures_.clear();
}

} // namespace spulwerk
