// SPDX-License-Identifier: GPL-3.0-or-later
#include "knob_learning.h"

#include <gtest/gtest.h>

TEST(KnobDegrees, ValuesOnTheLineFromMinusToPlusHalfTurnsOfTheRotations)
{
    // The expected line is 180 * n * (2 * value / 127 - 1). For value 64 and n 1 that is 180 *
    // (128 / 127 - 1) = 180 / 127, about 1.42 degrees. The middle of the range is 63.5, so no
    // whole value gives exactly 0: 63 and 64 lie equally far on either side.
    const struct {
        int value;
        int n;
        double degrees;
    } cases[] = {
        {0, 1, -180},  {127, 1, 180},  {0, 3, -540}, {127, 3, 540},  {0, 8, -1440}, {127, 8, 1440},
        {64, 1, 180.0 * 1 / 127}, {63, 1, -180.0 / 127}, {64, 2, 360.0 / 127}, {1, 1, -180 + 360.0 / 127},
        {126, 4, 720 - 1440.0 / 127},
        {-5, 2, -360}, {128, 2, 360}, {1000, 1, 180},  // outside 0..127: held there
    };
    for (const auto &c : cases)
        EXPECT_NEAR(knob_degrees(c.value, c.n), c.degrees, 1e-9) << "value " << c.value << ", n " << c.n;
    // Each step of the value turns the angle by the same amount, upwards.
    for (int n = 1; n <= 8; ++n) {
        // EXPECT_EQ, not EXPECT_NEAR: the ends must come out without any rounding error.
        EXPECT_EQ(knob_degrees(0, n), -180.0 * n) << "exact at the ends, n " << n;
        EXPECT_EQ(knob_degrees(127, n), 180.0 * n) << n;
    }
    // 127 steps cover 360 * n degrees, so one step is about 2.83 degrees for n 1 and 22.68 for n
    // 8.
    for (int n = 1; n <= 8; ++n)
        for (int v = 1; v <= 127; ++v)
            EXPECT_NEAR(knob_degrees(v, n) - knob_degrees(v - 1, n), 360.0 * n / 127, 1e-9) << v << ", n " << n;
}

TEST(KnobLearning, TheFirstControllerMovedIsLearnedAndAloneDrives)
{
    knob_learning learning;
    EXPECT_FALSE(learning.learned().known());
    const struct {
        controller_event event;
        bool drives;
    } moves[] = {
        {{1, 74, 10}, true},    // the first: learned
        {{1, 74, 0}, true},     // the same again
        {{0, 74, 5}, false},    // the same number on another channel
        {{1, 7, 5}, false},     // another number on the same channel
        {{15, 127, 127}, false},
        {{1, 74, 127}, true},
    };
    // The learned controller is checked after every move, so a move that does not drive must not
    // replace it either.
    for (const auto &m : moves) {
        EXPECT_EQ(learning.drives(m.event), m.drives) << "CC " << m.event.controller << " on " << m.event.channel;
        EXPECT_EQ(learning.learned().channel, 1);
        EXPECT_EQ(learning.learned().controller, 74);
    }
}

TEST(KnobLearning, ARememberedControllerIsKeptFromTheStart)
{
    // Both fields are set before the learning object is made, which therefore starts with a known
    // controller and has nothing left to learn.
    knob_controller remembered;
    remembered.channel = 9;
    remembered.controller = 1;
    knob_learning learning(remembered);
    EXPECT_FALSE(learning.drives({0, 74, 3})) << "the first move of another controller is not learned";
    EXPECT_TRUE(learning.drives({9, 1, 3}));
    EXPECT_EQ(learning.learned(), remembered);
}

TEST(KnobController, TextsRoundTripAndOthersNameNone)
{
    // The ends of both ranges are included: channels 0 to 15 and controllers 0 to 127.
    for (int channel : {0, 1, 9, 15})
        for (int controller : {0, 1, 74, 127}) {
            knob_controller c;
            c.channel = channel;
            c.controller = controller;
            const std::string text = controller_text(c);
            EXPECT_EQ(controller_from_text(text), c) << text;
        }
    knob_controller c;
    c.channel = 0;
    c.controller = 74;
    EXPECT_EQ(controller_text(c), "CC 74 on channel 1");
    // A default controller is unknown, and its text is empty; the empty text below reads back as
    // unknown in turn.
    EXPECT_EQ(controller_text(knob_controller{}), "");
    // Each text breaks one rule: a missing part, a channel outside 1 to 16, a controller outside 0
    // to 127, trailing words, or the wrong case.
    for (const char *text : {"", "CC 74", "CC 74 on channel 0", "CC 74 on channel 17", "CC 128 on channel 1",
                             "CC -1 on channel 1", "CC 74 on channel 1 and more", "cc 74 on channel 1"})
        EXPECT_FALSE(controller_from_text(text).known()) << '"' << text << '"';
}
