// Scalar and AVX2 forms of the composer's pixel routines; the AVX2 form is chosen at run time.
#include "render/PixelOps.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace spulwerk::pixel {

namespace {

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Source-over as pixman computes it: the destination times 255 - alpha, rounded, plus the
// source with each channel saturated.
uint32_t overSaturated(uint32_t source, uint32_t destination) {
    const uint32_t rest = scale(destination, 255 - (source >> 24));
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((rest >> shift) & 0xff) + ((source >> shift) & 0xff);
        result |= std::min(sum, 255u) << shift;
    }
    return result;
}

uint32_t lerpPixel(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t inverse = weightOne - weight;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xff;
        const uint32_t cb = (b >> shift) & 0xff;
        result |= ((ca * inverse + cb * weight + weightOne / 2) >> 6) << shift;
    }
    return result;
}

// One output pixel of the bilinear kernel: the SIMD paths' edges and the plain path.
uint32_t bilinearPixel(const uint32_t* row0, const uint32_t* row1, int rowWeight, int32_t x0,
                       uint64_t packedWeight) {
    const uint32_t vertical = static_cast<uint32_t>(rowWeight);
    const uint32_t left = lerpPixel(row0[x0], row1[x0], vertical);
    const uint32_t right = lerpPixel(row0[x0 + 1], row1[x0 + 1], vertical);
    return lerpPixel(left, right, static_cast<uint32_t>((packedWeight >> 8) & 0xff));
}

__attribute__((target("avx2"))) void lerpRowsAvx2(const uint32_t* row0, const uint32_t* row1,
                                                  int weight, uint32_t* out, int count) {
    const __m256i weights =
        _mm256_set1_epi16(static_cast<short>((weight << 8) | (weightOne - weight)));
    const __m256i rounding = _mm256_set1_epi16(weightOne / 2);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i));
        __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weights);
        __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weights);
        low = _mm256_srli_epi16(_mm256_add_epi16(low, rounding), 6);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, rounding), 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
    }
    for (; i < count; ++i)
        out[i] = lerpPixel(row0[i], row1[i], static_cast<uint32_t>(weight));
}

__attribute__((target("avx2"))) bool lerpColumnsAvx2(const uint32_t* row, const int32_t* index,
                                                     const uint64_t* weights, uint32_t* out,
                                                     int count) {
    // Interleaves the channels of the two neighbours: B0 B1 G0 G1 R0 R1 A0 A1.
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i rounding = _mm256_set1_epi16(weightOne / 2);
    __m128i alphaAnd = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i p01 = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[i])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[i + 1])));
        const __m128i p23 = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[i + 2])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[i + 3])));
        __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1);
        pairs = _mm256_shuffle_epi8(pairs, interleave);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
        __m256i sum = _mm256_maddubs_epi16(pairs, w);
        sum = _mm256_srli_epi16(_mm256_add_epi16(sum, rounding), 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
        const __m128i result = _mm256_castsi256_si128(packed);
        alphaAnd = _mm_and_si128(alphaAnd, result);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
    uint32_t alphas = static_cast<uint32_t>(_mm_cvtsi128_si32(alphaAnd)) &
                      static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 1)) &
                      static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 2)) &
                      static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 3));
    for (; i < count; ++i) {
        const uint32_t weight = static_cast<uint32_t>((weights[i] >> 8) & 0xff);
        out[i] = lerpPixel(row[index[i]], row[index[i] + 1], weight);
        alphas &= out[i];
    }
    return (alphas >> 24) == 255;
}

// The neighbour pairs of four output pixels, one pair per 64 bits.
__attribute__((target("avx2"))) inline __m256i loadPairs(const uint32_t* row,
                                                         const int32_t* index) {
    const __m128i p01 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[0])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[1])));
    const __m128i p23 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[2])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + index[3])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1);
}

