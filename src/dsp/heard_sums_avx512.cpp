// SPDX-License-Identifier: GPL-3.0-or-later
// heard_sums.h's kernel for processors with AVX-512 (F), sixteen values (eight frames) a step;
// heard_sums_of picks it at run time.

// GCC 12's AVX-512 intrinsics pass an undefined vector as the lanes a mask leaves, which they
// never read; the compiler warns of it as of a value used uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "heard_dither.h"
#include "heard_sums.h"

// Only the code below is built for this instruction set: nothing of it is shared with other
// files, so the rest of the program never runs it on a processor without it.
#pragma GCC target("avx512f")

namespace {

using lanes = __m512i;
constexpr unsigned lane_count = 16;

lanes lane_load(const int32_t *p) { return _mm512_loadu_si512(p); }
void lane_store(int32_t *p, lanes a) { _mm512_storeu_si512(p, a); }
void lane_store(int64_t *p, lanes a) { _mm512_storeu_si512(p, a); }
lanes lane_set(int32_t x) { return _mm512_set1_epi32(x); }
lanes lane_zero() { return _mm512_setzero_si512(); }
lanes lane_index() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
lanes lane_add(lanes a, lanes b) { return _mm512_add_epi32(a, b); }
lanes lane_xor(lanes a, lanes b) { return _mm512_xor_si512(a, b); }
lanes lane_and(lanes a, lanes b) { return _mm512_and_si512(a, b); }
lanes lane_multiply(lanes a, lanes b) { return _mm512_mullo_epi32(a, b); }
lanes lane_min(lanes a, lanes b) { return _mm512_min_epi32(a, b); }
lanes lane_max(lanes a, lanes b) { return _mm512_max_epi32(a, b); }
template <int bits>
lanes lane_shift_right(lanes a) { return _mm512_srli_epi32(a, bits); }
lanes lane_shift_left(lanes a, int bits) { return _mm512_sll_epi32(a, _mm_cvtsi32_si128(bits)); }
lanes lane_shift_arith(lanes a, int bits) { return _mm512_sra_epi32(a, _mm_cvtsi32_si128(bits)); }
lanes lane_shift_arith16(lanes a) { return _mm512_srai_epi32(a, 16); }
// The right lane of each frame (odd) given its left lane's (even) value where the frame's two
// values `v` are equal.
lanes lane_right_takes_left(lanes h, lanes v)
{
    const __mmask16 equal = _mm512_cmpeq_epi32_mask(v, _mm512_shuffle_epi32(v, _MM_PERM_CDAB));
    return _mm512_mask_blend_epi32(equal, h, _mm512_shuffle_epi32(h, _MM_PERM_CCAA));
}
// Each frame's right value moved into its left lane, as the low half of a 64-bit lane.
lanes lane_odd_down(lanes a) { return _mm512_srli_epi64(a, 32); }
// The signed products of the even lanes, each a 64-bit lane.
lanes lane_products(lanes a, lanes b) { return _mm512_mul_epi32(a, b); }
lanes lane_add64(lanes a, lanes b) { return _mm512_add_epi64(a, b); }

}  // namespace

#define HEARD_SUMS_NAME heard_sums_avx512
#include "heard_sums_body.inc"
