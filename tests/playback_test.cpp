#include "playback.h"

#include <gtest/gtest.h>

TEST(PlayStartFrame, SliderStandsForFrameOnTheViewScale)
{
    struct Case {
        int slider;
        uint32_t len_frames;
        uint32_t frame;
    };
    const Case cases[] = {
        {0, 7, 0},
        {350, 7, 3},
        {699, 7, 6},
        {700, 7, 7},
        {0, 10'000'000, 0},
        {350, 10'000'000, 5'000'000},
        {700, 10'000'000, 10'000'000},     // 7e9 does not fit 32 bits: no wrap
        {700, 4'294'967'295u, 4'294'967'295u},
        {1, 4'294'967'295u, 6'135'667},    // floor(4294967295 / 700)
    };
    for (const Case &c : cases)
        EXPECT_EQ(play_start_frame(c.slider, c.len_frames), c.frame) << c.slider << " of " << c.len_frames;
}

TEST(PlayPress, StateTable)
{
    struct Case {
        bool has_sample;
        bool playing;
        bool playing_after;
        press_action action;
    };
    const Case cases[] = {
        {false, false, false, press_action::none},
        {false, true, true, press_action::none},  // a press without a sample changes nothing
        {true, false, true, press_action::start},
        {true, true, false, press_action::stop},
    };
    for (const Case &c : cases) {
        const play_press p = on_play_press(c.has_sample, c.playing);
        EXPECT_EQ(p.playing, c.playing_after) << c.has_sample << c.playing;
        EXPECT_EQ(p.action, c.action) << c.has_sample << c.playing;
    }
}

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
