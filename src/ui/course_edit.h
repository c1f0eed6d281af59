// SPDX-License-Identifier: GPL-3.0-or-later
// A drawn course as the strip shows it and the pointer shapes it: where its points lie in the
// strip's pixels, and the points added, moved and removed there. Pure: numbers in, numbers out.
#pragma once
#include "effect.h"
#include "performance_input.h"

// Where the course lies over the strip, in the strip's own pixels (0, 0 its top left corner).
struct course_lane {
    double first_x = 0;  // the selection's first frame, as a view column (may lie outside the view)
    double end_x = 0;    // the frame past its end
    int height = 100;    // the strip's height: the top row is +180 n degrees, the bottom row -180 n
    int n = 1;           // the number of rotations

    double x_of(double progress) const { return first_x + progress * (end_x - first_x); }
    double y_of(double degrees) const;
    // The progress under column x, within 0 .. 1; the position of row y, from -1 at the bottom
    // row to 1 at the top (held there beyond them); the whole degrees under row y, its
    // position's lane_degrees, within -180 n .. 180 n.
    double progress_at(double x) const;
    double position_at(double y) const;
    double degrees_at(double y) const;
};

// The point of `course` (course_points for n) whose pixel lies within `reach` pixels of (x, y)
// in both directions, the nearest; -1 for none.
int course_point_near(const twist_course &course, const course_lane &lane, int x, int y, int reach);
// Is (x, y) within the selection's columns and within `reach` rows of the course's line there?
bool course_line_near(const twist_course &course, const course_lane &lane, int x, int y, int reach);

// The course with a point at (progress, degrees) added between the two around it, the untouched
// course first given its two points; the new point's index, or -1 when the course is full or a
// point lies at that progress already (or it is 0 or 1).
int course_add(twist_course &course, int n, double progress, double degrees);
// Point k moved to (progress, degrees): an end keeps its progress, any other stays strictly
// between its neighbours' (where there is no room it keeps its own).
void course_move(twist_course &course, int k, double progress, double degrees);
// Point k removed; the ends stay. True when it went.
bool course_remove(twist_course &course, int k);
