// SPDX-License-Identifier: GPL-3.0-or-later
#include "typed_time.h"

#include "cli.h"

#include <gtest/gtest.h>

TEST(TypedTime, GoodInputsGiveTheFrameAtTheTime)
{
    struct Case {
        const char *text;
        int rate_hz;
        uint64_t frame;
    };
    const Case cases[] = {
        {"1:00.000", 44100, 2'646'000},
        {"1:04.000", 44100, 2'822'400},
        {"1:04", 44100, 2'822'400},
        {"  0:01.050 ", 44100, 46'305},
        {"0:00.001", 44100, 44},           // 44.1 frames: rounded down
        {"0:00.001", 48000, 48},
        {"75.5", 44100, 3'329'550},        // seconds past a minute
        {".5", 8000, 4000},
        {"2.", 8000, 16000},
        {"1:00:00.000", 48000, 172'800'000},  // an hour, with hours
        {"60:00.000", 48000, 172'800'000},    // the same, as the times under the strip show it
        {"0.999999999", 44100, 44099},     // nine decimals, rounded down
        {"3307500f", 44100, 3'307'500},
        {"3307501 F", 44100, 3'307'501},    // frames are taken as they are, odd or not
        {"0f", 44100, 0},
        {"4294967295f", 44100, 4'294'967'295ull},
        {"97391:32.9", 735, 4'294'967'281ull},  // near the longest sample, at a low rate
    };
    for (const Case &c : cases) {
        const typed_frame t = parse_typed_time(c.text, c.rate_hz);
        EXPECT_TRUE(t.ok) << c.text << ": " << t.why;
        EXPECT_EQ(t.frame, c.frame) << c.text << " at " << c.rate_hz;
    }
}

// The same seconds select the same frames as the batch mode's --from and --to.
TEST(TypedTime, SameFramesAsTheBatchMode)
{
    for (int rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
        for (const char *seconds : {"0", "0.001", "0.5", "1.05", "59.999", "75.123456789", "3599.999999", "22369.62133"}) {
            exact_seconds s{};
            ASSERT_TRUE(parse_seconds(seconds, s)) << seconds;
            const typed_frame t = parse_typed_time(seconds, rate);
            ASSERT_TRUE(t.ok) << seconds;
            EXPECT_EQ(t.frame, frame_at_seconds(s, rate)) << seconds << " s at " << rate;
        }
    }
}

TEST(TypedTime, BadInputsAreRefusedWithTheirText)
{
    const char *const bad[] = {
        "", "   ", "abc", "1:2", "1:60", "1:5x", "1::00", ":30", "1:00:00:00", "1.2.3", "-1", "+1", "1e3",
        "0.0000000001",  // ten decimals
        "f", "12.5f", "-3f", "4294967296f", "99999999999999999999", "1:00,500", ".",
    };
    for (const char *text : bad) {
        const typed_frame t = parse_typed_time(text, 44100);
        EXPECT_FALSE(t.ok) << '"' << text << "\" gave frame " << t.frame;
        if (!t.ok) {
            EXPECT_NE(t.why.find("is not a time"), std::string::npos) << t.why;
        }
    }
    EXPECT_FALSE(parse_typed_time("1:00", 0).ok);  // no rate: nothing to count in
}

TEST(TypedTime, RangesAreMadeEvenAndKeptInsideTheSample)
{
    struct Case {
        const char *from;
        const char *to;
        bool ok;
        frame_range frames;
        const char *why;  // a part of the reason
        bool to_refused;
    };
    const uint32_t len = 3 * 60 * 44100 + 1;  // three minutes and a frame
    const Case cases[] = {
        {"1:00.000", "1:04.000", true, {2'646'000, 2'822'400}, "", false},
        {"1f", "8f", true, {0, 8}, "", false},
        {"0", "7941f", true, {0, 7940}, "", false},
        {"0", "3:00.000", true, {0, len - 1}, "", false},       // the end as the length shows it
        {"0", "7938001f", true, {0, len - 1}, "", false},       // the last frame, made even
        {"0", "7938002f", false, {}, "lies past the end of the sample (3:00.000)", true},
        {"3:00.001", "3:00.002", false, {}, "\"3:00.001\" lies past the end", false},
        {"1:04", "1:00", false, {}, "\"to\" must come after \"from\"", true},
        {"5f", "4f", false, {}, "must come after", true},
        {"4f", "5f", false, {}, "no frames between them once both ends are made even (4f to 4f)", true},  // both made even: nothing left
        {"1:00", "soon", false, {}, "\"soon\" is not a time", true},
        {"later", "1:00", false, {}, "\"later\" is not a time", false},
    };
    for (const Case &c : cases) {
        const typed_range r = parse_typed_range(c.from, c.to, 44100, len);
        EXPECT_EQ(r.ok, c.ok) << c.from << " .. " << c.to << ": " << r.why;
        if (c.ok && r.ok) {
            EXPECT_EQ(r.frames.first, c.frames.first) << c.from;
            EXPECT_EQ(r.frames.end, c.frames.end) << c.to;
        }
        if (!c.ok) {
            EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
            EXPECT_EQ(r.to_refused, c.to_refused) << c.from << " .. " << c.to;
        }
    }
}
