// SPDX-License-Identifier: GPL-3.0-or-later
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
    const double g = static_cast<double>(job.gain);
    uint64_t held = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        typename Rules::value *frame = job.frame(i);
        const double l = Rules::read(frame[0]);
        const double r = Rules::read(frame[1]);
        const step_turn turn(i, job.twistlen, job.opt);
        frame[0] = job.rules.write(g * turn.left(l, r), held);
        frame[1] = job.rules.write(g * turn.right(l, r), held);
    }
    return held;
}

template <typename Rules>
void twist_near_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end, double c,
                          double s, double spread, double &high, double &low)
{
    for (uint64_t i = step_begin; i < step_end; ++i) {
        const double l = Rules::read(job.frame(i)[0]);
        const double r = Rules::read(job.frame(i)[1]);
        const double t = (std::fabs(l) + std::fabs(r)) * spread;
        for (const double y : {l * c - r * s, l * s + r * c}) {
            high = y + t > high ? y + t : high;  // a NaN is passed over
            low = y - t < low ? y - t : low;
        }
    }
}

template <typename Rules>
uint64_t twist_bounds_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end,
                                twist_bounds &bounds)
{
    const double g = static_cast<double>(job.gain);
    uint64_t held = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        const typename Rules::value *frame = job.frame(i);
        const double l = Rules::read(frame[0]);
        const double r = Rules::read(frame[1]);
        const step_turn turn(i, job.twistlen, job.opt);
        for (const double x : {g * turn.left(l, r), g * turn.right(l, r)}) {
            if (!std::isfinite(x))
                continue;
            bounds.take(x);
            if (job.rules.passes(x))
                ++held;
        }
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

template <typename Rules>
using bounds_fn = twist_bounds (*)(const twist_job_of<Rules> &, uint64_t, uint64_t);

template <typename Rules>
twist_bounds bounds_reference(const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end)
{
    twist_bounds bounds;
    bounds.held = twist_bounds_reference(job, step_begin, step_end, bounds);
    return bounds;
}

template <typename Rules>
bounds_fn<Rules> bounds_of(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return bounds_reference<Rules>;
    case twist_kernel::sse2: return twist_bounds_sse2<Rules>;
    case twist_kernel::avx2: return twist_bounds_avx2<Rules>;
    case twist_kernel::avx512: return twist_bounds_avx512<Rules>;
    }
    return bounds_reference<Rules>;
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

namespace {

// Steps whose bounds are taken at a time: where they leave the largest or the most negative value
// in doubt, the stretch is gone over again the straightforward way (some 100 us).
constexpr uint64_t reach_stretch_steps = 4096;

template <typename Rules>
using near_fn = void (*)(const twist_job_of<Rules> &, uint64_t, uint64_t, double, double, double, double &, double &);

template <typename Rules>
near_fn<Rules> near_of(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return twist_near_reference<Rules>;
    case twist_kernel::sse2: return twist_near_sse2<Rules>;
    case twist_kernel::avx2: return twist_near_avx2<Rules>;
    case twist_kernel::avx512: return twist_near_avx512<Rules>;
    }
    return twist_near_reference<Rules>;
}

// The most the angle moves from one step to the next, before its roundings: n*pi over the
// range, twice that for "0-180-0" and for the smooth curve (whose slope reaches 2), and for a
// drawn course its steepest stretch's slope.
double angle_slope(const twist_options &opt, uint32_t steps)
{
    const double npi = static_cast<double>(opt.n) * 3.141592653589793;
    double per_progress = opt.transition == twist_transition::smooth ? 2 * npi : npi;
    if (opt.transition == twist_transition::drawn) {
        const twist_course points = course_points(opt.course, opt.n);
        const double full = 180.0 * static_cast<double>(opt.n);
        per_progress = 0;
        for (int k = 0; k + 1 < points.count; ++k) {
            const course_point &a = points.points[k], &b = points.points[k + 1];
            per_progress = std::max(per_progress, std::fabs(b.degrees - a.degrees) / full / (b.progress - a.progress) * npi);
        }
    }
    return (opt.full_turn ? 1 : 2) * per_progress / static_cast<double>(steps);
}

// A stretch of a job's steps: its first step, the size no new value of it passes, and its bounds
// once taken.
struct reach_stretch {
    uint64_t first;
    double size;
    twist_bounds bounds;
};

// The stretches of steps step_begin .. step_end - 1, farthest reaching first. Each one's angles
// lie within the slope times half its length of its middle step's, and within 1e-4 more, far more
// than the roundings of the progress, the curve and the angle (at most 3e-6) and glibc's errors.
template <typename Rules>
std::vector<reach_stretch> stretches_by_size(const twist_job_of<Rules> &job, twist_kernel kernel, uint64_t step_begin,
                                             uint64_t step_end)
{
    const near_fn<Rules> near = near_of<Rules>(kernel);
    const double slope = angle_slope(job.opt, job.twistlen);
    std::vector<reach_stretch> stretches;
    stretches.reserve((step_end - step_begin) / reach_stretch_steps + 1);
    const double g = static_cast<double>(job.gain) * (1 + 0x1p-40);
    for (uint64_t i = step_begin; i < step_end; i += reach_stretch_steps) {
        const uint64_t end = std::min(step_end, i + reach_stretch_steps);
        const uint64_t middle = i + (end - i) / 2;
        const step_turn turn(middle, job.twistlen, job.opt);
        const double spread = slope * static_cast<double>(end - i) / 2 + 1e-4;
        double high = 0, low = 0;
        near(job, i, end, turn.c, turn.s, spread, high, low);
        stretches.push_back(reach_stretch{i, std::max(high, -low) * g, {}});
    }
    std::sort(stretches.begin(), stretches.end(),
              [](const reach_stretch &a, const reach_stretch &b) { return a.size > b.size; });
    return stretches;
}

}  // namespace

