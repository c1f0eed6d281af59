// SPDX-License-Identifier: GPL-3.0-or-later
// The thinning of a recorded course the straightforward way, to hold the library's to: from each
// point reached, every line from it is tried against the points it spans, one after another, and
// the fewest points to each point follow in order of progress; roughly quadratic in the points.
// Where a degree needs more than course_points_max points, the same search of the smallest bound
// that they keep, to a thousandth of a degree.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "course_thinning.h"

namespace reference_thinning {

// The fewest points within `bound` (the chain back from the last point in `before`): the
// number of points. Once the last point is reached, no point from which a line would reach it
// with no fewer points is gone on from.
inline std::size_t shortest_chain(const course_point *recorded, std::size_t count, double bound, std::vector<std::size_t> &before)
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
inline twist_course chain_course(const course_point *recorded, std::size_t count, const std::vector<std::size_t> &before,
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


inline thinned_course thin_course(const course_point *recorded, std::size_t count, double bound_degrees)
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

}  // namespace reference_thinning
