// SPDX-License-Identifier: GPL-3.0-or-later
// Times the thinning of a kept take (thin_course at a degree) against the straightforward search
// (tests/course_thinning_reference.h) on takes of 3 s, 1 min, 10 min and 1 h at 200 blocks a
// second: a steady sweep of the pointer down the strip in steps of a row, as the manual tells of;
// a pointer that rests on a row for a while and moves to another; and a pointer that never rests,
// a sum of slow sines read in rows. Each line gives both times, their ratio, and the points and
// error kept; where both ran it checks that they keep the same course. The straightforward
// search is roughly quadratic: it runs on takes up to `limit` blocks only (120000, 10 min, by
// default). Usage: thinning_bench [limit]. Run it under taskset -c N for one core.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "course_thinning.h"
#include "bench_common.h"
#include "../tests/course_thinning_reference.h"

namespace {

using bench::seconds;

constexpr double blocks_per_second = 200;

// Deterministic random numbers in [-1, 1) (xorshift64*).
struct random_source {
    uint64_t state;
    double unit()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1Du) >> 11) * 0x1p-52 - 1.0;
    }
};

// An angle as the strip's rows give it: a multiple of 3.6 degrees, in whole degrees.
double in_rows(double degrees)
{
    return std::round(3.6 * std::round(std::clamp(degrees, -180.0, 180.0) / 3.6));
}

// `blocks` points at even steps of progress, the angle of each block `angle(block)`.
std::vector<course_point> take(std::size_t blocks, const std::function<double(std::size_t)> &angle)
{
    std::vector<course_point> points(blocks);
    for (std::size_t k = 0; k < blocks; ++k)
        points[k] = {k + 1 == blocks ? 1.0 : static_cast<double>(k) / static_cast<double>(blocks - 1), angle(k)};
    return points;
}

std::vector<course_point> sweep(std::size_t blocks)
{
    return take(blocks, [blocks](std::size_t k) { return std::round(180.0 - 3.6 * std::floor(100.0 * static_cast<double>(k) / static_cast<double>(blocks))); });
}

// Rests of 0.2 to 3 s, each on a row some way from the last.
std::vector<course_point> resting(std::size_t blocks)
{
    random_source rnd{9};
    double row = 0;
    std::size_t until = 0;
    return take(blocks, [&](std::size_t k) {
        if (k >= until) {
            row = in_rows(row + 60 * rnd.unit());
            until = k + static_cast<std::size_t>(blocks_per_second * (1.6 + 1.4 * rnd.unit()));
        }
        return row;
    });
}

// Four sines of 0.05 to 0.65 Hz.
std::vector<course_point> restless(std::size_t blocks)
{
    random_source rnd{7};
    double hz[4], phase[4], size[4];
    for (int s = 0; s < 4; ++s) {
        hz[s] = 0.05 + 0.6 * std::fabs(rnd.unit());
        phase[s] = 3.14 * rnd.unit();
        size[s] = 40 + 30 * rnd.unit();
    }
    return take(blocks, [&](std::size_t k) {
        double degrees = 0;
        for (int s = 0; s < 4; ++s)
            degrees += size[s] * std::sin(2 * 3.141592653589793 * hz[s] * static_cast<double>(k) / blocks_per_second + phase[s]);
        return in_rows(degrees);
    });
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t limit = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 120000;
    const struct {
        const char *name;
        std::vector<course_point> (*make)(std::size_t);
    } shapes[] = {{"sweep", sweep}, {"resting", resting}, {"restless", restless}};
    const struct {
        const char *name;
        std::size_t blocks;
    } lengths[] = {{"3 s", 600}, {"1 min", 12000}, {"10 min", 120000}, {"1 h", 720000}};
    bool same = true;
    for (const auto &shape : shapes)
        for (const auto &length : lengths) {
            const std::vector<course_point> points = shape.make(length.blocks);
            thinned_course fast, plain;
            const double fast_s = seconds([&] { fast = thin_course(points.data(), points.size(), 1.0); });
            std::printf("%-8s %-6s %7zu blocks: %9.4f s, %2d points within %.3f degrees", shape.name, length.name,
                        points.size(), fast_s, fast.course.count, fast.largest_error_degrees);
            if (points.size() <= limit) {
                const double plain_s = seconds(
                    [&] { plain = reference_thinning::thin_course(points.data(), points.size(), 1.0); });
                const bool same_course = fast.course == plain.course;
                same = same && same_course;
                std::printf("; straightforward %9.4f s, ratio %7.1f, %s course", plain_s, plain_s / fast_s,
                            same_course ? "same" : "DIFFERENT");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    return same ? 0 : 1;
}
