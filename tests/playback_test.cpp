#include "playback.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>

TEST(PlayStartFrame, SliderStandsForFrameOnTheViewScale)
{
    struct Case {
        int slider;
        uint32_t len_frames;
        uint32_t frame;
    };
    // The slider runs from 0 to 700 and the result rounds down: 350 of 7 frames is 3.5, giving 3,
    // and 699 gives 6. At 700 the result is the length itself, one past the last frame.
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

// What the mixer is given for a start frame: a record whose own frame 0 is that frame of the
// whole sample, so the library's start position is always 0, and which ends at the sample's end
// or after the most frames one voice can index. The whole is 2^31 - 1 frames (8 GiB of address
// space, reserved but never filled); each start frame's values are marked in it and read back
// through the record.
TEST(VoiceWindow, RecordStartsAtTheStartFrameWhereverItIs)
{
    constexpr uint32_t len_frames = 0x7FFF'FFFFu;  // the longest sample the loader accepts
    const std::size_t bytes = std::size_t{len_frames} * 4;
    void *const mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *values = static_cast<uint16_t *>(mem);
    SAMPLE whole{};
    whole.bits = 16;
    whole.stereo = TRUE;
    whole.freq = 48000;
    whole.priority = 128;
    whole.len = len_frames;
    whole.loop_end = len_frames;
    whole.param = static_cast<unsigned long>(-1);
    whole.data = values;

    struct Case {
        uint32_t start_frame;
        uint32_t frames;  // what the voice holds
    };
    const Case cases[] = {
        {0, max_voice_frames},                          // the rest is longer than a voice holds
        {(1u << 23) - 1, max_voice_frames},             // the last start the library's << 8 takes
        {1u << 23, max_voice_frames},                   // the first that it would wrap
        {(1u << 24) + 5, max_voice_frames},
        {(1u << 30) + 1, len_frames - (1u << 30) - 1},  // past what one voice's index reaches
        {len_frames - max_voice_frames, max_voice_frames},
        {len_frames - 1, 1},                            // the last frame
    };
    for (const Case &c : cases) {
        values[2 * std::size_t{c.start_frame}] = static_cast<uint16_t>(c.start_frame);
        values[2 * std::size_t{c.start_frame} + 1] = static_cast<uint16_t>(c.start_frame >> 16);
        const voice_window w = window_from(c.start_frame, len_frames);
        EXPECT_EQ(w.first_frame, c.start_frame);
        EXPECT_EQ(w.frames, c.frames) << c.start_frame;
        const SAMPLE part = window_sample(whole, w);
        const auto *own = static_cast<const uint16_t *>(part.data);
        EXPECT_EQ(own[0] | uint32_t{own[1]} << 16, c.start_frame) << "frame 0 of the record";
        EXPECT_EQ(part.len, c.frames);
        EXPECT_EQ(part.loop_start, 0u);
        EXPECT_EQ(part.loop_end, c.frames);
        EXPECT_EQ(part.bits, 16);
        EXPECT_EQ(part.stereo, TRUE);
        EXPECT_EQ(part.freq, 48000);
        EXPECT_EQ(part.param, whole.param);
        EXPECT_EQ(whole.data, values) << "the whole is left as it was";
        EXPECT_LE(part.len, max_voice_frames);
    }
    munmap(mem, bytes);
}

TEST(VoiceWindow, EndsAtTheSampleOrWhereOneVoiceStops)
{
    struct Case {
        uint32_t start_frame;
        uint32_t len_frames;
        uint32_t first_frame;
        uint32_t frames;
    };
    const Case cases[] = {
        {0, 7, 0, 7},
        {3, 7, 3, 4},
        {6, 7, 6, 1},
        {7, 7, 7, 0},                 // the slider at the end: nothing to play
        {0, 0, 0, 0},                 // an empty sample
        {26'459'000, 26'460'000, 26'459'000, 1000},  // 10 minutes at 44.1 kHz, near its end
        {0, max_voice_frames, 0, max_voice_frames},
        {0, max_voice_frames + 1, 0, max_voice_frames},
        // Chained voices: each goes on from where the one before ended, up to the end.
        {max_voice_frames, 0x7FFF'FFFFu, max_voice_frames, max_voice_frames},
        {2 * max_voice_frames, 0x7FFF'FFFFu, 2 * max_voice_frames, 1},
    };
    for (const Case &c : cases) {
        const voice_window w = window_from(c.start_frame, c.len_frames);
        EXPECT_EQ(w.first_frame, c.first_frame) << c.start_frame << " of " << c.len_frames;
        EXPECT_EQ(w.frames, c.frames) << c.start_frame << " of " << c.len_frames;
        EXPECT_EQ(w.end_frame(), c.first_frame + c.frames);
    }
}
