// SPDX-License-Identifier: GPL-3.0-or-later
#include "take_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "wav_messages.h"

namespace {

kept_take take(bool whole_pass, double heard_part, int points, bool within_bound, double error_degrees)
{
    kept_take kept;
    kept.any = true;
    kept.whole_pass = whole_pass;
    kept.heard_part = heard_part;
    kept.course.course.count = points;
    kept.course.within_bound = within_bound;
    kept.course.largest_error_degrees = error_degrees;
    return kept;
}

bool holds(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// What the status line says of a take kept, for takes of every kind: the text whole where it fits
// the line, else without its parts that can go.
TEST(KeptTakeText, SaidAsTheLineHoldsIt)
{
    struct kept_case {
        kept_take kept;
        bool unfolded;
        const char *text;
    };
    const kept_case cases[] = {
        {take(false, 0.91, 9, true, 0.4), false,
         "Kept the pass under way (91% heard) as the course: 9 points, within 1 degree"},
        {take(true, 0.3, 12, true, 0.9), false,
         "Kept the last whole pass (30% of the next heard) as the course: 12 points, within 1 degree"},
        {take(false, 0.5, 27, true, 1.0), true,
         "Kept the pass under way (50% heard) as the course: 27 points, within 1 degree; rotation 0-360"},
        // Too long whole: "as the course" goes first.
        {take(true, 0.3, 12, true, 0.9), true,
         "Kept the last whole pass (30% of the next heard): 12 points, within 1 degree; rotation 0-360"},
        {take(false, 0.83, 32, false, 13.94), false,
         "Kept the pass under way (83% heard): 32 points, within 13.9 degrees (1 needs more than 32)"},
        // Then why the course is not within a degree.
        {take(true, 0.49, 32, false, 180.0), false,
         "Kept the last whole pass (49% of the next heard): 32 points, within 180.0 degrees"},
        {take(false, 0.01, 32, false, 12.1), true,
         "Kept the pass under way (1% heard): 32 points, within 12.1 degrees; rotation 0-360"},
        // Then how much was heard.
        {take(true, 1.0, 32, false, 2880.0), true,
         "Kept the last whole pass: 32 points, within 2880.0 degrees; rotation 0-360"},
    };
    for (const kept_case &c : cases) {
        const std::string text = kept_take_text(c.kept, c.unfolded);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), wav_messages::status_chars) << text;
    }
}

// Every text fits the status line and says which pass was kept, the course's points, how near it
// keeps and whether the rotation changed; a part that goes takes those before it along.
TEST(KeptTakeText, FitsTheStatusLine)
{
    for (bool whole_pass : {false, true})
        for (double heard_part : {0.0, 0.07, 0.49, 0.5, 1.0})
            for (double error : {0.0, 1.0, 1.05, 13.94, 180.0, 999.99, 2880.0})
                for (bool unfolded : {false, true}) {
                    const bool within = error <= 1.0;
                    const std::string text =
                        kept_take_text(take(whole_pass, heard_part, within ? 7 : 32, within, error), unfolded);
                    SCOPED_TRACE(text);
                    EXPECT_LE(text.size(), wav_messages::status_chars);
                    EXPECT_EQ(text.rfind(whole_pass ? "Kept the last whole pass" : "Kept the pass under way", 0), 0u);
                    EXPECT_TRUE(holds(text, within ? ": 7 points, within 1 degree" : ": 32 points, within "));
                    char degrees[40];
                    std::snprintf(degrees, sizeof degrees, "within %.1f degrees", error);
                    EXPECT_EQ(holds(text, degrees), !within);
                    EXPECT_EQ(holds(text, "; rotation 0-360"), unfolded);
                    const bool heard = holds(text, "% heard)") || holds(text, "% of the next heard)");
                    const bool needs = holds(text, " (1 needs more than 32)");
                    if (holds(text, " as the course: ")) {
                        EXPECT_TRUE(heard);
                        EXPECT_EQ(needs, !within);
                    }
                    if (needs) {
                        EXPECT_TRUE(heard);
                    }
                }
}
