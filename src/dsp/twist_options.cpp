// SPDX-License-Identifier: GPL-3.0-or-later
// The drawn course's points: the untouched course's, their check, and their text.
#include "twist_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Gives a course without points its straight line, checks a course's shape, and turns it into text
// and back. The writer checks nothing, while the reader builds a local course and runs the check
// before handing it over. A count of 0 passes throughout, as empty text.
twist_course course_points(const twist_course &course, int n)
{
    if (course.count > 0)
        return course;
    twist_course straight;
    straight.count = 2;
    straight.points[0] = {0.0, 0.0};
    straight.points[1] = {1.0, 180.0 * n};
    return straight;
}

bool course_valid(const twist_course &course)
{
    if (course.count == 0)
        return true;
    if (course.count < 2 || course.count > course_points_max)
        return false;
    if (course.points[0].progress != 0.0 || course.points[course.count - 1].progress != 1.0)
        return false;
    for (int k = 0; k < course.count; ++k) {
        if (!std::isfinite(course.points[k].degrees) || !std::isfinite(course.points[k].progress))
            return false;
        if (k > 0 && !(course.points[k].progress > course.points[k - 1].progress))
            return false;
    }
    return true;
}

std::string course_text(const twist_course &course)
{
    std::string text;
    char number[64];
    for (int k = 0; k < course.count; ++k) {
        // At most 51 bytes with the terminator: a comma, a colon and two numbers of up to 24
        // characters.
        std::snprintf(number, sizeof number, "%s%.17g:%.17g", k ? "," : "", course.points[k].progress,
                      course.points[k].degrees);
        text += number;
    }
    return text;
}

bool parse_course(const std::string &text, twist_course &course)
{
    twist_course read;
    const char *at = text.c_str();
    while (*at) {
        // Tested before the slot is taken, so a 33rd point never indexes past the array.
        if (read.count == course_points_max)
            return false;
        char *end = nullptr;
        course_point &point = read.points[read.count];
        point.progress = std::strtod(at, &end);
        if (end == at || *end != ':')
            return false;
        at = end + 1;
        point.degrees = std::strtod(at, &end);
        if (end == at || (*end != ',' && *end != '\0'))
            return false;
        ++read.count;
        at = *end == ',' ? end + 1 : end;
        // Without this, "0:0,1:180," would end the loop as if complete.
        if (*end == ',' && *at == '\0')
            return false;
    }
    // Empty text skips the loop and passes here with count 0.
    if (!course_valid(read))
        return false;
    course = read;
    return true;
}