__attribute__((target("avx2"))) bool lerpBilinearAvx2(const uint32_t* row0, const uint32_t* row1,
                                                      int rowWeight, const int32_t* index,
                                                      const uint64_t* weights, uint32_t* out,
                                                      int count) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i rounding = _mm256_set1_epi16(weightOne / 2);
    const __m256i vertical =
        _mm256_set1_epi16(static_cast<short>((rowWeight << 8) | (weightOne - rowWeight)));
    __m128i alphaAnd = _mm_set1_epi32(-1);
    uint32_t alphas = 0xffffffffu;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i a = loadPairs(row0, index + i);
        const __m256i b = loadPairs(row1, index + i);
        __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), vertical);
        __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), vertical);
        low = _mm256_srli_epi16(_mm256_add_epi16(low, rounding), 6);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, rounding), 6);
        // Back in the loaded layout: each 64-bit group holds one output pixel's two neighbours.
        const __m256i pairs = _mm256_shuffle_epi8(_mm256_packus_epi16(low, high), interleave);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
        __m256i sum = _mm256_maddubs_epi16(pairs, w);
        sum = _mm256_srli_epi16(_mm256_add_epi16(sum, rounding), 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
        const __m128i result = _mm256_castsi256_si128(packed);
        alphaAnd = _mm_and_si128(alphaAnd, result);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
    alphas &= static_cast<uint32_t>(_mm_cvtsi128_si32(alphaAnd)) &
              static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 1)) &
              static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 2)) &
              static_cast<uint32_t>(_mm_extract_epi32(alphaAnd, 3));
    for (; i < count; ++i) {
        out[i] = bilinearPixel(row0, row1, rowWeight, index[i], weights[i]);
        alphas &= out[i];
    }
    return (alphas >> 24) == 255;
}

// (sum + 32) >> 6 of sums of weights in 64ths, in one multiply: (sum * 512 + 2^14) >> 15.
__attribute__((target("avx2"))) inline __m256i roundedSixtyFourths(__m256i sum) {
    return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(512));
}

// The eight source pixels a group reads: from one row, or lerped between two as lerpRows does.
template <bool twoRows>
__attribute__((target("avx2"))) inline __m256i
groupPixels(const uint32_t* row0, const uint32_t* row1, int32_t first, __m256i vertical) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + first));
    if constexpr (!twoRows)
        return a;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + first));
    const __m256i low =
        roundedSixtyFourths(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), vertical));
    const __m256i high =
        roundedSixtyFourths(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), vertical));
    return _mm256_packus_epi16(low, high);
}

// A group's four output pixels from its eight source pixels: the permutation gathers the
// neighbours (left and right of pixels 0 and 1, then of 2 and 3), the shuffle pairs them per
// channel, the weights mix them. 16-bit channels, pixels 0 and 1 in the low lane.
__attribute__((target("avx2"))) inline __m256i groupColumns(__m256i pixels, const int32_t* lanes,
                                                            const uint64_t* weights) {
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    pixels = _mm256_permutevar8x32_epi32(
        pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes)));
    pixels = _mm256_shuffle_epi8(pixels, interleave);
    return roundedSixtyFourths(_mm256_maddubs_epi16(
        pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights))));
}

