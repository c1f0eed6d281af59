// The twist: every frame of a range turned about the centre of the left/right plane by an angle
// that grows across the range.
#pragma once
#include <cstdint>

#include "frames.h"

struct twist_options {
    bool full_turn = true;  // "0-360": the angle grows over the whole range; "0-180-0" (false):
                            //   it rises to n*pi in the middle and comes back to 0 at the end
    bool right = true;      // "right": the angle runs towards -n*pi; "left": towards +n*pi
    bool linear = true;     // "linear", or the smooth ease-in/ease-out curve
    int n = 1;              // number of rotations, 1 to 8
};

// The frames a selection of view columns covers: first frame and the frame past the end, both
// made even.
frame_range twist_range(uint32_t len_frames, int start_col, int stop_col);

// Twists `range` of `values` (interleaved unsigned 16-bit, two per frame) in place. Returns the
// number of values that were clamped to 0 or 65535.
uint64_t twist_frames(uint16_t *values, frame_range range, const twist_options &opt);

// twist_frames that also writes the range's values as they were to `old_values` (two per frame
// of the range; null: nowhere), each stretch just before it is twisted, while it is in the cache
// anyway: an undo step costs no pass over memory of its own.
uint64_t twist_frames_keeping(uint16_t *values, frame_range range, const twist_options &opt,
                              uint16_t *old_values);

// The same twist done the straightforward way: one thread, glibc's cos and sin for every frame.
// twist_frames gives exactly its result, only faster; the tests and the benchmark hold one
// against the other.
uint64_t twist_frames_reference(uint16_t *values, frame_range range, const twist_options &opt);

// The curve value of step `step` (0-based) of a twist over `steps` frames: the progress
// step/steps, folded for "0-180-0", put through the smooth curve and given the sign of the
// direction. Multiplied by n*pi it is the angle.
float twist_curve(uint32_t step, uint32_t steps, const twist_options &opt);

// The angle in radians (single precision) by which that step turns its frame.
float twist_angle(uint32_t step, uint32_t steps, const twist_options &opt);
