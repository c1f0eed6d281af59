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
// the reference steps, twist_steps_best and twist_frames_by in twist_kernels.cpp, each kernel's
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
