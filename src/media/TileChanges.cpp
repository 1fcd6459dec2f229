#include "media/TileChanges.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace spulwerk {

namespace {

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Whether count bytes at a and b differ; 32 and 64 in vector registers.
__attribute__((target("avx2"))) bool bytesDifferAvx2(const uint8_t* a, const uint8_t* b,
                                                     int count) {
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < count / 32; ++k)
        any = _mm256_or_si256(
            any, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a) + k),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b) + k)));
    return !_mm256_testz_si256(any, any);
}

bool bytesDiffer(const uint8_t* a, const uint8_t* b, int count, bool avx2) {
    if (avx2 && count % 32 == 0)
        return bytesDifferAvx2(a, b, count);
    return std::memcmp(a, b, static_cast<size_t>(count)) != 0;
}

// Marks each tile of `tile` bytes (a multiple of 32) in the first `whole` tiles of a row
// where the rows differ, skipping those already marked.
__attribute__((target("avx2"))) void markRowAvx2(const uint8_t* a, const uint8_t* b, int tile,
                                                 int whole, uint8_t* marks) {
    for (int c = 0; c < whole; ++c) {
        if (marks[c])
            continue;
        const auto* va = reinterpret_cast<const __m256i*>(a + static_cast<ptrdiff_t>(c) * tile);
        const auto* vb = reinterpret_cast<const __m256i*>(b + static_cast<ptrdiff_t>(c) * tile);
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < tile / 32; ++k)
            any = _mm256_or_si256(
                any, _mm256_xor_si256(_mm256_loadu_si256(va + k), _mm256_loadu_si256(vb + k)));
        if (!_mm256_testz_si256(any, any))
            marks[c] = 1;
    }
}

} // namespace

void TileChanges::reset(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    columns_ = (width_ + tileWidth - 1) / tileWidth;
    rows_ = (height_ + tileHeight - 1) / tileHeight;
    all_ = false;
    marks_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void TileChanges::markAll() {
    all_ = true;
}

void TileChanges::add(const TileChanges& other) {
    if (all_)
        return;
    if (other.all_ || other.width_ != width_ || other.height_ != height_) {
        all_ = true;
        return;
    }
    for (size_t i = 0; i < marks_.size(); ++i)
        marks_[i] |= other.marks_[i];
}

void TileChanges::compare(BgraConstView a, BgraConstView b, int fromTileRow, int toTileRow) {
    if (all_)
        return;
    if (a.width != width_ || a.height != height_ || b.width != width_ || b.height != height_) {
        all_ = true;
        return;
    }
    const auto columns = static_cast<size_t>(columns_);
    const bool avx2 = cpuHasAvx2();
    for (int r = std::max(0, fromTileRow); r < std::min(rows_, toTileRow); ++r) {
        uint8_t* marks = marks_.data() + static_cast<size_t>(r) * columns;
        const int y1 = std::min(height_, (r + 1) * tileHeight);
        for (int y = r * tileHeight; y < y1; ++y) {
            const uint8_t* rowA = a.row(y);
            const uint8_t* rowB = b.row(y);
            // A tile found changed in an upper row is not read again.
            for (int c = 0; c < columns_; ++c) {
                if (marks[c])
                    continue;
                const int x = c * tileWidth;
                const int pixels = std::min(tileWidth, width_ - x);
                const uint8_t* tileA = rowA + static_cast<ptrdiff_t>(x) * 4;
                const uint8_t* tileB = rowB + static_cast<ptrdiff_t>(x) * 4;
                if (bytesDiffer(tileA, tileB, pixels * 4, avx2))
                    marks[c] = 1;
            }
        }
    }
}

void TileChanges::compareI420(const uint8_t* const a[3], const int aStrides[3],
                              const uint8_t* const b[3], const int bStrides[3]) {
    if (all_)
        return;
    const bool avx2 = cpuHasAvx2();
    const int chromaWidth = (width_ + 1) / 2, chromaHeight = (height_ + 1) / 2;
    for (int r = 0; r < rows_; ++r) {
        uint8_t* marks = marks_.data() + static_cast<size_t>(r) * static_cast<size_t>(columns_);
        auto comparePlane = [&](int plane, int y0, int y1, int tile, int planeWidth) {
            for (int y = y0; y < y1; ++y) {
                const uint8_t* rowA = a[plane] + static_cast<ptrdiff_t>(y) * aStrides[plane];
                const uint8_t* rowB = b[plane] + static_cast<ptrdiff_t>(y) * bStrides[plane];
                int c = 0;
                if (avx2 && tile % 32 == 0) {
                    c = std::min(columns_, planeWidth / tile);
                    markRowAvx2(rowA, rowB, tile, c, marks);
                }
                for (; c < columns_; ++c) {
                    if (marks[c])
                        continue;
                    const int x = c * tile;
                    const int count = std::min(tile, planeWidth - x);
                    if (count > 0 && bytesDiffer(rowA + x, rowB + x, count, avx2))
                        marks[c] = 1;
                }
            }
        };
        comparePlane(0, r * tileHeight, std::min(height_, (r + 1) * tileHeight), tileWidth, width_);
        const int c0 = r * tileHeight / 2, c1 = std::min(chromaHeight, (r + 1) * tileHeight / 2);
        comparePlane(1, c0, c1, tileWidth / 2, chromaWidth);
        comparePlane(2, c0, c1, tileWidth / 2, chromaWidth);
    }
}

} // namespace spulwerk
