// SPDX-License-Identifier: GPL-3.0-or-later
// The thinning of a recorded course: every recorded angle within a degree of the course kept,
// for a table of takes; the fewest points, against the simple shapes whose count is known and
// against every choice of points on small takes, of many kinds and bounds; at most
// course_points_max points, with the largest error said, where a degree would need more; and the
// very course that the straightforward search keeps, on takes short and long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "course_thinning.h"
#include "course_thinning_reference.h"
#include "twist_cases.h"

namespace {

constexpr double pi = 3.141592653589793;

// `count` points recorded at even steps of progress from 0 to 1, the angle at each `shape`'s.
std::vector<course_point> recorded(std::size_t count, const std::function<double(double)> &shape)
{
    std::vector<course_point> points(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double p = k + 1 == count ? 1.0 : static_cast<double>(k) / static_cast<double>(count - 1);
        points[k] = {p, shape(p)};
    }
    return points;
}

// The angle of `course` at progress p, read the plain way: the straight line between the two
// points around it.
double course_at(const twist_course &course, double p)
{
    for (int k = 0; k + 1 < course.count; ++k) {
        const course_point &a = course.points[k], &b = course.points[k + 1];
        if (p <= b.progress || k + 2 == course.count)
            return a.degrees + (b.degrees - a.degrees) * (p - a.progress) / (b.progress - a.progress);
    }
    return course.points[0].degrees;
}

double largest_error(const twist_course &course, const std::vector<course_point> &points)
{
    double most = 0;
    for (const course_point &r : points)
        most = std::max(most, std::fabs(course_at(course, r.progress) - r.degrees));
    return most;
}

// The course is valid, its ends the recording's, and every point one recorded.
void expect_recorded_points(const twist_course &course, const std::vector<course_point> &points)
{
    ASSERT_TRUE(course_valid(course));
    EXPECT_EQ(course.points[0], points.front());
    EXPECT_EQ(course.points[course.count - 1], points.back());
    for (int k = 0; k < course.count; ++k)
        EXPECT_NE(std::find(points.begin(), points.end(), course.points[k]), points.end()) << k;
}

struct take_case {
    const char *name;
    std::size_t count;
    std::function<double(double)> shape;
    int most_points;  // the course needs no more than this
};

TEST(CourseThinning, EveryRecordedAngleWithinADegree)
{
    twist_cases::random_source rnd{0xC0FFEE};
    std::vector<double> noise(600);
    for (double &v : noise)
        v = 0.45 * rnd.unit();
    const take_case cases[] = {
        {"ramp down over 360 degrees", 600, [](double p) { return 180.0 - 360.0 * p; }, 2},
        {"ramp in whole degrees", 600, [](double p) { return std::round(180.0 - 360.0 * p); }, 2},
        {"four steps", 400, [](double p) { return 90.0 * std::min(std::floor(4 * p), 3.0); }, 8},
        {"ramp with noise under half a degree", 600,
         [&noise](double p) { return 720.0 * p - 360.0 + noise[static_cast<std::size_t>(p * 599)]; }, 2},
        {"a sine in whole degrees", 800, [](double p) { return std::round(90.0 * std::sin(2 * pi * p)); }, 32},
        {"a slow sine", 300, [](double p) { return 540.0 * std::sin(pi * p); }, 32},
        {"flat", 50, [](double) { return -37.0; }, 2},
    };
    for (const take_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<course_point> points = recorded(c.count, c.shape);
        const thinned_course thinned = thin_course(points.data(), points.size(), 1.0);
        expect_recorded_points(thinned.course, points);
        EXPECT_TRUE(thinned.within_bound);
        EXPECT_LE(thinned.course.count, c.most_points);
        EXPECT_LE(largest_error(thinned.course, points), 1.0);
        EXPECT_DOUBLE_EQ(thinned.largest_error_degrees, largest_error(thinned.course, points));
    }
}

// Shapes whose fewest points are known: each corner of the line needs its point.
TEST(CourseThinning, TheFewestPointsOfSimpleShapes)
{
    const take_case cases[] = {
        {"a straight ramp", 500, [](double p) { return 360.0 * p - 180.0; }, 2},
        {"two points only", 2, [](double p) { return 90.0 * p; }, 2},
        {"a V", 501, [](double p) { return std::fabs(p - 0.5) * 400.0; }, 3},
        {"up, flat, down", 601,
         [](double p) { return p < 1.0 / 3 ? 540.0 * p : (p < 2.0 / 3 ? 180.0 : 540.0 * (1 - p)); }, 4},
        {"one step", 400, [](double p) { return p < 0.5 ? 0.0 : 90.0; }, 4},
    };
    for (const take_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<course_point> points = recorded(c.count, c.shape);
        const thinned_course thinned = thin_course(points.data(), points.size(), 1.0);
        expect_recorded_points(thinned.course, points);
        EXPECT_EQ(thinned.course.count, c.most_points);
    }
}

// The fewest points of every choice of the recorded ones that keeps them within the bound.
int fewest_by_trying_all(const std::vector<course_point> &points, double bound)
{
    const std::size_t inner = points.size() - 2;
    int best = static_cast<int>(points.size());
    for (uint32_t chosen = 0; chosen < (1u << inner); ++chosen) {
        twist_course course;
        course.points[course.count++] = points.front();
        for (std::size_t k = 0; k < inner; ++k)
            if (chosen & (1u << k))
                course.points[course.count++] = points[k + 1];
        course.points[course.count++] = points.back();
        if (course.count < best && largest_error(course, points) <= bound)
            best = course.count;
    }
    return best;
}

TEST(CourseThinning, NoChoiceOfPointsHasFewer)
{
    twist_cases::random_source rnd{77};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::size_t count = 4 + static_cast<std::size_t>(round % 11);
        double at = 0;
        const std::vector<course_point> points = recorded(count, [&](double) { return at += 3.0 * rnd.unit(); });
        const thinned_course thinned = thin_course(points.data(), points.size(), 1.0);
        expect_recorded_points(thinned.course, points);
        EXPECT_LE(thinned.largest_error_degrees, 1.0);
        EXPECT_EQ(thinned.course.count, fewest_by_trying_all(points, 1.0));
    }
}

