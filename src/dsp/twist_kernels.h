// The ways a twist can be carried out, for twist_frames to choose from and for the tests and the
// benchmark to pin down. Every way gives the same values and the same clip count.
#pragma once
#include <cstdint>

#include "effect.h"

// One twist as the workers see it.
struct twist_job {
    uint16_t *values;     // the frame of step first_step: left value, right value, next frame...
    uint64_t first_step;  // 0 for a whole range; more where only a part of it is in memory
    uint32_t twistlen;    // frames in the range
    twist_options opt;

    uint16_t *frame(uint64_t step) const { return values + 2 * (step - first_step); }
};

// The same at a file's own precision: integers of `bits` bits held in int32_t, and floats.
struct twist_int_job {
    int32_t *values;
    uint64_t first_step;
    uint32_t twistlen;
    twist_options opt;
    int bits;  // 24 or 32

    int32_t *frame(uint64_t step) const { return values + 2 * (step - first_step); }
};

struct twist_float_job {
    float *values;
    uint64_t first_step;
    uint32_t twistlen;
    twist_options opt;

    float *frame(uint64_t step) const { return values + 2 * (step - first_step); }
};

// Steps step_begin .. step_end - 1 of a job (step i works on the range's frame i, which is
// job.frame(i)). Each returns the number of values it clamped.
uint64_t twist_steps_reference(const twist_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_sse2(const twist_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx2(const twist_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx512(const twist_job &job, uint64_t step_begin, uint64_t step_end);

uint64_t twist_steps_reference(const twist_int_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_sse2(const twist_int_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx2(const twist_int_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx512(const twist_int_job &job, uint64_t step_begin, uint64_t step_end);

uint64_t twist_steps_reference(const twist_float_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_sse2(const twist_float_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx2(const twist_float_job &job, uint64_t step_begin, uint64_t step_end);
uint64_t twist_steps_avx512(const twist_float_job &job, uint64_t step_begin, uint64_t step_end);

enum class twist_kernel { reference, sse2, avx2, avx512 };

// Frames per vector of each kernel.
constexpr unsigned twist_lanes_sse2 = 4;
constexpr unsigned twist_lanes_avx2 = 4;
constexpr unsigned twist_lanes_avx512 = 8;

bool twist_kernel_available(twist_kernel kernel);  // does this processor run it?
twist_kernel twist_best_kernel();                  // the widest one it runs
const char *twist_kernel_name(twist_kernel kernel);
unsigned twist_kernel_lanes(twist_kernel kernel);  // frames per vector

// twist_frames, twist_frames_int and twist_frames_float with a chosen kernel on `threads`
// threads (0: as many as the machine has cores, and one for ranges too short to be worth
// splitting).
uint64_t twist_frames_with(uint16_t *values, frame_range range, const twist_options &opt,
                           twist_kernel kernel, unsigned threads, uint16_t *old_values = nullptr);
uint64_t twist_frames_int_with(int32_t *values, frame_range range, const twist_options &opt,
                               int bits, twist_kernel kernel, unsigned threads,
                               int32_t *old_values = nullptr);
uint64_t twist_frames_float_with(float *values, frame_range range, const twist_options &opt,
                                 twist_kernel kernel, unsigned threads,
                                 float *old_values = nullptr);
