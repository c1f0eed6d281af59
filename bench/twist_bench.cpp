// SPDX-License-Identifier: GPL-3.0-or-later
// Times the twist against the straightforward twist (one thread, glibc cos and sin for every
// frame) on ten minutes of stereo at 44.1 kHz, at each precision a file can be held in: Allegro's
// unsigned 16 bits, 24- and 32-bit integers in int32_t, and floats; checks that both leave the
// same values (bit for bit) and clip counts.
// Usage: twist_bench [runs [sse2|avx2|avx512]]: by default 5 runs of each precision's twist as the
// program calls it (twist_frames, twist_frames_int, twist_frames_float); naming a vector kernel
// pins them to it. Each precision prints a line per run and its medians; the last line printed
// is "median ratio" followed by the median of the runs' time ratios of each precision, 16-bit
// first: "median ratio 17.6 (16-bit), 15.0 (24-bit), 14.1 (32-bit), 16.2 (float)".
// twist_bench options [runs]: times the twist as the program does it (twist_values: planned,
// then carried out) with keep under full scale, with a drawn course, with fade edges and with
// both of those last, against the linear twist of the same values, at 16 and 24 bits (random
// values) and on a loud 16-bit tone; each line gives the median time and its ratio to linear's. Run it under taskset -c N for one core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect.h"
#include "job_parts.h"
#include "twist_kernels.h"
#include "twist_plan.h"
#include "bench_common.h"

namespace {

using bench::make_values;
using bench::median;
using bench::seconds;

constexpr uint32_t bench_frames = 26'460'000;  // 600 s at 44100 frames per second

// Deterministic random bits (xorshift64*), as make_values draws them.
struct random_bits {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Du;
    }
};

// Uniform values over the whole scale of `bits`-bit integers, two per frame.
std::vector<int32_t> make_ints(uint32_t frames, int bits)
{
    std::vector<int32_t> values(2 * static_cast<size_t>(frames));
    random_bits rng;
    for (int32_t &v : values)
        v = static_cast<int32_t>(static_cast<int64_t>(rng.next() >> (64 - bits)) -
                                 (int64_t{1} << (bits - 1)));
    return values;
}

// Uniform values within full scale, -1 .. 1.
std::vector<float> make_floats(uint32_t frames)
{
    std::vector<float> values(2 * static_cast<size_t>(frames));
    random_bits rng;
    for (float &v : values)
        v = static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1p-52 - 1.0);
    return values;
}

template <typename Value>
using twist_fn = std::function<uint64_t(Value *values)>;

// Runs the fast and the straightforward twist `runs` times on copies of `source`, prints each run
// and the medians, and returns the median time ratio; -1 when the two differ.
template <typename Value>
double measure(const char *name, const std::vector<Value> &source, uint32_t frames, int runs,
               const twist_fn<Value> &fast, const twist_fn<Value> &plain)
{
    std::vector<double> fast_s, plain_s, ratios;
    std::vector<Value> fast_values, plain_values;
    for (int run = 0; run < runs; ++run) {
        uint64_t fast_clips = 0, plain_clips = 0;
        fast_values = source;
        const double tf = seconds([&] { fast_clips = fast(fast_values.data()); });
        plain_values = source;
        const double tp = seconds([&] { plain_clips = plain(plain_values.data()); });
        if (std::memcmp(fast_values.data(), plain_values.data(), source.size() * sizeof(Value)) !=
                0 ||
            fast_clips != plain_clips) {
            size_t diffs = 0;
            for (size_t k = 0; k < source.size(); ++k)
                diffs += std::memcmp(&fast_values[k], &plain_values[k], sizeof(Value)) != 0;
            std::printf("%s: MISMATCH in run %d: %zu values differ, clips %llu vs %llu\n", name,
                        run + 1, diffs, static_cast<unsigned long long>(fast_clips),
                        static_cast<unsigned long long>(plain_clips));
            return -1;
        }
        fast_s.push_back(tf);
        plain_s.push_back(tp);
        ratios.push_back(tp / tf);
        std::printf(
            "%s run %d: fast %.1f ms (%.2f ns/frame), straightforward %.1f ms (%.2f ns/frame), "
            "ratio %.1f, %llu clamped, identical\n",
            name, run + 1, tf * 1e3, tf * 1e9 / frames, tp * 1e3, tp * 1e9 / frames, tp / tf,
            static_cast<unsigned long long>(fast_clips));
    }
    std::printf("%s: median fast %.1f ms (%.2f ns/frame), median straightforward %.1f ms, "
                "median ratio %.1f\n",
                name, median(fast_s) * 1e3, median(fast_s) * 1e9 / frames, median(plain_s) * 1e3,
                median(ratios));
    std::fflush(stdout);
    return median(ratios);
}

// The options the program can twist with beyond the plain ones, by name.
struct option_case {
    const char *name;
    twist_options opt;
};

std::vector<option_case> option_cases()
{
    twist_options linear;
    linear.n = 3;
    twist_options fit = linear;
    fit.fit = true;
    twist_options course = linear;
    course.transition = twist_transition::drawn;
    parse_course("0:0,0.25:90,0.5:-45,1:360", course.course);
    twist_options fades = linear;
    fades.fade_ms = 50;
    twist_options all = course;
    all.fit = true;
    all.fade_ms = 50;
    return {{"linear", linear}, {"fit", fit}, {"course", course}, {"fade 50 ms", fades},
            {"course+fit+fade", all}};
}

