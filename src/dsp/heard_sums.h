// SPDX-License-Identifier: GPL-3.0-or-later
// Sums over the heard 16-bit copy of wide integer values, made value by value as they are read
// and never stored: what the stereo field measures of a 24- or 32-bit sample. The copy is the one
// sound_data.h defines (heard_dither.h holds its steps); making it in registers instead of a
// buffer that is written and read back costs a third of the time. Vector forms for AVX2 and
// AVX-512 beside the plain one, picked at run time; all give the same sums, which are exact.
#pragma once
#include <cstdint>

// The sums and extremes of the heard values l (left) and r (right) of a run of frames, signed
// (-32768 .. 32767). With no frames the minima lie above the maxima.
struct heard_int_sums {
    int64_t ll = 0;  // sum of l * l
    int64_t rr = 0;  // sum of r * r
    int64_t lr = 0;  // sum of l * r
    int32_t min_l = 32767;
    int32_t max_l = -32768;
    int32_t min_r = 32767;
    int32_t max_r = -32768;

    // Adds one frame's heard values.
    void take(int32_t l, int32_t r)
    {
        ll += int64_t{l} * l;
        rr += int64_t{r} * r;
        lr += int64_t{l} * r;
        min_l = l < min_l ? l : min_l;
        max_l = l > max_l ? l : max_l;
        min_r = r < min_r ? r : min_r;
        max_r = r > max_r ? r : max_r;
    }
    void add(const heard_int_sums &other);
};

enum class heard_kernel { plain, avx2, avx512 };
bool heard_kernel_available(heard_kernel kernel);

// The sums of the heard values of `frames` frames of B-bit integers (`bits` 24 or 32) at
// `values`, the sample's frames from value place `first_value` (even) on, through `kernel`
// (which must be available).
heard_int_sums heard_sums_with(heard_kernel kernel, const int32_t *values, int bits, uint64_t first_value,
                               uint32_t frames);

// The same through the fastest kernel the processor has.
heard_int_sums heard_sums_of(const int32_t *values, int bits, uint64_t first_value, uint32_t frames);

// The vector kernels: frames of one stretch of places (low halves `low0` on, from the first
// value's, with the high half folded in as `fold`), as many whole vectors of them as there are.
// Each adds their sums to `sums` and gives the frames it took; the rest are the caller's.
uint32_t heard_sums_avx2(const int32_t *values, int bits, uint32_t fold, uint32_t low0, uint32_t frames,
                         heard_int_sums &sums);
uint32_t heard_sums_avx512(const int32_t *values, int bits, uint32_t fold, uint32_t low0, uint32_t frames,
                           heard_int_sums &sums);