// Two groups per step, one 32-byte store: the groups' values read straight from the rows,
// the vertical pass done in registers for the eight pixels of each group.
// With a stream, each step also moves one cache line of it; with rows ahead, each step asks
// for their memory at the columns it reads.
template <bool twoRows>
__attribute__((target("avx2"))) bool
scaleGroupsAvx2(const uint32_t* row0, const uint32_t* row1, int rowWeight, const int32_t* first,
                const int32_t* lanes, const uint64_t* weights, uint32_t* out, int groups,
                PixelStream* stream, const uint32_t* const* ahead) {
    const __m256i vertical =
        _mm256_set1_epi16(static_cast<short>((rowWeight << 8) | (weightOne - rowWeight)));
    __m256i alphaAnd = _mm256_set1_epi32(-1);
    int g = 0;
    if (stream) {
        uint32_t* to = stream->to;
        const uint32_t* from = stream->from;
        const int lines = std::min(stream->count / 16, groups / 2);
        for (int line = 0; line < lines; ++line, g += 2, to += 16, from += 16) {
            if (ahead) {
                _mm_prefetch(reinterpret_cast<const char*>(ahead[0] + first[g]), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead[1] + first[g]), _MM_HINT_T0);
            }
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to), a);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + 8), b);
            const __m256i low = groupColumns(groupPixels<twoRows>(row0, row1, first[g], vertical),
                                             lanes + 8 * g, weights + 4 * g);
            const __m256i high =
                groupColumns(groupPixels<twoRows>(row0, row1, first[g + 1], vertical),
                             lanes + 8 * (g + 1), weights + 4 * (g + 1));
            const __m256i result = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
            alphaAnd = _mm256_and_si256(alphaAnd, result);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), result);
        }
        stream->to = to;
        stream->from = from;
        stream->count -= 16 * lines;
    }
    for (; g < groups; g += 2) {
        if (ahead) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead[0] + first[g]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(ahead[1] + first[g]), _MM_HINT_T0);
        }
        const __m256i low = groupColumns(groupPixels<twoRows>(row0, row1, first[g], vertical),
                                         lanes + 8 * g, weights + 4 * g);
        const __m256i high = groupColumns(groupPixels<twoRows>(row0, row1, first[g + 1], vertical),
                                          lanes + 8 * (g + 1), weights + 4 * (g + 1));
        // packus works per lane: pixels 0 1 4 5 | 2 3 6 7, put back in order.
        const __m256i result = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
        alphaAnd = _mm256_and_si256(alphaAnd, result);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), result);
    }
    const __m256i opaque = _mm256_cmpeq_epi32(
        _mm256_or_si256(alphaAnd, _mm256_set1_epi32(0x00ffffff)), _mm256_set1_epi32(-1));
    return _mm256_movemask_epi8(opaque) == -1;
}

// Streaming stores of 32 bytes, two to a cache line, so that the line leaves the core whole.
__attribute__((target("avx2"))) void copyPixelsAvx2(uint32_t* out, const uint32_t* in, int count) {
    int i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(out + i) & 31); ++i)
        out[i] = in[i];
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 8), b);
    }
    for (; i + 8 <= count; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    for (; i < count; ++i)
        out[i] = in[i];
}

} // namespace

void boxRadii(double sigma, int radii[3]) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int lowerCount = static_cast<int>(std::lround(m));
    for (int i = 0; i < 3; ++i)
        radii[i] = ((i < lowerCount ? lower : upper) - 1) / 2;
}

void boxLine(float* values, int n, ptrdiff_t step, int radius, std::vector<float>& scratch) {
    scratch.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        scratch[static_cast<size_t>(i)] = values[i * step];
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    double sum = 0;
    for (int i = 0; i <= std::min(radius, n - 1); ++i)
        sum += scratch[static_cast<size_t>(i)];
    for (int i = 0; i < n; ++i) {
        values[i * step] = static_cast<float>(sum) * norm;
        const int add = i + radius + 1;
        const int remove = i - radius;
        if (add < n)
            sum += scratch[static_cast<size_t>(add)];
        if (remove >= 0)
            sum -= scratch[static_cast<size_t>(remove)];
    }
}

