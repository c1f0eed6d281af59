// SPDX-License-Identifier: GPL-3.0-or-later
#include "knob_input.h"

// Turns the knob's last value into degrees, using the rotation count as it stands at each call.
performance_reading knob_input::read()
{
    const knob_turn turn = knob_.last_turn();
    if (!turn.turned)
        return performance_reading{};
    return {performance_reading::kind::degrees, knob_degrees(turn.value, rotations_), turn.at};
}
