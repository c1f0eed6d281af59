// SPDX-License-Identifier: GPL-3.0-or-later
// The thinning finds the shortest chain of recorded points, each straight line of which passes
// within the bound of every point it spans. A line from point i may end at point j when its slope
// lies in the slopes that keep the points between them in bounds: each point k narrows them to
// [(d_k - b - d_i) / (p_k - p_i), (d_k + b - d_i) / (p_k - p_i)], so the lines from i are all
// found in one pass over the points after it, which stops once no slope is left. The fewest
// points to each point then follow in order of progress, as the chain to it that needs fewest.
#include "course_thinning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The angle of the straight line from a to b at progress p, as twist_course_curve forms it.
double line_at(const course_point &a, const course_point &b, double p)
{
    return a.degrees + (b.degrees - a.degrees) * ((p - a.progress) / (b.progress - a.progress));
}

// The fewest points within `bound` (the chain back from the last point in `before`): the
// number of points. Once the last point is reached, no point from which a line would reach it
// with no fewer points is gone on from.
std::size_t shortest_chain(const course_point *recorded, std::size_t count, double bound, std::vector<std::size_t> &before)
{
    std::vector<std::size_t> points(count, 0);  // the fewest points of a chain to each, 0: none yet
    before.assign(count, 0);
    points[0] = 1;
    // The slopes are narrowed a hair inside the bound, which their rounding cannot then pass.
    const double inside = bound * (1 - 1e-12) - 1e-12;
    std::size_t &at_last = points[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (points[i] == 0 || (at_last != 0 && points[i] + 1 >= at_last))
            continue;
        double low = -INFINITY, high = INFINITY;
        for (std::size_t j = i + 1; j < count && low <= high; ++j) {
            const double dp = recorded[j].progress - recorded[i].progress;
            const double slope = (recorded[j].degrees - recorded[i].degrees) / dp;
            // The slopes kept are those of the points between: the line to j itself is tried
            // against them, then j narrows them for the lines beyond it.
            if (slope >= low && slope <= high && (points[j] == 0 || points[i] + 1 < points[j])) {
                points[j] = points[i] + 1;
                before[j] = i;
            }
            low = std::max(low, (recorded[j].degrees - inside - recorded[i].degrees) / dp);
            high = std::min(high, (recorded[j].degrees + inside - recorded[i].degrees) / dp);
        }
    }
    return at_last;
}

// The course of the chain that ends at the last point.
twist_course chain_course(const course_point *recorded, std::size_t count, const std::vector<std::size_t> &before,
                          std::size_t points)
{
    twist_course course;
    course.count = static_cast<int>(points);
    std::size_t at = count - 1;
    for (int k = course.count - 1; k >= 0; --k) {
        course.points[k] = recorded[at];
        at = before[at];
    }
    return course;
}

}  // namespace

double course_error_degrees(const twist_course &course, const course_point *recorded, std::size_t count)
{
    double most = 0;
    int k = 0;
    for (std::size_t i = 0; i < count && course.count >= 2; ++i) {
        const double p = recorded[i].progress;
        while (k + 2 < course.count && course.points[k + 1].progress <= p)
            ++k;
        most = std::max(most, std::fabs(line_at(course.points[k], course.points[k + 1], p) - recorded[i].degrees));
    }
    return most;
}

thinned_course thin_course(const course_point *recorded, std::size_t count, double bound_degrees)
{
    thinned_course out;
    if (count < 2)
        return out;
    std::vector<std::size_t> before;
    std::size_t points = shortest_chain(recorded, count, bound_degrees, before);
    if (points > static_cast<std::size_t>(course_points_max)) {
        // The smallest bound that course_points_max points keep, between the one asked and one
        // that the two ends alone keep, found to a thousandth of a degree.
        out.within_bound = false;
        twist_course ends;
        ends.count = 2;
        ends.points[0] = recorded[0];
        ends.points[1] = recorded[count - 1];
        double low = bound_degrees, high = course_error_degrees(ends, recorded, count) + 1;
        while (high - low > 1e-3) {
            const double middle = (low + high) / 2;
            (shortest_chain(recorded, count, middle, before) <= static_cast<std::size_t>(course_points_max) ? high : low) =
                middle;
        }
        points = shortest_chain(recorded, count, high, before);
    }
    out.course = chain_course(recorded, count, before, points);
    out.largest_error_degrees = course_error_degrees(out.course, recorded, count);
    return out;
}
