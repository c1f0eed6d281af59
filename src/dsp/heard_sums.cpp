// SPDX-License-Identifier: GPL-3.0-or-later
#include "heard_sums.h"

#include "heard_dither.h"

#include <algorithm>

// Measures wide integer samples as their dithered 16-bit copy would sound, without storing that
// copy. heard_sums_of picks a kernel and calls heard_sums_with, which cuts the run into stretches,
// offers each to the vector kernel and has add_plainly finish what is left. All of them add into
// one heard_int_sums, whose integer sums do not depend on how the run was split.
void heard_int_sums::add(const heard_int_sums &other)
{
    ll += other.ll;
    rr += other.rr;
    lr += other.lr;
    // The extremes of an empty run, 32767 and -32768, change nothing here.
    min_l = std::min(min_l, other.min_l);
    max_l = std::max(max_l, other.max_l);
    min_r = std::min(min_r, other.min_r);
    max_r = std::max(max_r, other.max_r);
}

namespace {

// Frame by frame: the right value of a frame whose two values are equal takes the left's copy,
// as listening_copy makes it.
void add_plainly(const int32_t *values, int bits, uint32_t fold, uint32_t low0, uint32_t frames,
                 heard_int_sums &s)
{
    const heard::int_rounding round(bits);
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t a = values[2 * f];
        const int32_t b = values[2 * f + 1];
        const uint32_t place = low0 + 2 * f;
        // At 24 bits, 300 splits into hi 1 and lo 44: dither 0 gives 1, while dither 30000 gives
        // (11264 + 30000 + 32768) >> 16 = 1 more, so 2.
        const int32_t l = heard::held_16(round(a, heard::dither_of_mix(heard::mix(place ^ fold))));
        const int32_t r_own = heard::held_16(round(b, heard::dither_of_mix(heard::mix((place + 1) ^ fold))));
        // The two places have dithers of their own, which could round equal values apart.
        s.take(l, a == b ? l : r_own);
    }
}

}  // namespace

bool heard_kernel_available(heard_kernel kernel)
{
    switch (kernel) {
    case heard_kernel::plain: return true;
    case heard_kernel::avx2: return __builtin_cpu_supports("avx2");
    case heard_kernel::avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
}

heard_int_sums heard_sums_with(heard_kernel kernel, const int32_t *values, int bits, uint64_t first_value,
                               uint32_t frames)
{
    heard_int_sums s;
    const uint64_t end_value = first_value + 2 * uint64_t{frames};
    // Places inside one stretch share their high half; a stretch ends where the low half wraps,
    // at an even place, between two frames.
    for (uint64_t k = first_value; k < end_value;) {
        // From place 2^32 - 4 the first stretch holds two frames; the next starts at 2^32 with a
        // new fold.
        const uint64_t stretch_end = std::min<uint64_t>(end_value, ((k >> 32) + 1) << 32);
        const uint32_t fold = heard::fold_of(k);
        const auto low0 = static_cast<uint32_t>(k);
        // A stretch spans at most 2^32 values, so its frame count fits 32 bits.
        const auto stretch_frames = static_cast<uint32_t>((stretch_end - k) / 2);
        const int32_t *in = values + (k - first_value);
        uint32_t done = 0;
        if (kernel == heard_kernel::avx2)
            done = heard_sums_avx2(in, bits, fold, low0, stretch_frames, s);
        else if (kernel == heard_kernel::avx512)
            done = heard_sums_avx512(in, bits, fold, low0, stretch_frames, s);
        // Places go on from where the kernel stopped, so each value keeps its dither. With the
        // plain kernel `done` is 0 and the whole stretch is summed here.
        add_plainly(in + 2 * uint64_t{done}, bits, fold, low0 + 2 * done, stretch_frames - done, s);
        k = stretch_end;
    }
    return s;
}

heard_int_sums heard_sums_of(const int32_t *values, int bits, uint64_t first_value, uint32_t frames)
{
    // Chosen once, on the first call, trying the widest vectors first.
    static const heard_kernel best = heard_kernel_available(heard_kernel::avx512) ? heard_kernel::avx512
                                     : heard_kernel_available(heard_kernel::avx2) ? heard_kernel::avx2
                                                                                  : heard_kernel::plain;
    return heard_sums_with(best, values, bits, first_value, frames);
}
