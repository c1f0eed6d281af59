// SPDX-License-Identifier: GPL-3.0-or-later
#include "pointer_input.h"

#include "course_edit.h"

// Turns the pointer's height within the strip into a lane position, stamped with the steady
// clock's time.
performance_reading pointer_input::read()
{
    course_lane lane;
    lane.height = strip_.h;
    const int y = gui_mouse_y() - strip_.y;
    return {performance_reading::kind::position, lane.position_at(y), std::chrono::steady_clock::now()};
}
