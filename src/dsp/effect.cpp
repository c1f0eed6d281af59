// The twist: range, the per-frame steps, and the choice of how to run them.
#include "effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "twist_kernels.h"
#include "frames.h"
#include "second_thread.h"

frame_range twist_range(uint32_t len_frames, int start_col, int stop_col)
{
    return view_selection(whole_view(len_frames), start_col, stop_col);
}

namespace {

constexpr double pi = 3.141592653589793;

inline float angle_of(float curve, double npi)
{
    return static_cast<float>(static_cast<double>(curve) * npi);
}

// The progress of a step, folded for "0-180-0".
inline float progress_of(uint32_t step, uint32_t steps, const twist_options &opt)
{
    // Progress, rounded from the double quotient (exact for any two 32-bit counts).
    float alfa = static_cast<float>(static_cast<double>(step) / static_cast<double>(steps));
    if (!opt.full_turn)  // 0-180-0: up to the full angle in the middle, back down to 0 at the end
        alfa = alfa < 0.5f ? alfa * 2.0f : 2.0f - alfa * 2.0f;
    return alfa;
}

}  // namespace

float twist_curve(uint32_t step, uint32_t steps, const twist_options &opt)
{
    float alfa = progress_of(step, steps, opt);
    if (!opt.linear) {
        // Quadratic ease-in/ease-out, one single-precision rounding per step.
        if (alfa < 0.5f) {
            alfa = alfa * 2.0f;
            alfa = alfa * alfa;
            alfa = alfa / 2.0f;
        } else {
            alfa = 1.0f - alfa;
            alfa = alfa * 2.0f;
            alfa = alfa * alfa;
            alfa = alfa / 2.0f;
            alfa = 1.0f - alfa;
        }
    }
    if (opt.right)
        alfa = -alfa;
    return alfa;
}

twist_course course_points(const twist_course &course, int n)
{
    if (course.count > 0)
        return course;
    twist_course straight;
    straight.count = 2;
    straight.points[0] = {0.0, 0.0};
    straight.points[1] = {1.0, 180.0 * n};
    return straight;
}

bool course_valid(const twist_course &course)
{
    if (course.count == 0)
        return true;
    if (course.count < 2 || course.count > course_points_max)
        return false;
    if (course.points[0].progress != 0.0 || course.points[course.count - 1].progress != 1.0)
        return false;
    for (int k = 0; k < course.count; ++k) {
        if (!std::isfinite(course.points[k].degrees) || !std::isfinite(course.points[k].progress))
            return false;
        if (k > 0 && !(course.points[k].progress > course.points[k - 1].progress))
            return false;
    }
    return true;
}

std::string course_text(const twist_course &course)
{
    std::string text;
    char number[64];
    for (int k = 0; k < course.count; ++k) {
        std::snprintf(number, sizeof number, "%s%.17g:%.17g", k ? "," : "", course.points[k].progress,
                      course.points[k].degrees);
        text += number;
    }
    return text;
}

bool parse_course(const std::string &text, twist_course &course)
{
    twist_course read;
    const char *at = text.c_str();
    while (*at) {
        if (read.count == course_points_max)
            return false;
        char *end = nullptr;
        course_point &point = read.points[read.count];
        point.progress = std::strtod(at, &end);
        if (end == at || *end != ':')
            return false;
        at = end + 1;
        point.degrees = std::strtod(at, &end);
        if (end == at || (*end != ',' && *end != '\0'))
            return false;
        ++read.count;
        at = *end == ',' ? end + 1 : end;
        if (*end == ',' && *at == '\0')
            return false;
    }
    if (!course_valid(read))
        return false;
    course = read;
    return true;
}

double twist_course_curve(uint32_t step, uint32_t steps, const twist_options &opt)
{
    const double p = static_cast<double>(progress_of(step, steps, opt));
    const double full = 180.0 * static_cast<double>(opt.n);
    const course_point straight[2] = {{0.0, 0.0}, {1.0, full}};
    const course_point *points = opt.course.count >= 2 ? opt.course.points : straight;
    const int count = opt.course.count >= 2 ? opt.course.count : 2;
    int k = 0;
    while (k + 2 < count && points[k + 1].progress <= p)
        ++k;
    const double qa = points[k].degrees / full;
    const double qb = points[k + 1].degrees / full;
    const double q = qa + (qb - qa) * ((p - points[k].progress) / (points[k + 1].progress - points[k].progress));
    return opt.right ? -q : q;
}

