// SPDX-License-Identifier: GPL-3.0-or-later
// What the twist's tests share: the dialog's options by name, every combination of them, and
// deterministic pseudo-random numbers for their values.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effect.h"
#include "frames.h"
#include "sound_data.h"

namespace twist_cases {

inline bool is_linear(const twist_options &opt) { return opt.transition == twist_transition::linear; }

inline twist_options options(bool full_turn, bool right, bool linear, int n)
{
    twist_options opt;
    opt.full_turn = full_turn;
    opt.right = right;
    opt.transition = linear ? twist_transition::linear : twist_transition::smooth;
    opt.n = n;
    return opt;
}

inline std::string describe(const twist_options &opt)
{
    return std::string(opt.full_turn ? "0-360" : "0-180-0") + (opt.right ? " right" : " left") +
           (is_linear(opt) ? " linear" : " smooth") + " n=" + std::to_string(opt.n);
}

// Every combination of the dialog's options.
inline std::vector<twist_options> all_options()
{
    std::vector<twist_options> all;
    for (bool full_turn : {true, false})
        for (bool right : {true, false})
            for (bool linear : {true, false})
                for (int n = 1; n <= 8; ++n)
                    all.push_back(options(full_turn, right, linear, n));
    return all;
}

// Deterministic pseudo-random numbers (xorshift64*).
struct random_source {
    uint64_t state;
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Du;
    }
    // Uniform in [-1, 1), 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }
};

// The twist of `range` of `values` (the whole sample's, two per frame of `form`) done the
// straightforward way at the precision of `form`; returns the values clamped.
inline uint64_t reference_twist(value_form form, void *values, frame_range range, const twist_options &opt)
{
    switch (form.prec) {
    case precision::int16: return twist_frames_reference(static_cast<uint16_t *>(values), range, opt);
    case precision::int32: return twist_frames_int_reference(static_cast<int32_t *>(values), range, opt, form.bits);
    case precision::float32: return twist_frames_float_reference(static_cast<float *>(values), range, opt);
    }
    return 0;
}

// The precisions a twist works at, by name, for tests that go over all of them.
struct form_case {
    const char *name;
    value_form form;
};
inline const form_case all_forms[] = {
    {"16-bit", form_int16}, {"24-bit", form_int24}, {"32-bit", form_int32}, {"float", form_float}};

// Stores `v` (full scale 1) as value k of `data`, held in `form` (int16, 24-bit or float): a
// loud tone's value as the tests make it.
inline void store_tone_value(value_form form, unsigned char *data, uint64_t k, double v)
{
    if (form == form_int16)
        reinterpret_cast<uint16_t *>(data)[k] = static_cast<uint16_t>(32768 + std::lround(v * 32000));
    else if (form == form_int24)
        reinterpret_cast<int32_t *>(data)[k] = static_cast<int32_t>(std::lround(v * 8000000));
    else
        reinterpret_cast<float *>(data)[k] = static_cast<float>(v);
}

}  // namespace twist_cases
