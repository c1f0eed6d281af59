// SPDX-License-Identifier: GPL-3.0-or-later
#include "performance_input.h"

#include <cmath>

double lane_degrees(double position, int n)
{
    const double full = 180.0 * n;
    const double p = position < -1 ? -1 : (position > 1 ? 1 : position);
    // With n = 2, position 0.33 gives 0.33 * 360 = 118.8, so 119.
    return std::round(p * full);
}

double performance_degrees(const performance_reading &reading, int n)
{
    const double full = 180.0 * n;
    switch (reading.what) {
    case performance_reading::kind::none: return 0;
    case performance_reading::kind::position: return lane_degrees(reading.value, n);
    case performance_reading::kind::degrees:
        // Infinities give 0 too, not the limit on their side.
        if (!std::isfinite(reading.value))
            return 0;
        // Fractions stay, unlike a position's: with n = 1, 100.5 remains 100.5 and 200 becomes
        // 180.
        return reading.value < -full ? -full : (reading.value > full ? full : reading.value);
    }
    return 0;
}
