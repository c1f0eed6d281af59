#include "frames.h"

#include <gtest/gtest.h>

TEST(FormatTime, MinutesSecondsMilliseconds)
{
    struct Case {
        uint64_t frames;
        int rate_hz;
        const char *text;
    };
    const Case cases[] = {
        {0, 44100, "0:00.000"},
        {44100, 44100, "0:01.000"},
        {46305, 44100, "0:01.050"},
        {44099, 44100, "0:00.999"},            // rounds down
        {65 * 44100 + 11025, 44100, "1:05.250"},
        {26'460'000, 44100, "10:00.000"},
        {3600ull * 48000, 48000, "60:00.000"},
        {4'294'967'295ull, 1, "71582788:15.000"},  // no overflow in the millisecond product
        {5, 8000, "0:00.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_time(c.frames, c.rate_hz), c.text) << c.frames << " at " << c.rate_hz;
}
