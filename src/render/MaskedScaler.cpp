// pixman's bilinear filter keeps seven bits of each coordinate's fraction: a pixel is
// floor(sum of w(x) * w(y) * p / 2^14) per channel with weights (128 - f, f), the rows mixed
// first (exact in 16 bits) and the columns after (exact in 32). Outside the picture counts as
// transparent. The masked OVER then rounds as pixman's: s * m / 255 and d * (255 - alpha) / 255
// to nearest, the sum saturated.
#include "render/MaskedScaler.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace spulwerk {

namespace {

constexpr int weightBits = 7;
constexpr int weightRange = 1 << weightBits;

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The 16.16 coordinate destination pixel x samples at, less half a pixel, as pixman's
// transform of (x + 1/2) rounds it.
int64_t samplePosition(int32_t unit, int32_t offset, int x) {
    const int64_t half = (static_cast<int64_t>(unit) * 0x8000 + 0x8000) >> 16;
    return static_cast<int64_t>(unit) * x + half + offset - 0x8000;
}

int fractionWeight(int64_t position) {
    return static_cast<int>((position >> (16 - weightBits)) & (weightRange - 1));
}

uint32_t samplePixel(const uint32_t* row0, const uint32_t* row1, int width, int x,
                     uint32_t columnWeight, int rowWeight) {
    const auto at = [width](const uint32_t* row, int i) {
        return i >= 0 && i < width ? row[i] : 0;
    };
    const uint32_t tl = at(row0, x), tr = at(row0, x + 1), bl = at(row1, x), br = at(row1, x + 1);
    const uint32_t left = columnWeight & 0xffff, right = columnWeight >> 16;
    const uint32_t top = static_cast<uint32_t>(weightRange - rowWeight);
    const uint32_t bottom = static_cast<uint32_t>(rowWeight);
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t l = ((tl >> shift) & 0xff) * top + ((bl >> shift) & 0xff) * bottom;
        const uint32_t r = ((tr >> shift) & 0xff) * top + ((br >> shift) & 0xff) * bottom;
        result |= ((l * left + r * right) >> (2 * weightBits)) << shift;
    }
    return result;
}

uint32_t multiplyChannels(uint32_t pixel, uint32_t alpha) {
    uint32_t rb = (pixel & 0x00ff00ffu) * alpha + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((pixel >> 8) & 0x00ff00ffu) * alpha + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

uint32_t maskedOver(uint32_t source, uint32_t mask, uint32_t destination) {
    const uint32_t masked = multiplyChannels(source, mask);
    const uint32_t rest = multiplyChannels(destination, 255 - (masked >> 24));
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((rest >> shift) & 0xff) + ((masked >> shift) & 0xff);
        result |= std::min(sum, 255u) << shift;
    }
    return result;
}

// The neighbour pairs of four output pixels, each pixel's left and right value of a channel side
// by side: pixels 0 and 1 in the low half, 2 and 3 in the high one.
__attribute__((target("avx2"))) inline __m256i neighbourPairs(const uint32_t* row,
                                                              const int32_t* index) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[0]));
    const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[1]));
    const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[2]));
    const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[3]));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(p0, p1)),
                                                 _mm_unpacklo_epi64(p2, p3), 1);
    return _mm256_shuffle_epi8(both, interleave);
}

// Four output pixels whose two neighbours lie inside both rows.
__attribute__((target("avx2"))) void sampleFourAvx2(const uint32_t* row0, const uint32_t* row1,
                                                    const int32_t* index, const uint32_t* weights,
                                                    __m256i top, __m256i bottom, uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = neighbourPairs(row0, index), b = neighbourPairs(row1, index);
    // Rows mixed in 16 bits: pixels 0 and 2 in low, 1 and 3 in high.
    const __m256i low = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), top),
                                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), bottom));
    const __m256i high =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), top),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), bottom));
    const __m256i w =
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
    const __m256i wLow = _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
    const __m256i wHigh = _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
    const __m256i sumLow = _mm256_srli_epi32(_mm256_madd_epi16(low, wLow), 2 * weightBits);
    const __m256i sumHigh = _mm256_srli_epi32(_mm256_madd_epi16(high, wHigh), 2 * weightBits);
    const __m256i words = _mm256_packs_epi32(sumLow, sumHigh); // 0 1 | 2 3
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}

__attribute__((target("avx2"))) void sampleSpanAvx2(const uint32_t* row0, const uint32_t* row1,
                                                    int rowWeight, const int32_t* index,
                                                    const uint32_t* weights, int width,
                                                    uint32_t* out, int count) {
    const __m256i top = _mm256_set1_epi16(static_cast<short>(weightRange - rowWeight));
    const __m256i bottom = _mm256_set1_epi16(static_cast<short>(rowWeight));
    int i = 0;
    for (; i + 4 <= count; i += 4)
        sampleFourAvx2(row0, row1, index + i, weights + i, top, bottom, out + i);
    for (; i < count; ++i)
        out[i] = samplePixel(row0, row1, width, index[i], weights[i], rowWeight);
}

__attribute__((target("avx2"))) inline __m256i multiplyUnorm(__m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x101));
}

