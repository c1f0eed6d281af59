// SPDX-License-Identifier: GPL-3.0-or-later
// The twist: every frame of a range turned about the centre of the left/right plane by an angle
// that grows across the range.
#pragma once
#include <cstdint>

#include "frames.h"
#include "twist_options.h"
#include "twist_rules.h"

// With fade_ms 0 and fit off a twist is the plain twist below, bit for bit. Otherwise, of a range
// of n frames at a rate of R Hz (twist_plan.h carries it out):
//   Fade edges. F = floor((fade_ms * R + 500) / 1000) frames at each end, at most floor(n / 2).
//   Frame k of the range (0-based) lies on the rising edge for k < F, with w = (k + 0.5) / F,
//   and on the falling edge for k >= n - F, with w = (n - k - 0.5) / F, both in double. There,
//   with t = pi/2 * w in double, g_t = sin t and g_o = cos t (glibc), each value becomes
//       m = g_t * x + g_o * o
//   where x is the twisted value before its rounding (below) and o the value as it was (16-bit:
//   less 32768), each product and the sum rounded to double; m is then rounded, held and counted
//   as the precision's twist rounds, holds and counts x. Frames between the edges are twisted.
//   Keep under full scale. The gain g is the largest float from 0 to 1 for which no value g * x
//   (formed in double) of the range's frames, rounded as the twist rounds, passes the
//   precision's range (for floats: lies beyond +-1 once rounded); x is then g * x everywhere
//   above. g = 1 where no x passes. It is found by bisecting the floats from 0 to 1 against the
//   range's largest and smallest x, in double: rounding keeps the order of values, so those two
//   decide. The fades mix in the untouched sound, which may still pass full scale there: such
//   values are held and counted as any other.
// x is the rotation as the twist forms it in double: l*c - r*s and l*s + r*c, of the centred
// values at 16 bits; its rounding at 16 bits is to single precision after adding 32768, held
// within 0 .. 65535 and truncated; at 24 and 32 bits to the nearest integer, ties to even, held
// within the integers' range; for floats to single precision, nothing held.

// The frames a selection of view columns covers: first frame and the frame past the end, both
// made even.
frame_range twist_range(uint32_t len_frames, int start_col, int stop_col);

// Twists `range` of `values` (interleaved unsigned 16-bit, two per frame) in place. Returns the
// number of values that were clamped to 0 or 65535.
uint64_t twist_frames(uint16_t *values, frame_range range, const twist_options &opt);

// twist_frames that also writes the range's values as they were to `old_values` (two per frame
// of the range; null: nowhere), each stretch just before it is twisted, while it is in the cache
// anyway: an undo step costs no pass over memory of its own.
uint64_t twist_frames_keeping(uint16_t *values, frame_range range, const twist_options &opt,
                              uint16_t *old_values);

// The same twist done the straightforward way: one thread, glibc's cos and sin for every frame.
// twist_frames gives exactly its result, only faster; the tests and the benchmark hold one
// against the other.
uint64_t twist_frames_reference(uint16_t *values, frame_range range, const twist_options &opt);

// The twist at a file's own precision. The angle of each step is the same as for 16 bits
// (twist_angle, single precision), and its cosine c and sine s are glibc's std::cos and std::sin
// of it widened to double. Of a frame (l, r) the new values are formed in double exactly as
// written, each product and the difference or sum rounded, with no fused multiply-add:
//     left = l * c - r * s,    right = l * s + r * c
// Integers of `bits` bits (24 or 32), held sign-extended in int32_t, two per frame (left,
// right): l and r are the values themselves, and each new value is rounded to the nearest
// integer, ties to even (std::nearbyint), then clamped to -2^(bits-1) .. 2^(bits-1) - 1. Returns
// the number of values clamped.
uint64_t twist_frames_int(int32_t *values, frame_range range, const twist_options &opt, int bits,
                          int32_t *old_values = nullptr);
uint64_t twist_frames_int_reference(int32_t *values, frame_range range, const twist_options &opt,
                                    int bits);
// 32-bit float, full scale +-1, two per frame: l and r are the values widened to double, and each
// new value is rounded to single precision. Nothing is clamped: values beyond +-1 stay beyond it,
// infinities and NaNs go through the same arithmetic. Returns 0.
uint64_t twist_frames_float(float *values, frame_range range, const twist_options &opt,
                            float *old_values = nullptr);
uint64_t twist_frames_float_reference(float *values, frame_range range, const twist_options &opt);
// As for 16 bits, `old_values` (null: nowhere) receives the range's values as they were, two per
// frame, each stretch just before it is twisted; the *_reference functions do the twist the
// straightforward way (one thread, std::cos and std::sin for every frame), and the others give
// exactly their values and clip counts, only faster.

// The angle of each step (twist_curve, twist_course_curve, twist_angle) and each precision's
// rounding and range are twist_rules.h's.