float twist_angle(uint32_t step, uint32_t steps, const twist_options &opt)
{
    const double npi = static_cast<double>(opt.n) * pi;
    if (opt.drawn)
        return static_cast<float>(twist_course_curve(step, steps, opt) * npi);
    return angle_of(twist_curve(step, steps, opt), npi);
}

uint64_t twist_steps_reference(const twist_job &job, uint64_t step_begin, uint64_t step_end)
{
    uint64_t clips = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        uint16_t *frame = job.frame(i);
        const float ls = static_cast<float>(static_cast<int>(frame[0]) - 32768);
        const float rs = static_cast<float>(static_cast<int>(frame[1]) - 32768);
        const float alfa = twist_angle(static_cast<uint32_t>(i), job.twistlen, job.opt);
        const double c = std::cos(static_cast<double>(alfa));
        const double s = std::sin(static_cast<double>(alfa));
        float ls2 = static_cast<float>((static_cast<double>(ls) * c - static_cast<double>(rs) * s) +
                                       32768.0);
        float rs2 = static_cast<float>((static_cast<double>(ls) * s + static_cast<double>(rs) * c) +
                                       32768.0);
        if (ls2 < 0.0f) {
            ls2 = 0.0f;
            ++clips;
        }
        if (rs2 < 0.0f) {
            rs2 = 0.0f;
            ++clips;
        }
        if (ls2 > 65535.0f) {
            ls2 = 65535.0f;
            ++clips;
        }
        if (rs2 > 65535.0f) {
            rs2 = 65535.0f;
            ++clips;
        }
        frame[1] = static_cast<uint16_t>(static_cast<int>(rs2));
        frame[0] = static_cast<uint16_t>(static_cast<int>(ls2));
    }
    return clips;
}

// The twist at a file's own precision exactly as effect.h defines it, one frame at a time.
uint64_t twist_steps_reference(const twist_int_job &job, uint64_t step_begin, uint64_t step_end)
{
    const double highest = std::ldexp(1.0, job.bits - 1) - 1.0;
    const double lowest = -std::ldexp(1.0, job.bits - 1);
    uint64_t clips = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        int32_t *frame = job.frame(i);
        const double l = static_cast<double>(frame[0]);
        const double r = static_cast<double>(frame[1]);
        const float alfa = twist_angle(static_cast<uint32_t>(i), job.twistlen, job.opt);
        const double c = std::cos(static_cast<double>(alfa));
        const double s = std::sin(static_cast<double>(alfa));
        double new_values[2] = {std::nearbyint(l * c - r * s), std::nearbyint(l * s + r * c)};
        for (double &v : new_values) {
            if (v < lowest) {
                v = lowest;
                ++clips;
            } else if (v > highest) {
                v = highest;
                ++clips;
            }
        }
        frame[0] = static_cast<int32_t>(new_values[0]);
        frame[1] = static_cast<int32_t>(new_values[1]);
    }
    return clips;
}

uint64_t twist_steps_reference(const twist_float_job &job, uint64_t step_begin, uint64_t step_end)
{
    for (uint64_t i = step_begin; i < step_end; ++i) {
        float *frame = job.frame(i);
        const double l = static_cast<double>(frame[0]);
        const double r = static_cast<double>(frame[1]);
        const float alfa = twist_angle(static_cast<uint32_t>(i), job.twistlen, job.opt);
        const double c = std::cos(static_cast<double>(alfa));
        const double s = std::sin(static_cast<double>(alfa));
        frame[0] = static_cast<float>(l * c - r * s);
        frame[1] = static_cast<float>(l * s + r * c);
    }
    return 0;
}

uint64_t twist_frames_reference(uint16_t *values, frame_range range, const twist_options &opt)
{
    if (range.end <= range.first)
        return 0;
    const twist_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(), opt};
    return twist_steps_reference(job, 0, job.twistlen);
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

template <typename Job>
using steps_fn = uint64_t (*)(const Job &, uint64_t, uint64_t);

