// SPDX-License-Identifier: GPL-3.0-or-later
// The drawn course: its angles against the interpolation effect.h defines, the untouched course
// against "linear" bit for bit at every precision and with every option, and the program's fast
// ways of twisting held to the straightforward one for a course that is not straight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "course_edit.h"
#include "effect.h"
#include "sound_data.h"
#include "twist_cases.h"
#include "twist_kernels.h"
#include "twist_plan.h"

namespace {

using twist_cases::options;

constexpr double pi = 3.141592653589793;
constexpr int rate = 44100;

twist_options drawn(twist_options opt, std::initializer_list<course_point> points)
{
    opt.transition = twist_transition::drawn;
    for (const course_point &p : points)
        opt.course.points[opt.course.count++] = p;
    return opt;
}

// Loud values of every kind for `form`, two per frame, some of which clip when turned.
std::vector<uint8_t> loud_values(value_form form, uint32_t frames, uint64_t seed)
{
    std::vector<uint8_t> bytes(frames * form.frame_bytes());
    twist_cases::random_source rnd{seed * 0x9E3779B97F4A7C15u + 7};
    for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
        const double v = rnd.unit();
        switch (form.prec) {
        case precision::int16:
            reinterpret_cast<uint16_t *>(bytes.data())[k] = static_cast<uint16_t>(std::floor(v * 32767.0) + 32768);
            break;
        case precision::int32:
            reinterpret_cast<int32_t *>(bytes.data())[k] =
                static_cast<int32_t>(std::floor(v * (std::ldexp(1.0, form.bits - 1) - 1.0)));
            break;
        case precision::float32: reinterpret_cast<float *>(bytes.data())[k] = static_cast<float>(1.3 * v); break;
        }
    }
    return bytes;
}

uint64_t reference_twist(value_form form, std::vector<uint8_t> &bytes, frame_range range, const twist_options &opt)
{
    return twist_cases::reference_twist(form, bytes.data(), range, opt);
}

// The twist as the program does it: planned (fades, fitting gain) and carried out on every core.
uint64_t program_twist(value_form form, std::vector<uint8_t> &bytes, frame_range range, const twist_options &opt)
{
    const twist_plan plan = plan_twist(form, bytes.data(), range, opt, rate);
    return twist_planned(form, bytes.data(), range, plan, nullptr);
}

using twist_cases::form_case;
const auto &forms = twist_cases::all_forms;

}  // namespace

// The angle of a step against the definition's interpolation, worked out by hand.
TEST(DrawnCourse, AnglesAreTheInterpolationBetweenThePointsAround)
{
    const twist_options left2 = options(true, false, true, 2);
    const twist_options shaped = drawn(left2, {{0, 0}, {0.25, 90}, {0.5, -45}, {1, 360}});
    const struct {
        const char *what;
        twist_options opt;
        uint32_t step, steps;
        double q;  // the angle as a fraction of n*pi, before the direction's sign
    } cases[] = {
        {"on a point", shaped, 2, 8, 90.0 / 360.0},
        {"between two points", shaped, 3, 8, 0.25 + (-45.0 / 360.0 - 0.25) * ((0.375 - 0.25) / 0.25)},
        {"the last segment", shaped, 7, 8, -0.125 + (1.0 + 0.125) * ((0.875 - 0.5) / 0.5)},
        {"the first step", shaped, 0, 8, 0.0},
        {"a flat course", drawn(left2, {{0, 30}, {1, 30}}), 5, 8, 30.0 / 360.0},
        {"0-180-0 folds the progress first", drawn(options(false, false, true, 1), {{0, 0}, {0.5, 45}, {1, -180}}),
         3, 4, 0.25 + (-1.0 - 0.25) * ((0.5 - 0.5) / 0.5)},
        {"0-180-0 reaches the last point in the middle", drawn(options(false, false, true, 1), {{0, 0}, {0.5, 45}, {1, -180}}),
         2, 4, -1.0},
        {"right turns the other way", drawn(options(true, true, true, 1), {{0, 0}, {0.5, 90}, {1, 0}}), 1, 2, -0.5},
    };
    for (const auto &c : cases) {
        const double npi = static_cast<double>(c.opt.n) * pi;
        EXPECT_EQ(twist_course_curve(c.step, c.steps, c.opt), c.q) << c.what;
        EXPECT_EQ(twist_angle(c.step, c.steps, c.opt), static_cast<float>(c.q * npi)) << c.what;
    }
}

