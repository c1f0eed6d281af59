// SPDX-License-Identifier: GPL-3.0-or-later
// heard_sums.h's kernel for processors with AVX2, eight values (four frames) a step;
// heard_sums_of picks it at run time.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "heard_dither.h"
#include "heard_sums.h"

// Only the code below is built for this instruction set: nothing of it is shared with other
// files, so the rest of the program never runs it on a processor without it.
#pragma GCC target("avx2")

namespace {

using lanes = __m256i;
constexpr unsigned lane_count = 8;

lanes lane_load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
void lane_store(int32_t *p, lanes a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
void lane_store(int64_t *p, lanes a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
lanes lane_set(int32_t x) { return _mm256_set1_epi32(x); }
lanes lane_zero() { return _mm256_setzero_si256(); }
lanes lane_index() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
lanes lane_add(lanes a, lanes b) { return _mm256_add_epi32(a, b); }
lanes lane_xor(lanes a, lanes b) { return _mm256_xor_si256(a, b); }
lanes lane_and(lanes a, lanes b) { return _mm256_and_si256(a, b); }
lanes lane_multiply(lanes a, lanes b) { return _mm256_mullo_epi32(a, b); }
lanes lane_min(lanes a, lanes b) { return _mm256_min_epi32(a, b); }
lanes lane_max(lanes a, lanes b) { return _mm256_max_epi32(a, b); }
template <int bits>
lanes lane_shift_right(lanes a) { return _mm256_srli_epi32(a, bits); }
lanes lane_shift_left(lanes a, int bits) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(bits)); }
lanes lane_shift_arith(lanes a, int bits) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(bits)); }
lanes lane_shift_arith16(lanes a) { return _mm256_srai_epi32(a, 16); }
// The right lane of each frame (odd) given its left lane's (even) value where the frame's two
// values `v` are equal.
lanes lane_right_takes_left(lanes h, lanes v)
{
    const lanes equal = _mm256_cmpeq_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm256_blendv_epi8(h, _mm256_shuffle_epi32(h, _MM_SHUFFLE(2, 2, 0, 0)), equal);
}
// Each frame's right value moved into its left lane, as the low half of a 64-bit lane.
lanes lane_odd_down(lanes a) { return _mm256_srli_epi64(a, 32); }
// The signed products of the even lanes, each a 64-bit lane.
lanes lane_products(lanes a, lanes b) { return _mm256_mul_epi32(a, b); }
lanes lane_add64(lanes a, lanes b) { return _mm256_add_epi64(a, b); }

}  // namespace

#define HEARD_SUMS_NAME heard_sums_avx2
#include "heard_sums_body.inc"