template <typename Job>
steps_fn<Job> steps_of(twist_kernel kernel)
{
    switch (kernel) {
    case twist_kernel::reference: return twist_steps_reference;
    case twist_kernel::sse2: return twist_steps_sse2;
    case twist_kernel::avx2: return twist_steps_avx2;
    case twist_kernel::avx512: return twist_steps_avx512;
    }
    return twist_steps_reference;
}

// Below this many frames a second thread costs more than it saves.
constexpr uint32_t frames_per_thread_min = 1u << 17;

// Frames copied aside and then twisted at a time: 64 KiB of 16-bit values (128 KiB of wider
// ones), well inside the cache, and a multiple of every kernel's superblock so that its vectors
// stay whole.
constexpr uint64_t keep_block_frames = 1u << 14;

// Steps step_begin .. step_end - 1, the values of each block first copied to `old_values` (the
// range's frame i at old_values + 2 i).
template <typename Job, typename Value>
uint64_t steps_keeping(steps_fn<Job> steps, const Job &job, uint64_t step_begin, uint64_t step_end,
                       Value *old_values)
{
    if (!old_values)
        return steps(job, step_begin, step_end);
    uint64_t clips = 0;
    for (uint64_t i = step_begin; i < step_end;) {
        const uint64_t end = std::min(step_end, i + keep_block_frames);
        std::memcpy(old_values + 2 * i, job.frame(i), (end - i) * 2 * sizeof(Value));
        clips += steps(job, i, end);
        i = end;
    }
    return clips;
}

// A whole job with a chosen kernel on `threads` threads, as twist_frames_with describes.
template <typename Job, typename Value>
uint64_t run_job(const Job &job, twist_kernel kernel, unsigned threads, Value *old_values)
{
    if (!twist_kernel_available(kernel))
        kernel = twist_kernel::reference;
    const steps_fn<Job> steps = steps_of<Job>(kernel);

    if (threads == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        const uint64_t worth = job.twistlen / frames_per_thread_min;
        threads = static_cast<unsigned>(worth < cores ? worth : cores);
    }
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

uint64_t twist_frames_with(uint16_t *values, frame_range range, const twist_options &opt,
                           twist_kernel kernel, unsigned threads, uint16_t *old_values)
{
    if (range.end <= range.first)
        return 0;
    const twist_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(), opt};
    return run_job(job, kernel, threads, old_values);
}

uint64_t twist_frames(uint16_t *values, frame_range range, const twist_options &opt)
{
    return twist_frames_with(values, range, opt, twist_best_kernel(), 0);
}

uint64_t twist_frames_keeping(uint16_t *values, frame_range range, const twist_options &opt,
                              uint16_t *old_values)
{
    return twist_frames_with(values, range, opt, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_int_with(int32_t *values, frame_range range, const twist_options &opt,
                               int bits, twist_kernel kernel, unsigned threads, int32_t *old_values)
{
    if (range.end <= range.first)
        return 0;
    const twist_int_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(), opt,
                            bits};
    return run_job(job, kernel, threads, old_values);
}

uint64_t twist_frames_int(int32_t *values, frame_range range, const twist_options &opt, int bits,
                          int32_t *old_values)
{
    return twist_frames_int_with(values, range, opt, bits, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_int_reference(int32_t *values, frame_range range, const twist_options &opt,
                                    int bits)
{
    if (range.end <= range.first)
        return 0;
    const twist_int_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(), opt,
                            bits};
    return twist_steps_reference(job, 0, job.twistlen);
}

uint64_t twist_frames_float_with(float *values, frame_range range, const twist_options &opt,
                                 twist_kernel kernel, unsigned threads, float *old_values)
{
    if (range.end <= range.first)
        return 0;
    const twist_float_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(),
                              opt};
    return run_job(job, kernel, threads, old_values);
}

uint64_t twist_frames_float(float *values, frame_range range, const twist_options &opt,
                            float *old_values)
{
    return twist_frames_float_with(values, range, opt, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_float_reference(float *values, frame_range range, const twist_options &opt)
{
    if (range.end <= range.first)
        return 0;
    const twist_float_job job{values + 2 * static_cast<uint64_t>(range.first), 0, range.frames(),
                              opt};
    return twist_steps_reference(job, 0, job.twistlen);
}