// The median time of twist_values over copies of `source` with each case, and its ratio to
// linear's (the first case); and of its two parts, the plan (for keep under full scale the pass
// that finds the gain) and the twist as planned.
void measure_options(const char *name, value_form form, const void *source, size_t bytes, uint32_t frames, int runs)
{
    const frame_range range{0, frames};
    std::vector<uint8_t> values(bytes);
    double linear_s = 0;
    for (const option_case &oc : option_cases()) {
        std::vector<double> times, plan_times, planned_times;
        twist_plan plan;
        for (int run = 0; run < runs; ++run) {
            std::memcpy(values.data(), source, bytes);
            times.push_back(seconds([&] { twist_values(form, values.data(), range, oc.opt, 44100, nullptr); }));
            std::memcpy(values.data(), source, bytes);
            plan_times.push_back(seconds([&] { plan = plan_twist(form, values.data(), range, oc.opt, 44100); }));
            planned_times.push_back(seconds([&] { twist_planned(form, values.data(), range, plan, nullptr); }));
        }
        const double t = median(times);
        if (linear_s == 0)
            linear_s = t;
        std::printf("%s %-16s %7.1f ms (%.2f ns/frame; plan %.2f, twist %.2f), gain %.6f, ratio to linear %.2f\n",
                    name, oc.name, t * 1e3, t * 1e9 / frames, median(plan_times) * 1e9 / frames,
                    median(planned_times) * 1e9 / frames, static_cast<double>(plan.gain), t / linear_s);
        std::fflush(stdout);
    }
}

int options_main(int runs)
{
    std::printf("%u frames, kernel %s, %u CPUs\n", bench_frames, twist_kernel_name(twist_best_kernel()),
                process_cpus());
    const std::vector<uint16_t> values16 = make_values(bench_frames);
    measure_options("16-bit", form_int16, values16.data(), values16.size() * sizeof(uint16_t), bench_frames, runs);
    // A loud tone, alike in both channels: every stretch of it comes near the largest value, so
    // the pass that finds the gain passes over few.
    std::vector<uint16_t> tone(2 * size_t{bench_frames});
    for (size_t i = 0; i < bench_frames; ++i) {
        const double t = static_cast<double>(i) * 0.031;
        tone[2 * i] = static_cast<uint16_t>(32768 + std::lround(32000 * std::sin(t)));
        tone[2 * i + 1] = static_cast<uint16_t>(32768 + std::lround(31000 * std::sin(t + 0.05)));
    }
    measure_options("16-bit tone", form_int16, tone.data(), tone.size() * sizeof(uint16_t), bench_frames, runs);
    const std::vector<int32_t> values24 = make_ints(bench_frames, 24);
    measure_options("24-bit", form_int24, values24.data(), values24.size() * sizeof(int32_t), bench_frames, runs);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "options") == 0)
        return options_main(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    twist_kernel kernel = twist_best_kernel();
    const bool pinned = argc > 2;
    if (pinned) {
        bool known = false;
        for (twist_kernel k : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
            if (std::strcmp(argv[2], twist_kernel_name(k)) == 0) {
                kernel = k;
                known = true;
            }
        }
        if (!known || !twist_kernel_available(kernel)) {
            std::fprintf(stderr, "kernel %s is unknown or not supported here\n", argv[2]);
            return 2;
        }
    }
    const frame_range range = twist_range(bench_frames, 0, 700);
    twist_options opt;  // 0-360, right, linear
    opt.n = 3;

    std::printf("%u frames, kernel %s (%u frames per vector), %u CPUs, n=%d\n",
                range.frames(), twist_kernel_name(kernel), twist_kernel_lanes(kernel),
                process_cpus(), opt.n);

    std::vector<double> ratios;
    {
        const std::vector<uint16_t> source = make_values(bench_frames);
        ratios.push_back(measure<uint16_t>(
            "16-bit", source, range.frames(), runs,
            [&](uint16_t *v) {
                return pinned ? twist_frames_with(v, range, opt, kernel, 0)
                              : twist_frames(v, range, opt);
            },
            [&](uint16_t *v) { return twist_frames_reference(v, range, opt); }));
    }
    for (int bits : {24, 32}) {
        const std::vector<int32_t> source = make_ints(bench_frames, bits);
        const std::string name = std::to_string(bits) + "-bit";
        ratios.push_back(measure<int32_t>(
            name.c_str(), source, range.frames(), runs,
            [&](int32_t *v) {
                return pinned ? twist_frames_int_with(v, range, opt, bits, kernel, 0)
                              : twist_frames_int(v, range, opt, bits);
            },
            [&](int32_t *v) { return twist_frames_int_reference(v, range, opt, bits); }));
    }
    {
        const std::vector<float> source = make_floats(bench_frames);
        ratios.push_back(measure<float>(
            "float", source, range.frames(), runs,
            [&](float *v) {
                return pinned ? twist_frames_float_with(v, range, opt, kernel, 0)
                              : twist_frames_float(v, range, opt);
            },
            [&](float *v) { return twist_frames_float_reference(v, range, opt); }));
    }
    if (std::find(ratios.begin(), ratios.end(), -1.0) != ratios.end())
        return 1;
    std::printf("median ratio %.1f (16-bit), %.1f (24-bit), %.1f (32-bit), %.1f (float)\n",
                ratios[0], ratios[1], ratios[2], ratios[3]);
    return 0;
}
