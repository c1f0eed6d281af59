// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded course made a drawn course: of the angles recorded along a range, the fewest that
// the straight lines between them keep every recorded angle within a bound of.
#pragma once
#include <cstddef>

#include "twist_options.h"

// The drawn course that thin_course keeps, and how far it lies from what was recorded.
struct thinned_course {
    twist_course course;
    double largest_error_degrees = 0;  // the most any recorded angle lies off the course
    bool within_bound = true;          // false: the bound asked more than course_points_max points
};

// Of the `count` recorded points (at least 2; progress rising strictly, the first at 0 and the
// last at 1), the fewest, the first and the last among them, whose course (the straight lines
// between them, as twist_course_curve reads a drawn course) holds every recorded angle within
// `bound_degrees`; the most points a course holds, course_points_max, where the bound needs
// more, those that keep the largest error smallest. Points are kept as they were recorded.
thinned_course thin_course(const course_point *recorded, std::size_t count, double bound_degrees);

// How far the recorded angles lie at most from `course` (as thin_course measures it).
double course_error_degrees(const twist_course &course, const course_point *recorded, std::size_t count);
