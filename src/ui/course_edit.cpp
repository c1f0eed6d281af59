// SPDX-License-Identifier: GPL-3.0-or-later
#include "course_edit.h"

#include <cmath>

// Zero degrees lies on the middle row, and 180 * n degrees either way reaches the top or bottom.
// With height 101 and n 2, 360 gives y 0, 180 gives 25 and -360 gives 100.
double course_lane::y_of(double degrees) const
{
    const double half = (height - 1) / 2.0;
    return half - degrees / (180.0 * n) * half;
}

double course_lane::progress_at(double x) const
{
    // A lane without width answers 0 instead of dividing by zero.
    if (!(end_x > first_x))
        return 0;
    const double p = (x - first_x) / (end_x - first_x);
    return p < 0 ? 0 : (p > 1 ? 1 : p);
}

// The inverse of y_of as a fraction of the full turn range: 1 at the top row, -1 at the bottom,
// clamped beyond them.
double course_lane::position_at(double y) const
{
    const double half = (height - 1) / 2.0;
    const double p = (half - y) / half;
    return p < -1 ? -1 : (p > 1 ? 1 : p);
}

double course_lane::degrees_at(double y) const
{
    return lane_degrees(position_at(y), n);
}

int course_point_near(const twist_course &course, const course_lane &lane, int x, int y, int reach)
{
    const twist_course points = course_points(course, lane.n);
    int best = -1;
    double best_distance = 0;
    for (int k = 0; k < points.count; ++k) {
        const double dx = std::fabs(lane.x_of(points.points[k].progress) - x);
        const double dy = std::fabs(lane.y_of(points.points[k].degrees) - y);
        if (dx > reach || dy > reach)
            continue;
        const double distance = dx * dx + dy * dy;
        // The strict comparison keeps the earlier point when two are equally near.
        if (best < 0 || distance < best_distance) {
            best = k;
            best_distance = distance;
        }
    }
    return best;
}

bool course_line_near(const twist_course &course, const course_lane &lane, int x, int y, int reach)
{
    if (x < lane.first_x || x > lane.end_x || !(lane.end_x > lane.first_x))
        return false;
    const twist_course points = course_points(course, lane.n);
    const double p = lane.progress_at(x);
    int k = 0;
    // Stopping at count - 2 keeps point k + 1 valid, so a progress of 1 still uses the last
    // segment.
    while (k + 2 < points.count && points.points[k + 1].progress <= p)
        ++k;
    const course_point &a = points.points[k], &b = points.points[k + 1];
    // Between 0 degrees at 0.25 and 180 at 0.75, a progress of 0.5 gives 90.
    const double degrees = a.degrees + (b.degrees - a.degrees) * ((p - a.progress) / (b.progress - a.progress));
    return std::fabs(lane.y_of(degrees) - y) <= reach;
}

int course_add(twist_course &course, int n, double progress, double degrees)
{
    // The work is done on a copy, so a refused point leaves the caller's course untouched.
    twist_course points = course_points(course, n);
    if (points.count >= course_points_max || !(progress > 0 && progress < 1))
        return -1;
    int k = 1;
    // The search relies on a later point whose progress is not below the new one to end it.
    while (points.points[k].progress < progress)
        ++k;
    if (points.points[k].progress == progress)
        return -1;
    for (int j = points.count; j > k; --j)
        points.points[j] = points.points[j - 1];
    points.points[k] = {progress, degrees};
    ++points.count;
    course = points;
    return k;
}

void course_move(twist_course &course, int k, double progress, double degrees)
{
    if (k < 0 || k >= course.count)
        return;
    course_point &point = course.points[k];
    point.degrees = degrees;
    // The end points move in degrees only; their progress is fixed.
    if (k == 0 || k == course.count - 1)
        return;
    const double low = course.points[k - 1].progress, high = course.points[k + 1].progress;
    if (progress > low && progress < high)
        point.progress = progress;
    else if (progress <= low && std::nextafter(low, 1.0) < high)
        point.progress = std::nextafter(low, 1.0);
    else if (progress >= high && std::nextafter(high, 0.0) > low)
        point.progress = std::nextafter(high, 0.0);
}

bool course_remove(twist_course &course, int k)
{
    // The first and last points cannot be removed.
    if (k <= 0 || k >= course.count - 1)
        return false;
    for (int j = k; j + 1 < course.count; ++j)
        course.points[j] = course.points[j + 1];
    --course.count;
    return true;
}