// Noise of 50 degrees, and a sweep in steps of 3.6 degrees, need far more than 32 points within a
// degree: no more than 32 are kept, and the error said is theirs, the smallest the search
// found: a bound a hundredth of a degree below it needs more than 32 points, and the ends alone
// leave more.
TEST(CourseThinning, ThePointLimitKeptAndTheErrorSaid)
{
    twist_cases::random_source rnd{4242};
    const take_case cases[] = {
        {"noise", 700, [&rnd](double) { return std::round(50.0 * rnd.unit()); }, course_points_max},
        {"a sweep in steps of a row", 600, [](double p) { return 180.0 - 3.6 * std::floor(p * 100); }, course_points_max},
    };
    for (const take_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<course_point> points = recorded(c.count, c.shape);
        const thinned_course thinned = thin_course(points.data(), points.size(), 1.0);
        expect_recorded_points(thinned.course, points);
        EXPECT_FALSE(thinned.within_bound);
        EXPECT_LE(thinned.course.count, c.most_points);
        EXPECT_GT(thinned.largest_error_degrees, 1.0);
        EXPECT_DOUBLE_EQ(thinned.largest_error_degrees, largest_error(thinned.course, points));
        const thinned_course tighter = thin_course(points.data(), points.size(), thinned.largest_error_degrees - 0.01);
        EXPECT_FALSE(tighter.within_bound);
        EXPECT_GE(tighter.largest_error_degrees, thinned.largest_error_degrees - 0.01);
        twist_course ends;
        ends.count = 2;
        ends.points[0] = points.front();
        ends.points[1] = points.back();
        EXPECT_LT(thinned.largest_error_degrees, largest_error(ends, points));
    }
}

