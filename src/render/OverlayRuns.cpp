#include "render/OverlayRuns.h"

#include "render/PixelOps.h"

#include <immintrin.h>

#include <algorithm>

namespace spulwerk {

namespace {

// Transparent stretches shorter than this stay inside a run: over them a run changes nothing,
// and one run is cheaper than two.
constexpr int shortGap = 16;

enum class Kind { none, shade, colour };

Kind kindOf(uint32_t pixel) {
    if (pixel == 0)
        return Kind::none;
    return (pixel & 0x00ffffffu) == 0 ? Kind::shade : Kind::colour;
}

void prefetchRange(const void* begin, const void* end) {
    for (const char* line = static_cast<const char*>(begin); line < end; line += 64)
        _mm_prefetch(line, _MM_HINT_T0);
}

} // namespace

OverlayRuns::OverlayRuns(const BgraTile& tile)
    : x_(tile.x), y_(tile.y), height_(tile.image.height()) {
    const BgraConstView image = tile.image.view();
    for (int row = 0; row < height_; ++row) {
        rowRuns_.push_back(static_cast<uint32_t>(runs_.size()));
        rowShades_.push_back(static_cast<uint32_t>(shades_.size()));
        rowColours_.push_back(static_cast<uint32_t>(colours_.size()));
        const uint32_t* pixels = image.pixels(row);
        int x = 0;
        while (x < image.width) {
            const Kind kind = kindOf(pixels[x]);
            if (kind == Kind::none) {
                ++x;
                continue;
            }
            // The run goes on over pixels of its kind and short transparent gaps.
            int end = x + 1, last = x + 1;
            while (end < image.width) {
                const Kind next = kindOf(pixels[end]);
                if (next == kind)
                    last = end + 1;
                else if (next != Kind::none || end - last >= shortGap)
                    break;
                ++end;
            }
            Run run;
            run.from = x_ + x;
            run.to = x_ + last;
            run.shade = kind == Kind::shade;
            if (run.shade) {
                run.data = static_cast<uint32_t>(shades_.size());
                for (int i = x; i < last; ++i)
                    shades_.push_back(static_cast<uint8_t>(pixels[i] >> 24));
            } else {
                run.data = static_cast<uint32_t>(colours_.size());
                colours_.insert(colours_.end(), pixels + x, pixels + last);
            }
            runs_.push_back(run);
            x = last;
        }
    }
    rowRuns_.push_back(static_cast<uint32_t>(runs_.size()));
    rowShades_.push_back(static_cast<uint32_t>(shades_.size()));
    rowColours_.push_back(static_cast<uint32_t>(colours_.size()));
}

void OverlayRuns::drawRow(int row, uint32_t* canvasRow, int left, int right) const {
    thread_local std::vector<uint32_t> expanded;
    for (uint32_t k = rowRuns_[static_cast<size_t>(row)];
         k < rowRuns_[static_cast<size_t>(row) + 1]; ++k) {
        const Run& run = runs_[k];
        const int from = std::max(run.from, left), to = std::min(run.to, right);
        if (to <= from)
            continue;
        const size_t first = run.data + static_cast<size_t>(from - run.from);
        if (!run.shade) {
            pixel::overPixels(canvasRow + from, colours_.data() + first, to - from);
            continue;
        }
        expanded.resize(static_cast<size_t>(to - from));
        const uint8_t* alphas = shades_.data() + first;
        for (int i = 0; i < to - from; ++i)
            expanded[static_cast<size_t>(i)] = static_cast<uint32_t>(alphas[i]) << 24;
        pixel::overPixels(canvasRow + from, expanded.data(), to - from);
    }
}

void OverlayRuns::prefetchRows(int first, int end) const {
    first = std::clamp(first, 0, height_);
    end = std::clamp(end, first, height_);
    if (end <= first)
        return;
    const uint32_t runFrom = rowRuns_[static_cast<size_t>(first)];
    const uint32_t runTo = rowRuns_[static_cast<size_t>(end)];
    prefetchRange(runs_.data() + runFrom, runs_.data() + runTo);
    prefetchRange(shades_.data() + rowShades_[static_cast<size_t>(first)],
                  shades_.data() + rowShades_[static_cast<size_t>(end)]);
    prefetchRange(colours_.data() + rowColours_[static_cast<size_t>(first)],
                  colours_.data() + rowColours_[static_cast<size_t>(end)]);
}

} // namespace spulwerk
