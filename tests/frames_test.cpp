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

// The play head's column is the inverse of the view scale: the last column whose frame is at or
// before the frame heard. Checked against the scale itself for every frame of short samples and
// around the ends and 32-bit boundaries of long ones.
TEST(ColumnAtFrame, LastColumnWhoseFrameIsNotAfterIt)
{
    auto expected = [](uint32_t len, uint32_t frame) {
        int c = 0;
        while (c + 1 < view_columns && frame_at_column(len, c + 1) <= frame)
            ++c;
        return c;
    };
    for (uint32_t len : {1u, 7u, 699u, 700u, 701u, 1400u, 44'100u}) {
        for (uint32_t frame = 0; frame < len; ++frame)
            ASSERT_EQ(column_at_frame(len, frame), expected(len, frame)) << frame << " of " << len;
    }
    for (uint32_t len : {26'460'000u, 0x7FFF'FFFFu, 0xFFFF'FFFFu}) {
        for (uint32_t frame : {0u, 1u, len / 700 - 1, len / 700, len / 2, len - len / 700, len - 2, len - 1})
            EXPECT_EQ(column_at_frame(len, frame), expected(len, frame)) << frame << " of " << len;
    }
    EXPECT_EQ(column_at_frame(26'460'000u, 26'459'999u), 699);
    EXPECT_EQ(column_at_frame(0u, 0u), 0);
}
