// The twist: every frame of a range turned about the centre of the left/right plane by an angle
// that grows across the range.
#pragma once
#include <cstdint>
#include <string>

#include "frames.h"

// The lengths of fade edges offered, in ms.
constexpr int fade_lengths_ms[] = {0, 5, 10, 20, 50};

// A point of a drawn course: where in the range (its progress, 0 to 1) and the angle there, in
// degrees (positive towards "left"; "right" turns the other way, as for the other courses).
struct course_point {
    double progress = 0;
    double degrees = 0;
    bool operator==(const course_point &o) const { return progress == o.progress && degrees == o.degrees; }
};

// The most points a drawn course has.
constexpr int course_points_max = 32;

// A drawn course: its points by rising progress, the first at 0 and the last at 1. With no
// points it is the straight line from (0, 0) to (1, 180 n), the untouched course.
struct twist_course {
    int count = 0;
    course_point points[course_points_max] = {};

    bool operator==(const twist_course &o) const
    {
        if (count != o.count)
            return false;
        for (int k = 0; k < count; ++k)
            if (!(points[k] == o.points[k]))
                return false;
        return true;
    }
};

// The course's points, the untouched course's two for `n` rotations where it has none.
twist_course course_points(const twist_course &course, int n);
// Does it hold 2 to course_points_max points, the first at progress 0 and the last at 1, the
// progress rising strictly, and every number finite (or no points at all)?
bool course_valid(const twist_course &course);
// The course as text, "P:D,P:D,...", each number with the digits that give it back exactly; and
// read back from that text (false, and `course` untouched, for text that is no valid course).
std::string course_text(const twist_course &course);
bool parse_course(const std::string &text, twist_course &course);

struct twist_options {
    bool full_turn = true;  // "0-360": the angle grows over the whole range; "0-180-0" (false):
                            //   it rises to n*pi in the middle and comes back to 0 at the end
    bool right = true;      // "right": the angle runs towards -n*pi; "left": towards +n*pi
    bool linear = true;     // "linear", or the smooth ease-in/ease-out curve
    int n = 1;              // number of rotations, 1 to 8
    int fade_ms = 0;        // fade edges: 0, 5, 10, 20 or 50 ms (0: none)
    bool fit = false;       // keep under full scale
    bool drawn = false;     // "drawn": the angle follows `course` (linear is then not looked at)
    twist_course course = {};  // the drawn course

    bool operator==(const twist_options &o) const
    {
        return full_turn == o.full_turn && right == o.right && linear == o.linear && drawn == o.drawn &&
               course == o.course && n == o.n && fade_ms == o.fade_ms && fit == o.fit;
    }
    bool operator!=(const twist_options &o) const { return !(*this == o); }
};
// With fade_ms 0 and fit off a twist is the plain twist below, bit for bit. Otherwise, of a range
// of n frames at a rate of R Hz (twist_plan.h carries it out):
//   Fade edges. F = floor((fade_ms * R + 500) / 1000) frames at each end, at most floor(n / 2).
//   Frame k of the range (0-based) lies on the rising edge for k < F, with w = (k + 0.5) / F,
//   and on the falling edge for k >= n - F, with w = (n - k - 0.5) / F, both in double. There,
//   with t = pi/2 * w in double, g_t = sin t and g_o = cos t (glibc), each value becomes
//       m = g_t * x + g_o * o
//   where x is the twisted value before its rounding (below) and o the value as it was (16-bit:
//   less 32768), each product and the sum rounded to double; m is then rounded, held and counted
//   as the precision's twist rounds, holds and counts x. Frames between the edges are twisted.
//   Keep under full scale. The gain g is the largest float from 0 to 1 for which no value g * x
//   (formed in double) of the range's frames, rounded as the twist rounds, passes the
//   precision's range (for floats: lies beyond +-1 once rounded); x is then g * x everywhere
//   above. g = 1 where no x passes. It is found by bisecting the floats from 0 to 1 against the
//   range's largest and smallest x, in double: rounding keeps the order of values, so those two
//   decide. The fades mix in the untouched sound, which may still pass full scale there: such
//   values are held and counted as any other.
// x is the rotation as the twist forms it in double: l*c - r*s and l*s + r*c, of the centred
// values at 16 bits; its rounding at 16 bits is to single precision after adding 32768, held
// within 0 .. 65535 and truncated; at 24 and 32 bits to the nearest integer, ties to even, held
// within the integers' range; for floats to single precision, nothing held.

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

// The twist at a file's own precision. The angle of each step is the same as for 16 bits
// (twist_angle, single precision), and its cosine c and sine s are glibc's std::cos and std::sin
// of it widened to double. Of a frame (l, r) the new values are formed in double exactly as
// written, each product and the difference or sum rounded, with no fused multiply-add:
//     left = l * c - r * s,    right = l * s + r * c
// Integers of `bits` bits (24 or 32), held sign-extended in int32_t, two per frame (left,
// right): l and r are the values themselves, and each new value is rounded to the nearest
// integer, ties to even (std::nearbyint), then clamped to -2^(bits-1) .. 2^(bits-1) - 1. Returns
// the number of values clamped.
uint64_t twist_frames_int(int32_t *values, frame_range range, const twist_options &opt, int bits,
                          int32_t *old_values = nullptr);
uint64_t twist_frames_int_reference(int32_t *values, frame_range range, const twist_options &opt,
                                    int bits);
// 32-bit float, full scale +-1, two per frame: l and r are the values widened to double, and each
// new value is rounded to single precision. Nothing is clamped: values beyond +-1 stay beyond it,
// infinities and NaNs go through the same arithmetic. Returns 0.
uint64_t twist_frames_float(float *values, frame_range range, const twist_options &opt,
                            float *old_values = nullptr);
uint64_t twist_frames_float_reference(float *values, frame_range range, const twist_options &opt);
// As for 16 bits, `old_values` (null: nowhere) receives the range's values as they were, two per
// frame, each stretch just before it is twisted; the *_reference functions do the twist the
// straightforward way (one thread, std::cos and std::sin for every frame), and the others give
// exactly their values and clip counts, only faster.

// The curve value of step `step` (0-based) of a twist over `steps` frames: the progress
// step/steps, folded for "0-180-0", put through the smooth curve and given the sign of the
// direction. Multiplied by n*pi it is the angle ("linear" and "smooth"; a drawn course's
// curve is twist_course_curve).
float twist_curve(uint32_t step, uint32_t steps, const twist_options &opt);

// The drawn course. Step i's progress p is formed as for the others (i / steps in double,
// rounded to single precision, folded for "0-180-0"), then widened to double. Of the course's
// points (p_k, d_k) (course_points), with q_k = d_k / (180 n) in double, the two around p are
// those of the last k below the last point with p_k <= p, and
//     q = q_k + (q_{k+1} - q_k) * ((p - p_k) / (p_{k+1} - p_k))
// each operation rounded to double; "right" negates q, and the angle is q * n*pi in double
// rounded to single precision. The untouched course gives q_0 = 0 and q_1 = 1, so q = p and the
// angle is "linear"'s, bit for bit. Only the reference functions do this: the vector kernels
// hand a drawn course's steps to them.
double twist_course_curve(uint32_t step, uint32_t steps, const twist_options &opt);

// The angle in radians (single precision) by which that step turns its frame.
float twist_angle(uint32_t step, uint32_t steps, const twist_options &opt);
