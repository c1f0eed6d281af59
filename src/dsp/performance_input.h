// SPDX-License-Identifier: GPL-3.0-or-later
// What a performance reads its angle from: a source (the pointer over the strip, or another
// control) that gives where it stands, as a position from -1 (the bottom of the course's lane)
// to 1 (its top) or as an angle in degrees, and when it was read. The angle of a position is the
// drawn course's lane's: the middle 0, the top +180 n degrees, the bottom -180 n, in whole
// degrees.
#pragma once
#include <chrono>

// Where a source stands, read at `at`.
struct performance_reading {
    enum class kind {
        none,      // the source has nothing to give (yet)
        position,  // `value` is a position, -1 .. 1
        degrees,   // `value` is the angle itself, in degrees
    };
    kind what = kind::none;
    double value = 0;
    std::chrono::steady_clock::time_point at{};
};

// A source of a performance's angle. read() is called from the program's thread while the
// performance goes on, about every 10 ms.
class performance_input {
public:
    virtual ~performance_input() = default;
    virtual performance_reading read() = 0;
};

// The whole degrees of `position` (held within -1 .. 1) on the course's lane for `n` rotations:
// position times 180 n, rounded half away from 0.
double lane_degrees(double position, int n);

// The angle a reading gives for `n` rotations: a position's lane_degrees, an angle held within
// -180 n .. 180 n (0 for one that is no number); 0 for none.
double performance_degrees(const performance_reading &reading, int n);
