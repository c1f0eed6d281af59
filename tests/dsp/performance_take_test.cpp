// SPDX-License-Identifier: GPL-3.0-or-later
// A performance's take: the angle of a reading on the course's lane; which pass the take keeps
// (the pass under way, or the last whole pass while less than half of the one under way is
// heard) and that pass as a drawn course, which the twist reads within a degree of every angle
// heard.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "performance_input.h"
#include "performance_take.h"
#include "twist_rules.h"

namespace {

constexpr uint32_t loop_frames = 132300;  // three seconds at 44.1 kHz
constexpr uint32_t block_frames = 221;    // about what the sound thread makes at a time

TEST(PerformanceInput, ReadingsAsTheLaneReadsThem)
{
    using kind = performance_reading::kind;
    struct {
        performance_reading reading;
        int n;
        double degrees;
    } cases[] = {
        {{kind::position, 0.0, {}}, 1, 0.0},      {{kind::position, 1.0, {}}, 1, 180.0},
        {{kind::position, -1.0, {}}, 3, -540.0},  {{kind::position, 2.5, {}}, 2, 360.0},
        {{kind::position, -7.0, {}}, 2, -360.0},  {{kind::position, 0.5, {}}, 1, 90.0},
        {{kind::position, 0.0025, {}}, 1, 0.0},   {{kind::position, 0.0028, {}}, 1, 1.0},
        {{kind::position, -0.0028, {}}, 1, -1.0}, {{kind::position, 1.0 / 360, {}}, 1, 1.0},
        {{kind::degrees, 123.25, {}}, 1, 123.25}, {{kind::degrees, 900.0, {}}, 4, 720.0},
        {{kind::degrees, -900.0, {}}, 1, -180.0}, {{kind::degrees, NAN, {}}, 1, 0.0},
        {{kind::none, 0.7, {}}, 1, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(performance_degrees(c.reading, c.n), c.degrees) << c.reading.value << " n " << c.n;
}

// A take of blocks from play frame `from` to `to`, each turned by `angle` of its pass and its
// progress.
performance_take take_of(uint64_t from, uint64_t to, const std::function<double(uint64_t, double)> &angle)
{
    performance_take take(loop_frames);
    for (uint64_t index = from; index < to; index += block_frames)
        take.add({index, angle(index / loop_frames, static_cast<double>(index % loop_frames) / loop_frames)});
    return take;
}

// Pass 0 rises from -180 to 180, pass 1 falls from 180 to -180, pass 2 stays at 45, in whole
// degrees, as the pointer gives them.
double three_passes(uint64_t pass, double progress)
{
    if (pass == 0)
        return std::round(360.0 * progress - 180.0);
    if (pass == 1)
        return std::round(180.0 - 360.0 * progress);
    return 45.0;
}

// The course's angle where the twist reads it, at each step of the loop where a block began.
void expect_heard_within_a_degree(const twist_course &course, const std::function<double(double)> &heard)
{
    twist_options opt;
    opt.transition = twist_transition::drawn;
    opt.right = false;
    opt.course = course;
    for (uint32_t step = 0; step < loop_frames; step += 7 * block_frames) {
        const uint32_t block_step = step - step % block_frames;
        const double degrees = twist_course_curve(block_step, loop_frames, opt) * 180.0;
        EXPECT_NEAR(degrees, heard(static_cast<double>(block_step) / loop_frames), 1.0 + 1e-6) << step;
    }
}

TEST(PerformanceTake, WhichPassIsKeptAndItsCourse)
{
    const performance_take take = take_of(0, 2 * loop_frames + loop_frames * 3 / 4, three_passes);
    struct {
        const char *name;
        uint64_t heard;
        bool whole_pass;
        int points;
        double first_degrees, last_degrees;
    } cases[] = {
        {"the pass under way, more than half heard", 2 * loop_frames + loop_frames * 7 / 10, false, 2, 45, 45},
        {"a third heard: the last whole pass", 2 * loop_frames + loop_frames / 3, true, 2, 180, -180},
        {"just begun: the last whole pass", 2 * loop_frames + 10, true, 2, 180, -180},
        {"the first pass half heard, held from there", loop_frames / 2, false, 3, -180, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const kept_take kept = take.keep(c.heard);
        ASSERT_TRUE(kept.any);
        EXPECT_EQ(kept.whole_pass, c.whole_pass);
        EXPECT_NEAR(kept.heard_part, static_cast<double>(c.heard % loop_frames) / loop_frames, 1e-12);
        EXPECT_TRUE(kept.course.within_bound);
        EXPECT_LE(kept.course.largest_error_degrees, 1.0);
        ASSERT_TRUE(course_valid(kept.course.course));
        EXPECT_EQ(kept.course.course.count, c.points);
        EXPECT_EQ(kept.course.course.points[0].degrees, c.first_degrees);
        EXPECT_NEAR(kept.course.course.points[kept.course.course.count - 1].degrees, c.last_degrees, 1.0);
    }
    const kept_take falling = take.keep(2 * loop_frames + loop_frames / 3);
    expect_heard_within_a_degree(falling.course.course, [](double p) { return three_passes(1, p); });
}

// A take begun within a pass holds no whole pass until the next is done: while less than half
// of the next is heard the pass under way is kept, its blocks heard so far, held at its last
// angle to the end.
TEST(PerformanceTake, NoWholePassYet)
{
    const performance_take take = take_of(loop_frames / 4, loop_frames + loop_frames / 2,
                                          [](uint64_t pass, double p) { return pass == 0 ? 10.0 : std::round(-90 * p); });
    const kept_take kept = take.keep(loop_frames + loop_frames / 5);
    ASSERT_TRUE(kept.any);
    EXPECT_FALSE(kept.whole_pass);
    const twist_course &course = kept.course.course;
    ASSERT_TRUE(course_valid(course));
    EXPECT_EQ(course.points[0].degrees, 0.0);
    EXPECT_NEAR(course.points[course.count - 1].degrees, -18.0, 1.0);
    expect_heard_within_a_degree(course, [](double p) { return std::round(-90 * std::min(p, 0.2)); });
    EXPECT_FALSE(performance_take(loop_frames).keep(1000).any) << "an empty take keeps nothing";
}

// The pass's blocks hold their angles to the ends of the course.
TEST(PerformanceTake, PassPointsHoldTheEnds)
{
    const std::vector<course_point> blocks = {{0.25, 30.0}, {0.5, 60.0}, {0.75, -10.0}};
    const std::vector<course_point> points = pass_points(blocks);
    const std::vector<course_point> expected = {{0.0, 30.0}, {0.25, 30.0}, {0.5, 60.0}, {0.75, -10.0}, {1.0, -10.0}};
    EXPECT_EQ(points, expected);
    const std::vector<course_point> from_zero = pass_points({{0.0, 5.0}, {0.5, 6.0}});
    const std::vector<course_point> expected_from_zero = {{0.0, 5.0}, {0.5, 6.0}, {1.0, 6.0}};
    EXPECT_EQ(from_zero, expected_from_zero);
    EXPECT_TRUE(pass_points({}).empty());
}

}  // namespace
