// SPDX-License-Identifier: GPL-3.0-or-later
// A drawn course kept as a small text file that a person can read and edit:
//
//   # twirlix course
//   # progress (0 to 1) and degrees (positive to the left), one point a line
//   0 0
//   0.25 90
//   1 360
//
// The first line says what the file is. Each point is a line of two decimal numbers apart by
// blanks, its progress and its angle in degrees, the progress rising from 0 on the first point
// to 1 on the last; '#' starts a comment that runs to the end of the line, and blank lines are
// passed over. A file holds 2 to course_points_max points: it is taken exactly when the same
// points are taken by --course.
#pragma once
#include <cstddef>
#include <string>

#include "twist_options.h"

// The first line of every course file.
constexpr const char course_file_first_line[] = "# twirlix course";

// The most bytes of a course file that are read: far more than the most points with comments
// take; a longer file is refused.
constexpr std::size_t course_file_most_bytes = 64 * 1024;

// The text of a course file that holds the points of `course` (a course that course_valid takes,
// with points), each number with the fewest digits that read back to it bit for bit.
std::string course_file_text(const twist_course &course);

// What reading a course file gave: its points, or why it is refused.
struct course_read {
    twist_course course;  // the points, when `why` is empty
    std::string why;      // "" or "NAME line 4: progress 1.5 lies outside 0 to 1"
};

// Reads the text of a course file that the user knows as `name` (for the messages): the points,
// or the first line at fault and what is wrong with it.
course_read read_course_text(const std::string &text, const std::string &name);

// Reads the course file at `path`, named in the messages by its last part: only a regular file,
// and at most course_file_most_bytes of it.
course_read read_course_file(const std::string &path);

// Writes `course` (as course_file_text) to `path` whole, replacing a file there only once the new
// one is written, and only a regular file of the user's own: never through a link, never onto a
// device. Returns "", else why not ("course.txt: a link, not a file of its own").
std::string write_course_file(const std::string &path, const twist_course &course);
