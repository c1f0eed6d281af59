// SPDX-License-Identifier: GPL-3.0-or-later
// The ways a twist can be carried out, for twist_frames to choose from and for the tests and the
// benchmark to pin down. Every way gives the same values and the same clip count.
#pragma once
#include <cstdint>

#include "frames.h"
#include "twist_options.h"
#include "twist_rules.h"

// One twist as the workers see it, at the precision of `Rules`.
template <typename Rules>
struct twist_job_of {
    using value = typename Rules::value;
    value *values;        // the frame of step first_step: left value, right value, next frame...
    uint64_t first_step;  // 0 for a whole range; more where only a part of it is in memory
    uint32_t twistlen;    // frames in the range
    twist_options opt;
    Rules rules;
    float gain = 1.0f;    // every new value is scaled by it before its rounding (the fitting gain)

    value *frame(uint64_t step) const { return values + 2 * (step - first_step); }
};

// Unsigned 16 bits; integers of 24 or 32 bits held in int32_t; floats.
using twist_job = twist_job_of<rules_16>;
using twist_int_job = twist_job_of<rules_int>;
using twist_float_job = twist_job_of<rules_float>;

// Steps step_begin .. step_end - 1 of a job (step i works on the range's frame i, which is
// job.frame(i)). Each returns the number of values it clamped. The reference steps are the
// straightforward ones: one step at a time, glibc's cos and sin for every frame.
template <typename Rules>
uint64_t twist_steps_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);
template <typename Rules>
uint64_t twist_steps_sse2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);
template <typename Rules>
uint64_t twist_steps_avx2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);
template <typename Rules>
uint64_t twist_steps_avx512(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);

// What a pass over steps of a job finds without writing any value (the forecast's): where the
// largest and the most negative new value x lie, x as the job forms it before its rounding
// (twist_plan.h), 0 counted among them, values that are no finite number passed over; and how
// many of them pass the precision's range. The largest x lies within highest_low ..
// highest_high, the most negative within lowest_low .. lowest_high; the straightforward steps
// know them exactly, the vector ones within their guard.
struct twist_bounds {
    double highest_low = 0, highest_high = 0;
    double lowest_low = 0, lowest_high = 0;
    uint64_t held = 0;

    // A value known exactly.
    void take(double x)
    {
        highest_low = x > highest_low ? x : highest_low;
        highest_high = x > highest_high ? x : highest_high;
        lowest_low = x < lowest_low ? x : lowest_low;
        lowest_high = x < lowest_high ? x : lowest_high;
    }
    void take(const twist_bounds &o)
    {
        highest_low = o.highest_low > highest_low ? o.highest_low : highest_low;
        highest_high = o.highest_high > highest_high ? o.highest_high : highest_high;
        lowest_low = o.lowest_low < lowest_low ? o.lowest_low : lowest_low;
        lowest_high = o.lowest_high < lowest_high ? o.lowest_high : lowest_high;
        held += o.held;
    }
};

// The bounds of steps step_begin .. step_end - 1 of a job, taken into `bounds` (its held count
// left alone) the straightforward way; returns the values that pass the range.
template <typename Rules>
uint64_t twist_bounds_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end,
                                twist_bounds &bounds);
// Each kernel's bounds of those steps, the held count exact.
template <typename Rules>
twist_bounds twist_bounds_sse2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);
template <typename Rules>
twist_bounds twist_bounds_avx2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);
template <typename Rules>
twist_bounds twist_bounds_avx512(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);

// Where the new values of steps step_begin .. step_end - 1 of a job lie, from the turn (c, s) of
// one angle alone: each value of a frame (l, r) whose angle lies within `spread` of that one (each
// rounding and error of glibc's included) lies within spread * (|l| + |r|) of l * c - r * s or
// l * s + r * c, before the job's gain. Takes the largest of those ends into `high` and the
// smallest into `low`, frames with a NaN passed over. One step at a time, and each kernel's.
template <typename Rules>
void twist_near_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end, double c,
                          double s, double spread, double &high, double &low);
template <typename Rules>
void twist_near_sse2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end, double c, double s,
                     double spread, double &high, double &low);
template <typename Rules>
void twist_near_avx2(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end, double c, double s,
                     double spread, double &high, double &low);
template <typename Rules>
void twist_near_avx512(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end, double c, double s,
                       double spread, double &high, double &low);

enum class twist_kernel { reference, sse2, avx2, avx512 };

// Frames per vector of each kernel.
constexpr unsigned twist_lanes_sse2 = 4;
constexpr unsigned twist_lanes_avx2 = 4;
constexpr unsigned twist_lanes_avx512 = 8;

bool twist_kernel_available(twist_kernel kernel);  // does this processor run it?
twist_kernel twist_best_kernel();                  // the widest one it runs
const char *twist_kernel_name(twist_kernel kernel);
unsigned twist_kernel_lanes(twist_kernel kernel);  // frames per vector

// The steps of a job by the widest kernel this processor runs.
template <typename Rules>
uint64_t twist_steps_best(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end);

// The largest and the most negative new value of steps step_begin .. step_end - 1 of a job
// exactly (twist_bounds's highest_low = highest_high and lowest_low = lowest_high), and with
// `count_held` the held count (else 0), with a chosen kernel on this thread. Stretches of steps
// are gone over in the order of how far their values may reach (twist_near_*, about the angle
// of each stretch's middle step), farthest first, by the kernel's bounds, until no stretch left can hold a larger or a more negative value (or, with
// `count_held`, one that passes the range); where the bounds leave the largest or the most
// negative value in doubt, the stretch that may hold it is gone over the straightforward way.
template <typename Rules>
twist_bounds twist_reach_with(const twist_job_of<Rules> &job, twist_kernel kernel, uint64_t step_begin,
                              uint64_t step_end, bool count_held);

// What twisting a frame costs one core, for job_parts: 1.3 to 1.5 ns at every precision, as long
// as a plain pass over 56 bytes of memory.
constexpr uint64_t twist_frame_cost = 56;

// The plain twist (effect.h) of `range` of `values` (the whole sample's, two per frame) at the
// precision of `rules`, in place, with a chosen kernel on `threads` threads (0: as many as
// job_parts gives the range on the CPUs this process may use, and one for ranges too short to be
// worth splitting). `old_values` (null:
// nowhere) receives the range's values as they were, two per frame of the range, each stretch
// just before it is twisted, while it is in the cache anyway: an undo step costs no pass over
// memory of its own. Returns the number of values clamped.
template <typename Rules>
uint64_t twist_frames_by(const Rules &rules, typename Rules::value *values, frame_range range,
                         const twist_options &opt, twist_kernel kernel, unsigned threads,
                         typename Rules::value *old_values);

// Each of the templates above is built for the three rules of twist_rules.h, and only for them:
// the reference steps and bounds, twist_steps_best, twist_reach_with and twist_frames_by in
// twist_kernels.cpp, each kernel's
// steps in its effect_<set>.cpp.

// twist_frames, twist_frames_int and twist_frames_float (effect.h) with a chosen kernel on
// `threads` threads.
uint64_t twist_frames_with(uint16_t *values, frame_range range, const twist_options &opt,
                           twist_kernel kernel, unsigned threads, uint16_t *old_values = nullptr);
uint64_t twist_frames_int_with(int32_t *values, frame_range range, const twist_options &opt,
                               int bits, twist_kernel kernel, unsigned threads,
                               int32_t *old_values = nullptr);
uint64_t twist_frames_float_with(float *values, frame_range range, const twist_options &opt,
                                 twist_kernel kernel, unsigned threads,
                                 float *old_values = nullptr);
