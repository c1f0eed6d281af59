// SPDX-License-Identifier: GPL-3.0-or-later
// The twist's rules, written once: how the angle of each step is formed (its progress, the fold
// of "0-180-0", the smooth curve, the direction), how a frame is turned, and, for each precision,
// how a value is read into that double arithmetic, rounded, held within its range and counted.
// The straightforward steps, the planned twist (fades, the fitting gain, the forecast) and the
// vector kernels all take them from here; effect.h defines what they compute.
//
// The steps every lane shares (twist_rules_lanes.inc) are templates on `Lanes`: one_lane below
// for one step at a time, or a kernel's own vectors (its floats and doubles as the compiler's
// vectors, and its conversions lane by lane). Each line is then the same IEEE operation in every
// lane of every kernel as in the straightforward code.
#pragma once
#include <cmath>
#include <cstdint>

#include "sound_data.h"
#include "twist_options.h"

// What the angle of every step of a range depends on, worked out once for the range.
struct angle_course {
    double steps;  // frames in the range
    double npi;    // n * pi
    bool fold;     // "0-180-0"
    bool smooth;   // the smooth curve rather than the straight line
    bool right;    // towards -n*pi

    angle_course(uint32_t range_frames, const twist_options &opt)
        : steps(static_cast<double>(range_frames)),
          npi(static_cast<double>(opt.n) * 3.141592653589793),
          fold(!opt.full_turn),
          smooth(opt.transition == twist_transition::smooth),
          right(opt.right)
    {
    }
};

// One step at a time: the lanes of the straightforward code.
struct one_lane {
    using floats = float;
    using doubles = double;
    static double widen(const float &f) { return static_cast<double>(f); }
    static float narrow(const double &d) { return static_cast<float>(d); }
};

// The steps every lane shares: lane_steps<Lanes>, with progress_of, curve_of, angle_of and turn.
#include "twist_rules_lanes.inc"

// The curve value of step `step` (0-based) of a twist over `steps` frames: the progress
// step/steps, folded for "0-180-0", put through the smooth curve and given the sign of the
// direction, as curve_of forms it. Multiplied by n*pi it is the angle ("linear" and "smooth"; a
// drawn course's curve is twist_course_curve).
float twist_curve(uint32_t step, uint32_t steps, const twist_options &opt);

// The drawn course. Step i's progress p is formed as for the others (progress_of), then widened
// to double. Of the course's points (p_k, d_k) (course_points), with q_k = d_k / (180 n) in
// double, the two around p are those of the last k below the last point with p_k <= p, and
//     q = q_k + (q_{k+1} - q_k) * ((p - p_k) / (p_{k+1} - p_k))
// each operation rounded to double; "right" negates q, and the angle is q * n*pi in double
// rounded to single precision. The untouched course gives q_0 = 0 and q_1 = 1, so q = p and the
// angle is "linear"'s, bit for bit. The vector kernels form the same operations lane by lane
// (step_angles in twist_kernel_body.inc).
double twist_course_curve(uint32_t step, uint32_t steps, const twist_options &opt);

// The angle in radians (single precision) by which that step turns its frame.
float twist_angle(uint32_t step, uint32_t steps, const twist_options &opt);

// The turn of step `step` done the straightforward way: glibc's std::cos and std::sin of its
// angle widened to double.
struct step_turn {
    double c, s;

    step_turn(uint64_t step, uint32_t steps, const twist_options &opt)
    {
        const float a = twist_angle(static_cast<uint32_t>(step), steps, opt);
        c = std::cos(static_cast<double>(a));
        s = std::sin(static_cast<double>(a));
    }
    double left(double l, double r) const
    {
        double new_l, new_r;
        lane_steps<one_lane>::turn(l, r, c, s, new_l, new_r);
        return new_l;
    }
    double right(double l, double r) const
    {
        double new_l, new_r;
        lane_steps<one_lane>::turn(l, r, c, s, new_l, new_r);
        return new_r;
    }
};

// Each precision's rules: the type of its values, how one is read into the twist's double
// arithmetic, how a new value x (formed in double) is rounded, whether it passes the range, and
// how it is written, held at an end of the range and counted in `held`; whether it holds values
// at all; and full scale.

// 16 bits: unsigned values, 32768 the centre (silence). A new value is rounded to single
// precision after adding the centre, held within 0 .. 65535 and truncated.
struct rules_16 {
    using value = uint16_t;
    static constexpr int centre = 32768;
    static constexpr int highest = 65535;  // 0 is the lowest
    static constexpr bool holds = true;

    static double read(value v) { return static_cast<double>(static_cast<int>(v) - centre); }
    static float rounded(double x) { return static_cast<float>(x + static_cast<double>(centre)); }
    static bool passes(double x)
    {
        const float f = rounded(x);
        return f < 0.0f || f > static_cast<float>(highest);
    }
    static value write(double x, uint64_t &held)
    {
        float f = rounded(x);
        if (f < 0.0f) {
            f = 0.0f;
            ++held;
        } else if (f > static_cast<float>(highest)) {
            f = static_cast<float>(highest);
            ++held;
        }
        return static_cast<value>(static_cast<int>(f));
    }
    static double full_scale() { return 32768.0; }
};

// Integers of 24 or 32 bits, held sign-extended in int32_t. A new value is rounded to the nearest
// integer, ties to even, and held within -2^(bits-1) .. 2^(bits-1) - 1.
struct rules_int {
    using value = int32_t;
    static constexpr bool holds = true;
    double lowest;   // -2^(bits-1)
    double highest;  // 2^(bits-1) - 1

    explicit rules_int(int bits)
        : lowest(-std::ldexp(1.0, bits - 1)), highest(std::ldexp(1.0, bits - 1) - 1.0)
    {
    }
    static double read(value v) { return static_cast<double>(v); }
    static double rounded(double x) { return std::nearbyint(x); }
    bool passes(double x) const
    {
        const double y = rounded(x);
        return y < lowest || y > highest;
    }
    value write(double x, uint64_t &held) const
    {
        double y = rounded(x);
        if (y < lowest) {
            y = lowest;
            ++held;
        } else if (y > highest) {
            y = highest;
            ++held;
        }
        return static_cast<value>(y);
    }
    double full_scale() const { return -lowest; }
};

// 32-bit floats, full scale +-1. A new value is rounded to single precision; nothing is held:
// values beyond +-1 stay beyond it, infinities and NaNs go through the same arithmetic.
struct rules_float {
    using value = float;
    static constexpr bool holds = false;  // passes() only says a value lies beyond full scale

    static double read(value v) { return static_cast<double>(v); }
    static float rounded(double x) { return static_cast<float>(x); }
    static bool passes(double x) { return std::fabs(rounded(x)) > 1.0f; }
    static value write(double x, uint64_t &) { return rounded(x); }
    static double full_scale() { return 1.0; }
};

// Calls work(rules) with the rules of `form`'s precision and returns what it returns: the one
// place where a form known only at run time chooses its rules.
template <typename Work>
auto with_rules(value_form form, const Work &work)
{
    switch (form.prec) {
    case precision::int32: return work(rules_int(form.bits));
    case precision::float32: return work(rules_float{});
    case precision::int16: break;
    }
    return work(rules_16{});
}
