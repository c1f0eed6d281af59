// SPDX-License-Identifier: GPL-3.0-or-later
// The selection's ends as the row under the fields shows them: whole where the row holds them,
// shorter past 100 minutes, never longer than the row.
#include "strip_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(SelectionEndsLine, FitsTheRowUnderTheFields)
{
    const uint64_t minute = 60 * 1000;  // frames at 1000 Hz
    const struct {
        uint64_t first, end;
        int rate_hz;
        const char *line;
    } cases[] = {
        {0, 0, 44100, "from 0:00.000 to 0:00.000"},
        {2315250, 6945750, 44100, "from 0:52.500 to 2:37.500"},
        {10 * minute, 99 * minute + 59999, 1000, "from 10:00.000 to 99:59.999"},
        {99 * minute, 99 * minute + 59999, 1000, "from 99:00.000 to 99:59.999"},
        {99 * minute, 100 * minute, 1000, "99:00.000 to 100:00.000"},
        {100 * minute, 182 * minute + 51428, 1000, "100:00.000 to 182:51.428"},
        {999 * minute, 1000 * minute, 1000, "999:00.000 to 1000:00.000"},
        {1000 * minute, 1001 * minute, 1000, "1000:00.000 to 1001:00.000"},
        {10000 * minute, 35791 * minute + 23647, 1000, "10000:00.000-35791:23.647"},
        {2147483647u - 2, 2147483647u, 1, "35791394:05.000-35791394:07.000"},
    };
    for (const auto &c : cases) {
        const std::string line = selection_ends_line(c.first, c.end, c.rate_hz);
        EXPECT_EQ(line, c.line);
        if (line.size() > time_text_chars) {
            EXPECT_EQ(line.find(' '), std::string::npos) << "only the shortest form may be longer than the row";
        }
    }
}
