// SPDX-License-Identifier: GPL-3.0-or-later
// A performance's take: the angle each block of the looping selection was turned by, noted as the
// block was made, and what it gives when it is kept: one pass of the loop as a drawn course.
#pragma once
#include <cstdint>
#include <vector>

#include "course_thinning.h"
#include "twist_options.h"

// A block of the loop made while performing: where it began in the play (frames since the play
// began, over every pass) and the angle in degrees it was turned by.
struct take_block {
    uint64_t index = 0;
    double degrees = 0;
};

// What keeping a take gives.
struct kept_take {
    bool any = false;        // false: no block was heard, and nothing is kept
    bool whole_pass = false; // the last whole pass (true), or the pass under way
    double heard_part = 0;   // how much of the pass under way was heard, 0 .. 1
    thinned_course course;   // the pass as a drawn course, within 1 degree where 32 points do
};

// The pass's blocks (progress in the loop and degrees, progress rising within 0 .. 1) as the
// points of a course from progress 0 to 1: the first block's angle held from 0 to it, the last
// block's from it to 1.
std::vector<course_point> pass_points(const std::vector<course_point> &blocks);

class performance_take {
public:
    // A take of a loop of `loop_frames` frames (not 0).
    explicit performance_take(uint32_t loop_frames) : loop_frames_(loop_frames) {}

    // A block made, in the order they are made.
    void add(const take_block &block);

    // The take kept while the play's frame `heard_index` is heard: the pass under way, or where
    // less than half of it has been heard, the last whole pass, if the take holds one. The blocks
    // of the pass under way are those heard.
    kept_take keep(uint64_t heard_index) const;

    uint32_t loop_frames() const { return loop_frames_; }

private:
    // The blocks of pass `pass` that began before `end_index`, as progress and degrees.
    std::vector<course_point> pass_blocks(uint64_t pass, uint64_t end_index) const;

    uint32_t loop_frames_;
    uint64_t began_index_ = UINT64_MAX;  // where the take's first block began
    std::vector<take_block> blocks_;  // of the last two passes noted and the one under way
};