// Small takes of the kinds a performance records, each against every choice of points at bounds
// that no line between them meets exactly: a walk in fractions of a degree; whole degrees that
// rest for a while and move a little (the runs of one angle a pass goes over at once); steps of
// a row; and holds that jump.
TEST(CourseThinning, TheFewestOfManySmallTakes)
{
    struct kind {
        const char *name;
        std::function<double(twist_cases::random_source &, double at)> next;  // the next angle
    };
    const kind kinds[] = {
        {"a walk", [](twist_cases::random_source &rnd, double at) { return at + 3.0 * rnd.unit(); }},
        {"whole degrees that rest",
         [](twist_cases::random_source &rnd, double at) {
             return rnd.unit() < 0.2 ? at : at + std::round(2.5 * rnd.unit());
         }},
        {"steps of a row",
         [](twist_cases::random_source &rnd, double at) {
             return rnd.unit() < 0.4 ? at : at + std::round(3.6 * std::round(1.5 * rnd.unit()));
         }},
        {"holds that jump",
         [](twist_cases::random_source &rnd, double at) { return rnd.unit() < 0.6 ? at : std::round(20 * rnd.unit()); }},
    };
    const double bounds[] = {0.53, 1.04, 2.07};
    twist_cases::random_source rnd{2024};
    for (const kind &k : kinds)
        for (const double bound : bounds)
            for (int round = 0; round < 30; ++round) {
                SCOPED_TRACE(std::string(k.name) + ", bound " + std::to_string(bound) + ", round " +
                             std::to_string(round));
                const std::size_t count = 3 + static_cast<std::size_t>(round % 13);
                double at = std::round(10 * rnd.unit());
                const std::vector<course_point> points = recorded(count, [&](double) { return at = k.next(rnd, at); });
                const thinned_course thinned = thin_course(points.data(), points.size(), bound);
                expect_recorded_points(thinned.course, points);
                EXPECT_TRUE(thinned.within_bound);
                EXPECT_LE(largest_error(thinned.course, points), bound);
                EXPECT_EQ(thinned.course.count, fewest_by_trying_all(points, bound));
            }
}

// Takes of a few hundred points of the same kinds, at the same bounds: the course kept is the one
// the straightforward search keeps, point for point.
TEST(CourseThinning, TheStraightforwardCourseOfManyTakes)
{
    twist_cases::random_source rnd{31337};
    for (const double bound : {0.53, 1.04, 2.07})
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("bound " + std::to_string(bound) + ", round " + std::to_string(round));
            const std::size_t count = 20 + static_cast<std::size_t>(round) * 7;
            const double rest = 0.9 * rnd.unit(), step = 1 + 4 * std::fabs(rnd.unit());
            double at = 0;
            const std::vector<course_point> points =
                recorded(count, [&](double) { return at = rnd.unit() < rest ? at : at + std::round(step * rnd.unit()); });
            const thinned_course thinned = thin_course(points.data(), points.size(), bound);
            const thinned_course straightforward = reference_thinning::thin_course(points.data(), points.size(), bound);
            EXPECT_TRUE(thinned.course == straightforward.course);
            EXPECT_EQ(thinned.largest_error_degrees, straightforward.largest_error_degrees);
        }
}

// Takes of a performance, short and long, within a degree and past the point limit: the course
// kept is the one the straightforward search keeps, point for point, with the same error.
TEST(CourseThinning, TheCourseOfTheStraightforwardSearch)
{
    twist_cases::random_source rnd{99};
    std::vector<double> wander(2400);
    double at = 0;
    for (double &v : wander)
        v = at = rnd.unit() < 0.9 ? at : std::round(std::clamp(at + 7.2 * std::round(rnd.unit()), -180.0, 180.0));
    const take_case cases[] = {
        {"a sweep in steps of a row", 1800, [](double p) { return 180.0 - 3.6 * std::floor(p * 100); }, course_points_max},
        {"a slow sine in whole degrees", 1500, [](double p) { return std::round(90.0 * std::sin(2 * pi * p)); },
         course_points_max},
        {"a pointer that rests and moves", 2400,
         [&wander](double p) { return wander[static_cast<std::size_t>(p * 2399)]; }, course_points_max},
        {"four steps", 900, [](double p) { return 90.0 * std::min(std::floor(4 * p), 3.0); }, 8},
        {"a ramp in whole degrees", 3000, [](double p) { return std::round(180.0 - 360.0 * p); }, 2},
        {"noise", 400, [&rnd](double) { return std::round(50.0 * rnd.unit()); }, course_points_max},
    };
    for (const take_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<course_point> points = recorded(c.count, c.shape);
        const thinned_course thinned = thin_course(points.data(), points.size(), 1.0);
        const thinned_course straightforward = reference_thinning::thin_course(points.data(), points.size(), 1.0);
        EXPECT_LE(thinned.course.count, c.most_points);
        EXPECT_EQ(thinned.within_bound, straightforward.within_bound);
        EXPECT_EQ(thinned.course.count, straightforward.course.count);
        EXPECT_TRUE(thinned.course == straightforward.course);
        EXPECT_EQ(thinned.largest_error_degrees, straightforward.largest_error_degrees);
    }
}

}  // namespace