// maskedOver of eight pixels.
__attribute__((target("avx2"))) void maskedOverEightAvx2(const uint32_t* source,
                                                         const uint8_t* mask, uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    const __m256i destination = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    // Each pixel's coverage in all four of its bytes.
    const __m256i coverage = _mm256_mullo_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask))),
        _mm256_set1_epi32(0x01010101));
    const __m256i masked = _mm256_packus_epi16(
        multiplyUnorm(_mm256_unpacklo_epi8(pixels, zero), _mm256_unpacklo_epi8(coverage, zero)),
        multiplyUnorm(_mm256_unpackhi_epi8(pixels, zero), _mm256_unpackhi_epi8(coverage, zero)));
    const __m256i alphaBytes =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                         7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i inverse =
        _mm256_xor_si256(_mm256_shuffle_epi8(masked, alphaBytes), _mm256_set1_epi8(-1));
    const __m256i rest = _mm256_packus_epi16(
        multiplyUnorm(_mm256_unpacklo_epi8(destination, zero), _mm256_unpacklo_epi8(inverse, zero)),
        multiplyUnorm(_mm256_unpackhi_epi8(destination, zero),
                      _mm256_unpackhi_epi8(inverse, zero)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_adds_epu8(rest, masked));
}

} // namespace

MaskedScaler::MaskedScaler(BgraConstView image, FixedScale scale, int columnFrom, int columnTo)
    : image_(image), scale_(scale), columnFrom_(columnFrom) {
    const int count = std::max(0, columnTo - columnFrom);
    index_.resize(static_cast<size_t>(count));
    weight_.resize(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        const int64_t position = samplePosition(scale.unitX, scale.offsetX, columnFrom + n);
        const int right = fractionWeight(position);
        index_[static_cast<size_t>(n)] = static_cast<int32_t>(position >> 16);
        weight_[static_cast<size_t>(n)] =
            static_cast<uint32_t>(right) << 16 | static_cast<uint32_t>(weightRange - right);
    }
    sampled_.resize(static_cast<size_t>(count));
    zeros_.assign(static_cast<size_t>(std::max(image.width, 0)) + 1, 0);
}

void MaskedScaler::sourceRow(int y, int& top, int& weight) const {
    const int64_t position = samplePosition(scale_.unitY, scale_.offsetY, y);
    top = static_cast<int>(position >> 16);
    weight = fractionWeight(position);
}

const uint32_t* MaskedScaler::rowOrZeros(int y) const {
    return y >= 0 && y < image_.height ? image_.pixels(y) : zeros_.data();
}

void MaskedScaler::drawRow(int y, int from, int to, const uint8_t* mask, uint32_t* out) {
    if (to <= from)
        return;
    int top = 0, rowWeight = 0;
    sourceRow(y, top, rowWeight);
    const uint32_t* row0 = rowOrZeros(top);
    const uint32_t* row1 = rowWeight ? rowOrZeros(top + 1) : row0;
    const size_t first = static_cast<size_t>(from - columnFrom_);
    const int count = to - from;
    const int32_t* index = index_.data() + first;
    const uint32_t* weights = weight_.data() + first;
    uint32_t* sampled = sampled_.data() + first;
    const int width = image_.width;

    // The columns are ascending: those whose neighbours both lie in the picture are one run.
    int inside = 0;
    while (inside < count && index[inside] < 0)
        ++inside;
    int insideEnd = count;
    while (insideEnd > inside && index[insideEnd - 1] + 1 >= width)
        --insideEnd;
    for (int i = 0; i < inside; ++i)
        sampled[i] = samplePixel(row0, row1, width, index[i], weights[i], rowWeight);
    if (cpuHasAvx2()) {
        sampleSpanAvx2(row0, row1, rowWeight, index + inside, weights + inside, width,
                       sampled + inside, insideEnd - inside);
    } else {
        for (int i = inside; i < insideEnd; ++i)
            sampled[i] = samplePixel(row0, row1, width, index[i], weights[i], rowWeight);
    }
    for (int i = insideEnd; i < count; ++i)
        sampled[i] = samplePixel(row0, row1, width, index[i], weights[i], rowWeight);

    // Fully covered runs of opaque pixels are copied, uncovered ones left alone.
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t coverage = 0;
        std::memcpy(&coverage, mask + i, 8);
        if (coverage == 0)
            continue;
        uint32_t alphas = 0xffffffffu;
        for (int k = 0; k < 8; ++k)
            alphas &= sampled[i + k];
        if (coverage == ~uint64_t{0} && alphas >> 24 == 255) {
            std::memcpy(out + i, sampled + i, 8 * sizeof(uint32_t));
            continue;
        }
        if (cpuHasAvx2()) {
            maskedOverEightAvx2(sampled + i, mask + i, out + i);
            continue;
        }
        for (int k = i; k < i + 8; ++k)
            out[k] = maskedOver(sampled[k], mask[k], out[k]);
    }
    for (; i < count; ++i)
        out[i] = maskedOver(sampled[i], mask[i], out[i]);
}

void MaskedScaler::prefetchRow(int y, int from, int to, int& frontier) const {
    if (to <= from || image_.isEmpty())
        return;
    int top = 0, rowWeight = 0;
    sourceRow(y, top, rowWeight);
    const int firstRow = std::max({top, frontier, 0});
    const int endRow = std::min(top + 2, image_.height);
    if (endRow <= firstRow)
        return;
    frontier = endRow;
    const int left = std::clamp(index_[static_cast<size_t>(from - columnFrom_)], 0, image_.width);
    const int right =
        std::clamp(index_[static_cast<size_t>(to - 1 - columnFrom_)] + 2, 0, image_.width);
    if (right <= left)
        return;
    for (int row = firstRow; row < endRow; ++row) {
        const char* begin = reinterpret_cast<const char*>(image_.pixels(row) + left);
        const char* end = reinterpret_cast<const char*>(image_.pixels(row) + right);
        for (const char* line = begin; line < end + 63; line += 64)
            _mm_prefetch(std::min(line, end - 1), _MM_HINT_T0);
    }
}

} // namespace spulwerk