// A flat course at 0 leaves every frame as it was; one through 90 degrees at a frame turns that
// frame by a quarter: the left channel's sound moves into the right.
TEST(DrawnCourse, FlatCourseLeavesTheRangeAndNinetyDegreesIsAQuarterTurn)
{
    for (const form_case &fc : forms) {
        SCOPED_TRACE(fc.name);
        const frame_range range{0, 16};
        std::vector<uint8_t> values = loud_values(fc.form, 16, 3);
        std::vector<uint8_t> flat = values;
        EXPECT_EQ(reference_twist(fc.form, flat, range, drawn(options(true, false, true, 4), {{0, 0}, {1, 0}})), 0u);
        EXPECT_EQ(flat, values);
        flat = values;
        EXPECT_EQ(program_twist(fc.form, flat, range, drawn(options(false, true, true, 8), {{0, 0}, {0.3, -0.0}, {1, 0}})), 0u);
        EXPECT_EQ(flat, values);
    }
    // Frame 8 of 16 lies at progress 0.5, where the course passes 90 degrees.
    std::vector<uint16_t> values(32, 32768);
    values[16] = 32768 + 1000;
    twist_frames(values.data(), {0, 16}, drawn(options(true, false, true, 1), {{0, 0}, {0.5, 90}, {1, 0}}));
    EXPECT_EQ(values[16], 32768) << "left";
    EXPECT_EQ(values[17], 32768 + 1000) << "right";
}

// The untouched course, with no points or with its two, twists as "linear" does, bit for bit,
// with the same clip count: every rotation, direction and number of rotations, at every
// precision, by the straightforward functions and by the program's own way with fades and
// the fitting gain.
TEST(DrawnCourse, UntouchedCourseIsLinearBitForBit)
{
    constexpr uint32_t frames = 3001;
    const frame_range range{1, 2999};
    for (const form_case &fc : forms) {
        SCOPED_TRACE(fc.name);
        const std::vector<uint8_t> source = loud_values(fc.form, frames, 11);
        for (const twist_options &linear : twist_cases::all_options()) {
            if (!twist_cases::is_linear(linear))
                continue;
            SCOPED_TRACE(twist_cases::describe(linear));
            twist_options untouched = linear;
            untouched.transition = twist_transition::drawn;
            const twist_options two_points = drawn(linear, {{0, 0}, {1, 180.0 * linear.n}});
            std::vector<uint8_t> expected = source;
            const uint64_t expected_clips = reference_twist(fc.form, expected, range, linear);
            for (const twist_options &course : {untouched, two_points}) {
                std::vector<uint8_t> got = source;
                EXPECT_EQ(reference_twist(fc.form, got, range, course), expected_clips);
                EXPECT_TRUE(got == expected) << "reference, points: " << course.course.count;
                got = source;
                EXPECT_EQ(program_twist(fc.form, got, range, course), expected_clips);
                EXPECT_TRUE(got == expected) << "program, points: " << course.course.count;
            }
            for (const int fade_ms : {5, 20}) {
                twist_options lin = linear, dr = two_points;
                lin.fade_ms = dr.fade_ms = fade_ms;
                lin.fit = dr.fit = fade_ms == 20;
                std::vector<uint8_t> a = source, b = source;
                EXPECT_EQ(program_twist(fc.form, a, range, lin), program_twist(fc.form, b, range, dr));
                EXPECT_TRUE(a == b) << "fade " << fade_ms;
            }
        }
    }
}

// A shaped course through every kernel, part by part and in place, gives the straightforward
// values: a drawn course never takes the vector kernels' angle.
TEST(DrawnCourse, EveryWayGivesTheStraightforwardValues)
{
    constexpr uint32_t frames = 70001;
    const frame_range range{3, 70000};
    const twist_options course =
        drawn(options(true, true, true, 3), {{0, 0}, {0.1, 500}, {0.10001, -300}, {0.7, 33.3}, {1, 540}});
    for (const form_case &fc : forms) {
        SCOPED_TRACE(fc.name);
        const std::vector<uint8_t> source = loud_values(fc.form, frames, 5);
        std::vector<uint8_t> expected = source;
        const uint64_t expected_clips = reference_twist(fc.form, expected, range, course);
        for (twist_kernel kernel : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
            if (!twist_kernel_available(kernel))
                continue;
            std::vector<uint8_t> got = source;
            void *p = got.data();
            uint64_t clips = 0;
            switch (fc.form.prec) {
            case precision::int16: clips = twist_frames_with(static_cast<uint16_t *>(p), range, course, kernel, 4); break;
            case precision::int32:
                clips = twist_frames_int_with(static_cast<int32_t *>(p), range, course, fc.form.bits, kernel, 4);
                break;
            case precision::float32: clips = twist_frames_float_with(static_cast<float *>(p), range, course, kernel, 4); break;
            }
            EXPECT_EQ(clips, expected_clips) << twist_kernel_name(kernel);
            EXPECT_TRUE(got == expected) << twist_kernel_name(kernel);
        }
        // Part by part into a buffer of its own, as the preview does.
        const twist_plan plan = plan_twist(fc.form, source.data(), range, course, rate);
        std::vector<uint8_t> parts(range.frames() * fc.form.frame_bytes());
        uint64_t clips = 0;
        for (uint64_t at = 0; at < range.frames(); at += 512) {
            const uint64_t end = std::min<uint64_t>(range.frames(), at + 512);
            clips += twist_part(fc.form, plan, source.data() + (range.first + at) * fc.form.frame_bytes(), at, end,
                                parts.data() + at * fc.form.frame_bytes());
        }
        EXPECT_EQ(clips, expected_clips);
        EXPECT_EQ(std::memcmp(parts.data(), expected.data() + range.first * fc.form.frame_bytes(), parts.size()), 0);
    }
}

