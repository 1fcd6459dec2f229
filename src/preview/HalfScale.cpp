#include "preview/HalfScale.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace spulwerk {

void halveInto(BgraConstView in, BgraView out) {
    const int width = std::min(out.width, in.width / 2);
    const int height = std::min(out.height, in.height / 2);
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = in.row(2 * y);
        const uint8_t* bottom = in.row(2 * y + 1);
        uint8_t* target = out.row(y);
        int x = 0;
        // Two output pixels from four pixels of each row.
        for (; x + 2 <= width; x += 2) {
            __m128i a, b;
            std::memcpy(&a, top + 8 * x, 16);
            std::memcpy(&b, bottom + 8 * x, 16);
            const __m128i left =
                _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right =
                _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            __m128i sum =
                _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            const __m128i packed = _mm_packus_epi16(sum, sum);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 4 * x), packed);
        }
        for (; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                target[4 * x + c] =
                    static_cast<uint8_t>((top[8 * x + c] + top[8 * x + 4 + c] + bottom[8 * x + c] +
                                          bottom[8 * x + 4 + c] + 2) >>
                                         2);
    }
}

} // namespace spulwerk