template <typename Rules>
twist_bounds twist_reach_with(const twist_job_of<Rules> &job, twist_kernel kernel, uint64_t step_begin,
                              uint64_t step_end, bool count_held)
{
    if (!twist_kernel_available(kernel))
        kernel = twist_kernel::reference;
    std::vector<reach_stretch> stretches = stretches_by_size(job, kernel, step_begin, step_end);
    // The largest value is at least every stretch's highest_low; a stretch whose values are all
    // smaller in size than that (and than the most negative value's size), and pass no range
    // where they are counted, changes nothing.
    const bounds_fn<Rules> bounds = bounds_of<Rules>(kernel);
    twist_bounds reach;
    size_t taken = 0;
    for (; taken < stretches.size(); ++taken) {
        reach_stretch &s = stretches[taken];
        if (s.size <= reach.highest_low && -s.size >= reach.lowest_high &&
            (!count_held || (!job.rules.passes(s.size) && !job.rules.passes(-s.size))))
            break;
        s.bounds = bounds(job, s.first, std::min(step_end, s.first + reach_stretch_steps));
        reach.take(s.bounds.highest_low);
        reach.take(s.bounds.lowest_high);
        reach.held += count_held ? s.bounds.held : 0;
    }
    // A stretch whose highest_high is no more than the largest value known (or whose lowest_low is
    // no less than the most negative) cannot hold a larger one (a more negative one).
    for (size_t k = 0; k < taken; ++k) {
        const reach_stretch &s = stretches[k];
        if (s.bounds.highest_high <= reach.highest_low && s.bounds.lowest_low >= reach.lowest_high)
            continue;
        twist_bounds exact;
        twist_bounds_reference(job, s.first, std::min(step_end, s.first + reach_stretch_steps), exact);
        reach.take(exact.highest_low);
        reach.take(exact.lowest_high);
    }
    return reach;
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
template uint64_t twist_bounds_reference(const twist_job_of<rules_16> &, uint64_t, uint64_t, twist_bounds &);
template uint64_t twist_bounds_reference(const twist_job_of<rules_int> &, uint64_t, uint64_t, twist_bounds &);
template uint64_t twist_bounds_reference(const twist_job_of<rules_float> &, uint64_t, uint64_t, twist_bounds &);
template void twist_near_reference(const twist_job_of<rules_16> &, uint64_t, uint64_t, double, double, double,
                                   double &, double &);
template void twist_near_reference(const twist_job_of<rules_int> &, uint64_t, uint64_t, double, double, double,
                                   double &, double &);
template void twist_near_reference(const twist_job_of<rules_float> &, uint64_t, uint64_t, double, double, double,
                                   double &, double &);
template twist_bounds twist_reach_with(const twist_job_of<rules_16> &, twist_kernel, uint64_t, uint64_t, bool);
template twist_bounds twist_reach_with(const twist_job_of<rules_int> &, twist_kernel, uint64_t, uint64_t, bool);
template twist_bounds twist_reach_with(const twist_job_of<rules_float> &, twist_kernel, uint64_t, uint64_t, bool);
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