void lerpRows(const uint32_t* row0, const uint32_t* row1, int weight, uint32_t* out, int count) {
    if (weight <= 0) {
        std::memcpy(out, row0, static_cast<size_t>(count) * 4);
        return;
    }
    if (weight >= weightOne) {
        std::memcpy(out, row1, static_cast<size_t>(count) * 4);
        return;
    }
    if (cpuHasAvx2()) {
        lerpRowsAvx2(row0, row1, weight, out, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = lerpPixel(row0[i], row1[i], static_cast<uint32_t>(weight));
}

bool lerpColumns(const uint32_t* row, const int32_t* index, const uint64_t* weights, uint32_t* out,
                 int count) {
    if (cpuHasAvx2())
        return lerpColumnsAvx2(row, index, weights, out, count);
    uint32_t alphas = 0xffffffffu;
    for (int i = 0; i < count; ++i) {
        const uint32_t weight = static_cast<uint32_t>((weights[i] >> 8) & 0xff);
        out[i] = lerpPixel(row[index[i]], row[index[i] + 1], weight);
        alphas &= out[i];
    }
    return (alphas >> 24) == 255;
}

bool lerpBilinear(const uint32_t* row0, const uint32_t* row1, int rowWeight, const int32_t* index,
                  const uint64_t* weights, uint32_t* out, int count) {
    if (rowWeight <= 0 || rowWeight >= weightOne) {
        // On a source row: one row is enough.
        return lerpColumns(rowWeight <= 0 ? row0 : row1, index, weights, out, count);
    }
    if (cpuHasAvx2())
        return lerpBilinearAvx2(row0, row1, rowWeight, index, weights, out, count);
    uint32_t alphas = 0xffffffffu;
    for (int i = 0; i < count; ++i) {
        out[i] = bilinearPixel(row0, row1, rowWeight, index[i], weights[i]);
        alphas &= out[i];
    }
    return (alphas >> 24) == 255;
}

void ColumnSampling::plan(const uint32_t* out) {
    const int count = static_cast<int>(index.size());
    head = 0;
    groups = 0;
    lead = trail = false;
    groupFirst.clear();
    groupLanes.clear();
    if (!cpuHasAvx2() || count < 8 || rowLength < 8)
        return;
    // The stores of the main groups are aligned when the first starts on 32 bytes.
    const auto address = reinterpret_cast<uintptr_t>(out);
    if (address % 4 == 0)
        head = static_cast<int>(((32 - address % 32) % 32) / 4);
    groups = (count - head) / 8 * 2;
    lead = head > 0;
    trail = head + 4 * groups < count;
    bool fits = true;
    auto add = [&](int pixel) {
        const int32_t* left = index.data() + pixel;
        // At the right edge the eight pixels end with the row instead of starting at the left
        // neighbour.
        const int32_t first = std::min(left[0], rowLength - 8);
        int32_t offsets[4];
        for (int k = 0; k < 4; ++k) {
            offsets[k] = left[k] - first;
            fits = fits && offsets[k] >= 0 && offsets[k] + 1 < 8;
        }
        groupFirst.push_back(first);
        const int32_t order[8] = {offsets[0], offsets[1], offsets[0] + 1, offsets[1] + 1,
                                  offsets[2], offsets[3], offsets[2] + 1, offsets[3] + 1};
        groupLanes.insert(groupLanes.end(), order, order + 8);
    };
    for (int g = 0; g < groups; ++g)
        add(head + 4 * g);
    if (lead) {
        add(0);
        add(4);
    }
    if (trail) {
        add(count - 8);
        add(count - 4);
    }
    if (!fits) {
        head = groups = 0;
        lead = trail = false;
    }
}

namespace {

// The group kernel for one output row and the sampling's group tables: group g's lanes and
// first source pixel, run over `groups` groups from there.
struct GroupScaler {
    using Kernel = bool (*)(const uint32_t*, const uint32_t*, int, const int32_t*, const int32_t*,
                            const uint64_t*, uint32_t*, int, PixelStream*, const uint32_t* const*);
    Kernel kernel;
    const uint32_t* row;
    const uint32_t* row1;
    int rowWeight;
    const int32_t* first;
    const int32_t* lanes;

    GroupScaler(const ColumnSampling& sampling, const uint32_t* row0, const uint32_t* nextRow,
                int weight)
        // On a source row one row is enough.
        : kernel(weight > 0 && weight < weightOne ? scaleGroupsAvx2<true> : scaleGroupsAvx2<false>),
          row(weight >= weightOne ? nextRow : row0), row1(nextRow), rowWeight(weight),
          first(sampling.groupFirst.data()), lanes(sampling.groupLanes.data()) {}

    bool run(int group, int groups, const uint64_t* weights, uint32_t* out, PixelStream* stream,
             const uint32_t* const* ahead) const {
        return kernel(row, row1, rowWeight, first + group, lanes + 8 * group, weights, out, groups,
                      stream, ahead);
    }
};

} // namespace

bool scaleRow(const ColumnSampling& sampling, const uint32_t* row0, const uint32_t* row1,
              int rowWeight, uint32_t* out, PixelStream* stream, const uint32_t* const* ahead) {
    const int count = static_cast<int>(sampling.index.size());
    const uint64_t* weights = sampling.weights.data();
    const int groups = sampling.groups;
    if (groups == 0 && !sampling.lead && !sampling.trail)
        return lerpBilinear(row0, row1, rowWeight, sampling.index.data(), weights, out, count);
    const GroupScaler scaler(sampling, row0, row1, rowWeight);
    const int head = sampling.head;
    bool opaque = true;
    // The lead and the trail cover the pixels before and after the main groups with two
    // groups each, overlapping them with the same values.
    if (sampling.lead)
        opaque &= scaler.run(groups, 2, weights, out, nullptr, nullptr);
    opaque &= scaler.run(0, groups, weights + head, out + head,
                         stream && stream->count > 0 ? stream : nullptr, ahead);
    if (sampling.trail) {
        const int g = groups + (sampling.lead ? 2 : 0);
        opaque &= scaler.run(g, 2, weights + (count - 8), out + (count - 8), nullptr, nullptr);
    }
    return opaque;
}

bool scaleRowSpan(const ColumnSampling& sampling, const uint32_t* row0, const uint32_t* row1,
                  int rowWeight, uint32_t* out, int from, int to, const uint32_t* const* ahead) {
    const int count = static_cast<int>(sampling.index.size());
    from = std::clamp(from, 0, count);
    to = std::clamp(to, from, count);
    if (to <= from)
        return true;
    const uint64_t* weights = sampling.weights.data();
    const int groups = sampling.groups;
    if (groups == 0 && !sampling.lead && !sampling.trail)
        return lerpBilinear(row0, row1, rowWeight, sampling.index.data() + from, weights + from,
                            out + from, to - from);
    const GroupScaler scaler(sampling, row0, row1, rowWeight);
    const int head = sampling.head;
    bool opaque = true;
    // As scaleRow, over the main groups that meet the span, in whole pairs.
    if (sampling.lead && from < head)
        opaque &= scaler.run(groups, 2, weights, out, nullptr, nullptr);
    const int mainEnd = head + 4 * groups;
    if (groups > 0 && to > head && from < mainEnd) {
        const int g0 = std::max(0, (from - head) / 4) / 2 * 2;
        const int g1 = std::min(groups, ((to - head + 3) / 4 + 1) / 2 * 2);
        if (g1 > g0)
            opaque &= scaler.run(g0, g1 - g0, weights + head + 4 * g0, out + head + 4 * g0, nullptr,
                                 ahead);
    }
    if (sampling.trail && to > mainEnd) {
        const int g = groups + (sampling.lead ? 2 : 0);
        opaque &= scaler.run(g, 2, weights + (count - 8), out + (count - 8), nullptr, nullptr);
    }
    return opaque;
}

void copyPixels(uint32_t* out, const uint32_t* in, int count) {
    if (cpuHasAvx2()) {
        copyPixelsAvx2(out, in, count);
        return;
    }
    int i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(out + i) & 15); ++i)
        out[i] = in[i];
    for (; i + 4 <= count; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    for (; i < count; ++i)
        out[i] = in[i];
}

PixelStream::PixelStream(uint32_t* destination, const uint32_t* source, int pixels)
    : to(destination), from(source), count(pixels) {
    for (; count > 0 && (reinterpret_cast<uintptr_t>(to) & 31); --count)
        *to++ = *from++;
}

void PixelStream::finish() {
    if (count > 0)
        copyPixels(to, from, count);
    to += count;
    from += count;
    count = 0;
}

void finishStores() {
    _mm_sfence();
}

namespace {

// a * b / 255 of 16-bit channels, rounded as pixman rounds: (t * 257) >> 16, t = a * b + 128.
__attribute__((target("avx2"))) inline __m256i multiplyUnorm(__m256i a, __m256i b) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x101));
}

