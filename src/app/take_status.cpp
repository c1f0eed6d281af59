// SPDX-License-Identifier: GPL-3.0-or-later
#include "take_status.h"

#include <cstdio>

#include "wav_messages.h"

namespace {

// Words the status line for a kept take: its pieces are made first, then the optional ones are
// emptied until the line fits.
std::string formatted(const char *format, double value)
{
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string kept_take_text(const kept_take &kept, bool unfolded)
{
    const thinned_course &c = kept.course;
    // The cast cuts the fraction off, so 0.999 heard shows as 99%, not 100%.
    const int heard = static_cast<int>(100 * kept.heard_part);
    const std::string which = kept.whole_pass ? "Kept the last whole pass" : "Kept the pass under way";
    const std::string points = ": " + std::to_string(c.course.count) + " points, within " +
        (c.within_bound ? std::string("1 degree") : formatted("%.1f degrees", c.largest_error_degrees));
    const std::string rotation = unfolded ? "; rotation 0-360" : "";
    // The parts that can go, in the order they go, while the text does not fit.
    std::string as_course = " as the course";
    std::string needs = c.within_bound ? "" : " (1 needs more than " + std::to_string(course_points_max) + ")";
    std::string part_heard = kept.whole_pass ? " (" + std::to_string(heard) + "% of the next heard)"
                                             : " (" + std::to_string(heard) + "% heard)";
    // Captures the pieces by reference, so each call joins them as they stand after the loop's
    // clearing.
    const auto text = [&] { return which + part_heard + as_course + points + needs + rotation; };
    // A piece that is already empty, as the second is within the bound, just passes the turn on.
    // Which pass was kept, the points and the rotation stay at any length.
    for (std::string *part : {&as_course, &needs, &part_heard}) {
        if (text().size() <= wav_messages::status_chars)
            break;
        part->clear();
    }
    return text();
}
