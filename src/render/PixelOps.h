// Small pixel routines of the composer: the two passes of its bilinear scaler, the alpha-mask
// blend, source-over of premultiplied spans and the Gaussian-like blur of the shadows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spulwerk::pixel {

// Weights of the bilinear kernels are in 64ths: enough for scaled screen content, and the
// pair (64 - w, w) fits the signed bytes the SIMD multiply-add wants.
constexpr int weightOne = 64;

// out[i] = row0[i] * (64 - weight) / 64 + row1[i] * weight / 64, per channel.
void lerpRows(const uint32_t* row0, const uint32_t* row1, int weight, uint32_t* out, int count);

// Packs the horizontal weight of one output pixel as the bytes (64 - w, w) repeated four times.
inline uint64_t packHorizontalWeight(int weight) {
    const uint64_t pair =
        static_cast<uint64_t>(weightOne - weight) | (static_cast<uint64_t>(weight) << 8);
    return pair | (pair << 16) | (pair << 32) | (pair << 48);
}

// out[i] = lerp(row[index[i]], row[index[i] + 1]) with the packed weight of pixel i. The row
// must be readable at index[i] + 1. Returns true when every written pixel is opaque.
bool lerpColumns(const uint32_t* row, const int32_t* index, const uint64_t* weights, uint32_t* out,
                 int count);

// Both passes in one: out[i] = lerpColumns over lerpRows(row0, row1, rowWeight), without the
// intermediate row. Both rows must be readable at index[i] + 1. Returns true when every
// written pixel is opaque. Gives the very same values as the two passes.
bool lerpBilinear(const uint32_t* row0, const uint32_t* row1, int rowWeight, const int32_t* index,
                  const uint64_t* weights, uint32_t* out, int count);

// How the columns of every output row are read in one frame: the left neighbour and the
// packed weight of each output pixel, and the SIMD plan over them. Output pixels go in groups
// of four whose neighbours all lie among eight consecutive source pixels (true for any scale
// down to one half): one load per row and one permutation gather a group, where lerpBilinear
// needs eight loads per row and twice the shuffles. Smaller scales keep lerpBilinear.
struct ColumnSampling {
    std::vector<int32_t> index;    // left neighbour of each output pixel, source columns
    std::vector<uint64_t> weights; // packHorizontalWeight of each output pixel
    int rowLength = 0;             // pixels readable in every row handed to scaleRow

    // Set by plan(). The main groups start after head pixels, in pairs, so that their stores
    // are aligned; a lead of two groups covers the head and a trail of two the pixels after
    // the last pair. Per group, in that order: its first source pixel and the permutation of
    // its eight.
    int head = 0;
    int groups = 0;
    bool lead = false, trail = false;
    std::vector<int32_t> groupFirst;
    std::vector<int32_t> groupLanes;

    // Plans the groups for output rows whose first pixel lies at out. index, weights and
    // rowLength must be set.
    void plan(const uint32_t* out);
};

// Finished pixels on their way out of the cache with streaming stores (copyPixels), moved a
// cache line at a time alongside other work, so that the memory writes them while that work
// waits for its reads.
struct PixelStream {
    uint32_t* to = nullptr;
    const uint32_t* from = nullptr;
    int count = 0; // pixels left

    PixelStream() = default;
    // Copies the pixels before the first 32-byte boundary of to at once.
    PixelStream(uint32_t* destination, const uint32_t* source, int pixels);
    // Copies what is left.
    void finish();
};

// One output row of the bilinear scaler, with the very values of lerpBilinear over the
// sampling's columns. Both rows must be readable over [0, rowLength). Returns true when every
// written pixel is opaque. A stream, when given, is carried some way along; ahead, when given,
// names two more rows of rowLength pixels whose memory is asked for at the columns read.
bool scaleRow(const ColumnSampling& sampling, const uint32_t* row0, const uint32_t* row1,
              int rowWeight, uint32_t* out, PixelStream* stream = nullptr,
              const uint32_t* const* ahead = nullptr);

// scaleRow for the output pixels [from, to) of the sampling's row only (out is still the row's
// first pixel): the same values there; a few pixels around the span may be written as well,
// never outside [0, index.size()). Returns true when every written pixel is opaque. ahead as
// for scaleRow, at the span's columns.
bool scaleRowSpan(const ColumnSampling& sampling, const uint32_t* row0, const uint32_t* row1,
                  int rowWeight, uint32_t* out, int from, int to,
                  const uint32_t* const* ahead = nullptr);

// Copies count pixels with streaming stores: finished rows of the frame, which nothing reads
// again before the frame is handed on.
void copyPixels(uint32_t* out, const uint32_t* in, int count);

// Orders the streaming stores of copyPixels before whatever the thread does next (handing the
// frame to another thread included).
void finishStores();

// Multiplies all four premultiplied channels by alpha / 255.
inline uint32_t scale(uint32_t pixel, uint32_t alpha) {
    uint32_t rb = (pixel & 0x00ff00ffu) * alpha + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((pixel >> 8) & 0x00ff00ffu) * alpha + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// Black of the given alpha composited over pixel: a shadow on the background.
inline uint32_t shade(uint32_t pixel, uint32_t alpha) {
    return scale(pixel, 255 - alpha) + (alpha << 24);
}

// Source-over of premultiplied pixels.
inline uint32_t over(uint32_t source, uint32_t destination) {
    const uint32_t alpha = source >> 24;
    if (alpha == 255)
        return source;
    return source + scale(destination, 255 - alpha);
}

// out[i] = in[i] over out[i] for premultiplied pixels, exactly as pixman's OVER of a8r8g8b8
// (channel sums saturate).
void overPixels(uint32_t* out, const uint32_t* in, int count);

// The alpha-mask blend over a transparent background: content[i] *= mask[i] / 255.
void blendWithMask(uint32_t* content, const uint8_t* mask, int count);

// The three box radii of gaussianBlur for sigma.
void boxRadii(double sigma, int radii[3]);
// One box pass of gaussianBlur over n values spaced by step (a row or a column of it), with
// zeros outside; scratch is the caller's. Equal lines give equal results.
void boxLine(float* values, int n, ptrdiff_t step, int radius, std::vector<float>& scratch);

// A blur close to a Gaussian of the given standard deviation: three box passes per axis.
// Outside the buffer counts as 0. Rows and then columns are split among `threads` threads;
// the result does not depend on their number.
void gaussianBlur(std::vector<float>& values, int width, int height, double sigma, int threads = 1);

} // namespace spulwerk::pixel