// Eight pixels at a time; runs of transparent ones are skipped, opaque ones copied.
__attribute__((target("avx2"))) void overPixelsAvx2(uint32_t* out, const uint32_t* in, int count) {
    const __m256i alphaBytes =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                         7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i alphas = _mm256_and_si256(source, alphaMask);
        if (_mm256_testz_si256(alphas, alphas))
            continue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, alphaMask)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), source);
            continue;
        }
        const __m256i destination = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
        // 255 - alpha in every byte of its pixel.
        const __m256i inverse =
            _mm256_xor_si256(_mm256_shuffle_epi8(source, alphaBytes), _mm256_set1_epi8(-1));
        const __m256i low = multiplyUnorm(_mm256_unpacklo_epi8(destination, zero),
                                          _mm256_unpacklo_epi8(inverse, zero));
        const __m256i high = multiplyUnorm(_mm256_unpackhi_epi8(destination, zero),
                                           _mm256_unpackhi_epi8(inverse, zero));
        const __m256i result = _mm256_adds_epu8(_mm256_packus_epi16(low, high), source);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
    for (; i < count; ++i)
        out[i] = overSaturated(in[i], out[i]);
}

} // namespace

void overPixels(uint32_t* out, const uint32_t* in, int count) {
    if (cpuHasAvx2()) {
        overPixelsAvx2(out, in, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = overSaturated(in[i], out[i]);
}

void blendWithMask(uint32_t* content, const uint8_t* mask, int count) {
    for (int i = 0; i < count; ++i) {
        if (mask[i] != 255)
            content[i] = scale(content[i], mask[i]);
    }
}

namespace {

// Runs work(first, end) on `threads` threads over [0, count) split in equal parts.
template <typename Work> void inParts(int count, int threads, const Work& work) {
    const int parts = std::clamp(threads, 1, std::max(count, 1));
    if (parts == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> helpers;
    const int per = (count + parts - 1) / parts;
    for (int part = 1; part < parts; ++part) {
        const int first = part * per, end = std::min(count, first + per);
        if (first < end)
            helpers.emplace_back([&work, first, end] { work(first, end); });
    }
    work(0, std::min(count, per));
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

void gaussianBlur(std::vector<float>& values, int width, int height, double sigma, int threads) {
    if (!(sigma > 0) || width <= 0 || height <= 0)
        return;
    int radii[3];
    boxRadii(sigma, radii);
    // Rows and columns are independent: every part computes exactly what one pass would.
    inParts(height, threads, [&](int firstRow, int endRow) {
        std::vector<float> scratch;
        for (int radius : radii) {
            for (int y = firstRow; y < endRow; ++y)
                boxLine(values.data() + static_cast<ptrdiff_t>(y) * width, width, 1, radius,
                        scratch);
        }
    });
    // Columns through a running sum per column, row by row, to stay cache friendly.
    std::vector<float> source;
    std::vector<double> sums(static_cast<size_t>(width));
    for (int radius : radii) {
        source = values;
        const float norm = 1.0f / static_cast<float>(2 * radius + 1);
        inParts(width, threads, [&](int firstColumn, int endColumn) {
            std::fill(sums.begin() + firstColumn, sums.begin() + endColumn, 0.0);
            for (int y = 0; y <= std::min(radius, height - 1); ++y) {
                const float* row = source.data() + static_cast<ptrdiff_t>(y) * width;
                for (int x = firstColumn; x < endColumn; ++x)
                    sums[static_cast<size_t>(x)] += row[x];
            }
            for (int y = 0; y < height; ++y) {
                float* outRow = values.data() + static_cast<ptrdiff_t>(y) * width;
                for (int x = firstColumn; x < endColumn; ++x)
                    outRow[x] = static_cast<float>(sums[static_cast<size_t>(x)]) * norm;
                const int add = y + radius + 1;
                const int remove = y - radius;
                if (add < height) {
                    const float* row = source.data() + static_cast<ptrdiff_t>(add) * width;
                    for (int x = firstColumn; x < endColumn; ++x)
                        sums[static_cast<size_t>(x)] += row[x];
                }
                if (remove >= 0) {
                    const float* row = source.data() + static_cast<ptrdiff_t>(remove) * width;
                    for (int x = firstColumn; x < endColumn; ++x)
                        sums[static_cast<size_t>(x)] -= row[x];
                }
            }
        });
    }
}

} // namespace spulwerk::pixel
