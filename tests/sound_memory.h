// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds in memory for the tests: one made from 16-bit values, and the heard values of one.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound_data.h"

// A 16-bit sound of the unsigned `values` (two a frame) at `rate_hz`; none when memory is short.
inline sound_data sound_of(const std::vector<uint16_t> &values, int rate_hz)
{
    const std::size_t frames = values.size() / 2;
    sound_data snd = sound_data::allocate(form_int16, frames, rate_hz);
    if (snd)
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(2 * frames), snd.heard());
    return snd;
}

// The heard values of `snd`, two a frame: the values themselves for a 16-bit sound, else their
// 16-bit copy, made as it is heard.
inline std::vector<uint16_t> heard_values(const sound_data &snd)
{
    if (!snd)
        return {};
    heard_reader reader({snd.form(), snd.values()});
    const uint16_t *heard = reader.frames({0, snd.frames()});
    return std::vector<uint16_t>(heard, heard + 2 * std::size_t{snd.frames()});
}
