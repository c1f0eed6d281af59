// SPDX-License-Identifier: GPL-3.0-or-later
// The twist's vector steps for processors with AVX2; twist_frames picks them at run time.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "twist_kernels.h"

// Only the code below is built for this instruction set: nothing of it is shared with other
// files, so the rest of the program never runs it on a processor without it.
#pragma GCC target("avx2")

#define TWIST_LANES twist_lanes_avx2
#define TWIST_STEPS_NAME twist_steps_avx2
#define TWIST_BOUNDS_NAME twist_bounds_avx2
#define TWIST_NEAR_NAME twist_near_avx2
#define TWIST_HAS_AVX 1
#define TWIST_HAS_AVX512 0
#include "twist_kernel_body.inc"
#include "twist_kernel_wide_body.inc"
