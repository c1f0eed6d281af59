// The twist's steps done the straightforward way, and the choice of how to run them: which
// kernel, on how many threads, keeping the values as they were.
#include "twist_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "job_parts.h"
#include "second_thread.h"

// The twist exactly as effect.h defines it, one frame at a time.
template <typename Rules>
uint64_t twist_steps_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end)
{
    uint64_t held = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        typename Rules::value *frame = job.frame(i);
        const double l = Rules::read(frame[0]);
        const double r = Rules::read(frame[1]);
        const step_turn turn(i, job.twistlen, job.opt);
        frame[0] = job.rules.write(turn.left(l, r), held);
        frame[1] = job.rules.write(turn.right(l, r), held);
    }
    return held;
}

bool twist_kernel_available(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference:
    case twist_kernel::sse2:  // part of every x86-64
        return true;
    case twist_kernel::avx2: return __builtin_cpu_supports("avx2");
    case twist_kernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq");
    }
    return false;
}

twist_kernel twist_best_kernel()
{
    static const twist_kernel best =
        twist_kernel_available(twist_kernel::avx512) ? twist_kernel::avx512
        : twist_kernel_available(twist_kernel::avx2) ? twist_kernel::avx2
                                                     : twist_kernel::sse2;
    return best;
}

const char *twist_kernel_name(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return "reference";
    case twist_kernel::sse2: return "sse2";
    case twist_kernel::avx2: return "avx2";
    case twist_kernel::avx512: return "avx512";
    }
    return "?";
}

unsigned twist_kernel_lanes(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return 1;
    case twist_kernel::sse2: return twist_lanes_sse2;
    case twist_kernel::avx2: return twist_lanes_avx2;
    case twist_kernel::avx512: return twist_lanes_avx512;
    }
    return 1;
}

namespace {

template <typename Rules>
using steps_fn = uint64_t (*)(const twist_job_of<Rules> &, uint64_t, uint64_t);

template <typename Rules>
steps_fn<Rules> steps_of(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return twist_steps_reference<Rules>;
    case twist_kernel::sse2: return twist_steps_sse2<Rules>;
    case twist_kernel::avx2: return twist_steps_avx2<Rules>;
    case twist_kernel::avx512: return twist_steps_avx512<Rules>;
    }
    return twist_steps_reference<Rules>;
}

// Frames copied aside and then twisted at a time: 64 KiB of 16-bit values (128 KiB of wider
// ones), well inside the cache, and a multiple of every kernel's superblock so that its vectors
// stay whole.
constexpr uint64_t keep_block_frames = 1u << 14;

// Steps step_begin .. step_end - 1, the values of each block first copied to `old_values` (the
// range's frame i at old_values + 2 i).
template <typename Rules>
uint64_t steps_keeping(steps_fn<Rules> steps, const twist_job_of<Rules> &job, uint64_t step_begin,
                       uint64_t step_end, typename Rules::value *old_values)
{
    if (!old_values)
        return steps(job, step_begin, step_end);
    uint64_t clips = 0;
    for (uint64_t i = step_begin; i < step_end;) {
        const uint64_t end = std::min(step_end, i + keep_block_frames);
        std::memcpy(old_values + 2 * i, job.frame(i), (end - i) * 2 * sizeof(typename Rules::value));
        clips += steps(job, i, end);
        i = end;
    }
    return clips;
}

// A whole job with a chosen kernel on `threads` threads, as twist_frames_by describes.
template <typename Rules>
uint64_t run_job(const twist_job_of<Rules> &job, twist_kernel kernel, unsigned threads,
                 typename Rules::value *old_values)
{
    if (!twist_kernel_available(kernel))
        kernel = twist_kernel::reference;
    const steps_fn<Rules> steps = steps_of<Rules>(kernel);

    if (threads == 0)
        threads = job_parts(job.twistlen, twist_frame_cost, job_pace::cores);
    if (threads > job.twistlen)
        threads = job.twistlen;
    if (threads <= 1)
        return steps_keeping(steps, job, 0, job.twistlen, old_values);

    // Contiguous slices, their borders on multiples of 64 frames so that vectors stay whole. A
    // slice whose thread cannot be started is done here.
    std::vector<uint64_t> clips(threads, 0);
    std::vector<second_thread> workers(threads);
    auto border = [&](unsigned t) -> uint64_t {
        if (t == threads)
            return job.twistlen;
        return (uint64_t{job.twistlen} * t / threads) & ~uint64_t{63};
    };
    for (unsigned t = 1; t < threads; ++t)
        workers[t].run([&, t] { clips[t] = steps_keeping(steps, job, border(t), border(t + 1), old_values); });
    clips[0] = steps_keeping(steps, job, 0, border(1), old_values);
    uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += clips[t];
    }
    return total;
}

}  // namespace

template <typename Rules>
uint64_t twist_steps_best(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end)
{
    return steps_of<Rules>(twist_best_kernel())(job, step_begin, step_end);
}

template <typename Rules>
uint64_t twist_frames_by(const Rules &rules, typename Rules::value *values, frame_range range,
                         const twist_options &opt, twist_kernel kernel, unsigned threads,
                         typename Rules::value *old_values)
{
    if (range.end <= range.first)
        return 0;
    const twist_job_of<Rules> job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(), opt, rules};
    return run_job(job, kernel, threads, old_values);
}

template uint64_t twist_steps_reference(const twist_job_of<rules_16> &, uint64_t, uint64_t);
template uint64_t twist_steps_reference(const twist_job_of<rules_int> &, uint64_t, uint64_t);
template uint64_t twist_steps_reference(const twist_job_of<rules_float> &, uint64_t, uint64_t);
template uint64_t twist_steps_best(const twist_job_of<rules_16> &, uint64_t, uint64_t);
template uint64_t twist_steps_best(const twist_job_of<rules_int> &, uint64_t, uint64_t);
template uint64_t twist_steps_best(const twist_job_of<rules_float> &, uint64_t, uint64_t);
template uint64_t twist_frames_by(const rules_16 &, uint16_t *, frame_range, const twist_options &, twist_kernel,
                                  unsigned, uint16_t *);
template uint64_t twist_frames_by(const rules_int &, int32_t *, frame_range, const twist_options &, twist_kernel,
                                  unsigned, int32_t *);
template uint64_t twist_frames_by(const rules_float &, float *, frame_range, const twist_options &, twist_kernel,
                                  unsigned, float *);

uint64_t twist_frames_with(uint16_t *values, frame_range range, const twist_options &opt,
                           twist_kernel kernel, unsigned threads, uint16_t *old_values)
{
    return twist_frames_by(rules_16{}, values, range, opt, kernel, threads, old_values);
}

uint64_t twist_frames_int_with(int32_t *values, frame_range range, const twist_options &opt,
                               int bits, twist_kernel kernel, unsigned threads, int32_t *old_values)
{
    return twist_frames_by(rules_int(bits), values, range, opt, kernel, threads, old_values);
}

uint64_t twist_frames_float_with(float *values, frame_range range, const twist_options &opt,
                                 twist_kernel kernel, unsigned threads, float *old_values)
{
    return twist_frames_by(rules_float{}, values, range, opt, kernel, threads, old_values);
}
