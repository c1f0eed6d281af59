// SPDX-License-Identifier: GPL-3.0-or-later
#include "knob_learning.h"

#include <algorithm>
#include <cstdio>

// Converts a controller to text and back, scales its value to an angle, and keeps to the first
// controller moved.
std::string controller_text(knob_controller c)
{
    if (!c.known())
        return std::string();
    return "CC " + std::to_string(c.controller) + " on channel " + std::to_string(c.channel + 1);
}

knob_controller controller_from_text(const std::string &text)
{
    int controller = -1;
    int channel = -1;
    int used = 0;
    // %n is not counted in the 2; comparing it with the length refuses text after the channel.
    if (std::sscanf(text.c_str(), "CC %3d on channel %2d%n", &controller, &channel, &used) != 2 ||
        used != static_cast<int>(text.size()) || controller < 0 || controller > 127 || channel < 1 || channel > 16)
        return knob_controller{};
    knob_controller c;
    c.channel = channel - 1;
    c.controller = controller;
    return c;
}

double knob_degrees(int value, int n)
{
    const int held = std::clamp(value, 0, 127);
    // For n = 1, 63 gives about -1.4 and 64 about +1.4; no value gives 0.
    return 180.0 * n * (2 * held - 127) / 127.0;  // exact at both ends, and its sign at the middle
}

bool knob_learning::drives(const controller_event &e)
{
    knob_controller moved;
    moved.channel = e.channel;
    moved.controller = e.controller;
    // Learning comes before the comparison, so the first event already drives.
    if (!learned_.known())
        learned_ = moved;
    return learned_ == moved;
}