// The text of a course gives it back exactly; text that is no course is refused.
TEST(DrawnCourse, TextGivesThePointsBack)
{
    const twist_options course = drawn(options(true, true, true, 1), {{0, -0.0}, {0.1, 1e-300}, {2.0 / 3.0, -1234.5678901234567}, {1, 7}});
    twist_course read;
    ASSERT_TRUE(parse_course(course_text(course.course), read)) << course_text(course.course);
    EXPECT_EQ(read, course.course);
    EXPECT_TRUE(std::signbit(read.points[0].degrees));
    twist_course untouched;
    EXPECT_TRUE(parse_course("0:0,0.25:90,0.5:-45,1:360", untouched));
    EXPECT_EQ(untouched.count, 4);
    for (const char *bad : {"0:0,1", "0:0;1:1", "0:0,0:1,1:1", "1:0,0:0", ":0,1:0", "0:0,1:1 "}) {
        twist_course kept = untouched;
        EXPECT_FALSE(parse_course(bad, kept)) << bad;
        EXPECT_EQ(kept, untouched) << bad;
    }
}

// The course as the strip shapes it: a point where the pointer is, between the two around it;
// the ends move only up and down, the others stay between their neighbours; the ends stay.
TEST(CourseEdit, PointsAddedMovedAndRemovedWhereThePointerIs)
{
    const course_lane lane{100.0, 500.0, 100, 2};
    EXPECT_EQ(lane.y_of(360.0), 0.0) << "the top row is +180 n";
    EXPECT_EQ(lane.y_of(-360.0), 99.0) << "the bottom row is -180 n";
    EXPECT_EQ(lane.progress_at(300.0), 0.5);
    EXPECT_EQ(lane.progress_at(50.0), 0.0);
    EXPECT_EQ(lane.progress_at(900.0), 1.0);
    EXPECT_EQ(lane.degrees_at(49.5), 0.0);
    EXPECT_EQ(lane.degrees_at(-20.0), 360.0);
    EXPECT_EQ(lane.degrees_at(24.0), std::round((49.5 - 24.0) / 49.5 * 360.0));

    twist_course course;  // untouched: the straight line from (0, 0) to (1, 360)
    EXPECT_TRUE(course_line_near(course, lane, 300, 25, 4)) << "the line's middle, at 180 degrees";
    EXPECT_FALSE(course_line_near(course, lane, 300, 40, 4));
    EXPECT_FALSE(course_line_near(course, lane, 90, 50, 4)) << "beside the selection";
    EXPECT_EQ(course_point_near(course, lane, 498, 2, 4), 1) << "the end point";
    EXPECT_EQ(course_point_near(course, lane, 300, 25, 4), -1);

    EXPECT_EQ(course_add(course, 2, 0.5, -90.0), 1);
    ASSERT_EQ(course.count, 3);
    EXPECT_EQ(course.points[2], (course_point{1.0, 360.0})) << "the untouched course's end, for 2 rotations";
    EXPECT_EQ(course_add(course, 2, 0.25, 10.0), 1) << "between the first and the new point";
    EXPECT_EQ(course_add(course, 2, 0.25, 20.0), -1) << "a point lies at that progress";
    EXPECT_EQ(course_add(course, 2, 1.0, 20.0), -1) << "nor at an end";
    EXPECT_TRUE(course_valid(course));

    course_move(course, 0, 0.3, 45.0);
    EXPECT_EQ(course.points[0], (course_point{0.0, 45.0})) << "an end moves up and down only";
    course_move(course, 1, 0.9, 5.0);
    EXPECT_GT(course.points[1].progress, 0.0);
    EXPECT_LT(course.points[1].progress, 0.5) << "kept below its right neighbour";
    EXPECT_EQ(course.points[1].degrees, 5.0);
    course_move(course, 2, 0.75, -100.0);
    EXPECT_EQ(course.points[2], (course_point{0.75, -100.0}));
    EXPECT_TRUE(course_valid(course));

    EXPECT_FALSE(course_remove(course, 0));
    EXPECT_FALSE(course_remove(course, course.count - 1));
    EXPECT_TRUE(course_remove(course, 1));
    ASSERT_EQ(course.count, 3);
    EXPECT_EQ(course.points[1], (course_point{0.75, -100.0}));
    EXPECT_TRUE(course_valid(course));

    // A full course takes no more points.
    twist_course full;
    for (int k = 0; k + 2 < course_points_max + 5; ++k)
        course_add(full, 1, (k + 1) / 64.0, 0.0);
    EXPECT_EQ(full.count, course_points_max);
    EXPECT_TRUE(course_valid(full));
}
