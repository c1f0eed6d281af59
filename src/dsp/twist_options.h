// SPDX-License-Identifier: GPL-3.0-or-later
// The twist's options as the dialog, the command line and the journal give them: the rotations,
// the direction, the course (its transition and a drawn course's points), the fade edges and
// keeping under full scale; and a drawn course as text.
#pragma once
#include <string>

// The lengths of fade edges offered, in ms.
constexpr int fade_lengths_ms[] = {0, 5, 10, 20, 50};

// A point of a drawn course: where in the range (its progress, 0 to 1) and the angle there, in
// degrees (positive towards "left"; "right" turns the other way, as for the other courses).
struct course_point {
    double progress = 0;
    double degrees = 0;
    bool operator==(const course_point &o) const { return progress == o.progress && degrees == o.degrees; }
};

// The most points a drawn course has.
constexpr int course_points_max = 32;

// A drawn course: its points by rising progress, the first at 0 and the last at 1. With no
// points it is the straight line from (0, 0) to (1, 180 n), the untouched course.
struct twist_course {
    int count = 0;
    course_point points[course_points_max] = {};

    bool operator==(const twist_course &o) const
    {
        if (count != o.count)
            return false;
        for (int k = 0; k < count; ++k)
            if (!(points[k] == o.points[k]))
                return false;
        return true;
    }
};

// The course's points, the untouched course's two for `n` rotations where it has none.
twist_course course_points(const twist_course &course, int n);
// Does it hold 2 to course_points_max points, the first at progress 0 and the last at 1, the
// progress rising strictly, and every number finite (or no points at all)?
bool course_valid(const twist_course &course);
// The course as text, "P:D,P:D,...", each number with the digits that give it back exactly; and
// read back from that text (false, and `course` untouched, for text that is no valid course).
std::string course_text(const twist_course &course);
bool parse_course(const std::string &text, twist_course &course);

// How the angle grows across the range: along the straight line, along the smooth
// ease-in/ease-out curve, or along a drawn course (whose points twist_options holds beside it).
enum class twist_transition { linear, smooth, drawn };

struct twist_options {
    bool full_turn = true;  // "0-360": the angle grows over the whole range; "0-180-0" (false):
                            //   it rises to n*pi in the middle and comes back to 0 at the end
    bool right = true;      // "right": the angle runs towards -n*pi; "left": towards +n*pi
    twist_transition transition = twist_transition::linear;  // "linear", "smooth" or "drawn"
    int n = 1;              // number of rotations, 1 to 8
    int fade_ms = 0;        // fade edges: 0, 5, 10, 20 or 50 ms (0: none)
    bool fit = false;       // keep under full scale
    twist_course course = {};  // the drawn course's points, which only "drawn" follows

    bool operator==(const twist_options &o) const
    {
        return full_turn == o.full_turn && right == o.right && transition == o.transition && course == o.course &&
               n == o.n && fade_ms == o.fade_ms && fit == o.fit;
    }
    bool operator!=(const twist_options &o) const { return !(*this == o); }
};
