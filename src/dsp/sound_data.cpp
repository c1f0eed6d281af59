// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "heard_dither.h"
#include "job_parts.h"
#include "memory_pages.h"
#include "second_thread.h"

value_storage value_storage::allocate(value_form form, uint64_t frames)
{
    value_storage storage;
    const uint64_t bytes = (frames > 0 ? frames : 1) * form.frame_bytes();
    if (bytes / form.frame_bytes() != (frames > 0 ? frames : 1) || bytes > SIZE_MAX)
        return storage;
    storage.data_.reset(std::malloc(static_cast<std::size_t>(bytes)));
    return storage;
}

bool value_storage::resize(value_form form, uint64_t frames)
{
    if (!data_)
        return false;
    const uint64_t bytes = (frames > 0 ? frames : 1) * form.frame_bytes();
    if (bytes > SIZE_MAX)
        return false;
    void *moved = std::realloc(data_.get(), static_cast<std::size_t>(bytes));
    if (!moved)
        return false;
    (void)data_.release();
    data_.reset(moved);
    return true;
}

sound_data sound_data::allocate(value_form form, uint64_t frames, int rate_hz)
{
    sound_data snd;
    if (frames > UINT32_MAX)
        return snd;
    value_storage values = value_storage::allocate(form, frames);
    if (!values)
        return snd;
    snd.form_ = form;
    snd.frames_ = static_cast<uint32_t>(frames);
    snd.rate_hz_ = rate_hz;
    snd.values_ = std::move(values);
    return snd;
}

bool sound_data::resize(uint64_t frames)
{
    if (!values_ || frames > UINT32_MAX)
        return false;
    if (!values_.resize(form_, frames) && frames > frames_)
        return false;
    frames_ = static_cast<uint32_t>(frames);
    return true;
}

std::vector<freed_block> sound_data::release_blocks()
{
    std::vector<freed_block> blocks;
    if (values_)
        blocks.push_back({values_.release(), std::size_t{frames_} * form_.frame_bytes()});
    frames_ = 0;
    return blocks;
}

namespace {

using heard::dither_of_mix;
using heard::fold_of;
using heard::mix;
using heard::unsigned_16;

// Integers of B bits, rounded as heard::int_rounding says. The loop has no branch, so that the
// compiler turns it into vectors; built for AVX2 beside the plain form and chosen as the
// processor allows.
__attribute__((target_clones("avx2", "default"), optimize("O3")))
// `values` and `out` hold the values of places first_value onwards.
void copy_ints(const int32_t *values, int bits, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    const heard::int_rounding round(bits);
    // Places inside one stretch share their high half; a stretch ends where the low half wraps.
    for (uint64_t k = first_value; k < end_value;) {
        const uint64_t stretch_end = std::min<uint64_t>(end_value, ((k >> 32) + 1) << 32);
        const uint32_t fold = fold_of(k);
        const uint32_t n = static_cast<uint32_t>(stretch_end - k);
        const int32_t *in = values + (k - first_value);
        uint16_t *to = out + (k - first_value);
        const uint32_t low0 = static_cast<uint32_t>(k);
        for (uint32_t i = 0; i < n; ++i)
            to[i] = unsigned_16(round(in[i], dither_of_mix(mix((low0 + i) ^ fold))));
        k = stretch_end;
    }
}

// Floats: floor(x * 32768 + d / 65536 + 0.5) in double, held within 16 bits; beyond full scale
// (or not a number) the extreme (silence), chosen lane by lane without a branch.
__attribute__((target_clones("avx2", "default"), optimize("O3")))
void copy_floats(const float *values, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    for (uint64_t k = first_value; k < end_value;) {
        const uint64_t stretch_end = std::min<uint64_t>(end_value, ((k >> 32) + 1) << 32);
        const uint32_t fold = fold_of(k);
        const uint32_t n = static_cast<uint32_t>(stretch_end - k);
        const float *in = values + (k - first_value);
        uint16_t *to = out + (k - first_value);
        const uint32_t low0 = static_cast<uint32_t>(k);
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t d = dither_of_mix(mix((low0 + i) ^ fold));
            const float f = in[i];
            const float g = f != f ? 0.0f : f;  // never a NaN into the conversion to integer
            const double scaled = static_cast<double>(g) * 32768.0 + static_cast<double>(d) * (1.0 / 65536.0) + 0.5;
            double v = std::floor(scaled);
            v = v > 32767.0 ? 32767.0 : v;
            v = v < -32768.0 ? -32768.0 : v;
            int32_t r = static_cast<int32_t>(v);
            r = f > 1.0f ? 32767 : r;
            r = f < -1.0f ? -32768 : r;
            r = f != f ? 0 : r;
            to[i] = static_cast<uint16_t>(static_cast<uint16_t>(r) ^ 0x8000u);
        }
        k = stretch_end;
    }
}

// A frame whose two values are equal is heard with its left value's dither on both sides, so
// that the channels stay equal: the right's copy is the left's. `values` and `out` hold the
// values of places first_value onwards; only whole frames inside them are looked at.
template <typename Value>
void keep_equal_channels(const Value *values, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    for (uint64_t k = first_value + (first_value & 1); k + 1 < end_value; k += 2) {
        const uint64_t i = k - first_value;
        out[i + 1] = values[i] == values[i + 1] ? out[i] : out[i + 1];
    }
}

// `values` and `out` hold the values of places first_value onwards.
void copy_values(value_form form, const void *values, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    switch (form.prec) {
    case precision::int16:
        std::memcpy(out, values, (end_value - first_value) * sizeof(uint16_t));
        break;
    case precision::int32:
        copy_ints(static_cast<const int32_t *>(values), form.bits, first_value, end_value, out);
        keep_equal_channels(static_cast<const int32_t *>(values), first_value, end_value, out);
        break;
    case precision::float32:
        copy_floats(static_cast<const float *>(values), first_value, end_value, out);
        keep_equal_channels(static_cast<const float *>(values), first_value, end_value, out);
        break;
    }
}

// The values of places first .. end - 1 of the whole sample's `values`, into the whole sample's
// `out`.
void copy_places(value_form form, const void *values, uint64_t first, uint64_t end, uint16_t *out)
{
    const void *from = static_cast<const unsigned char *>(values) + first * form.value_bytes();
    copy_values(form, from, first, end, out + first);
}

}  // namespace

int32_t listening_dither(uint64_t place)
{
    return dither_of_mix(heard::place_mix(place));
}

void listening_copy(value_form form, const void *values, frame_range range, uint16_t *out)
{
    if (range.end <= range.first || !values || !out)
        return;
    const uint64_t first = 2 * uint64_t{range.first};
    const uint64_t end = 2 * uint64_t{range.end};
    // What a value's copy costs one core: 0.1 ns from 16 bits, 0.28 ns from 24 or 32 bits with
    // its dither, 2.3 ns from a float; a plain pass over 4, 12 and 90 bytes of memory.
    const uint64_t value_cost = form.prec == precision::int16 ? 4 : form.prec == precision::int32 ? 12 : 90;
    const unsigned parts = job_parts(end - first, value_cost, job_pace::memory);
    // Parts of whole cache lines of the copy, so that no two threads write one line.
    const uint64_t part_values = (end - first) / parts / 32 * 32;
    run_parts(parts, [&](unsigned k) {
        const uint64_t from = first + k * part_values;
        copy_places(form, values, from, k + 1 == parts ? end : from + part_values, out);
    });
}

void listening_copy_part(value_form form, const void *values, uint64_t first_frame, uint32_t frames, uint16_t *out)
{
    if (frames > 0 && values && out)
        copy_values(form, values, 2 * first_frame, 2 * (first_frame + frames), out);
}

const uint16_t *heard_reader::frames(frame_range frames)
{
    const uint64_t first_value = 2 * uint64_t{frames.first};
    if (!values_.form.wide())
        return static_cast<const uint16_t *>(values_.data) + first_value;
    if (made_.size() < 2 * std::size_t{frames.frames()})
        made_.resize(2 * std::size_t{frames.frames()});
    const void *from = static_cast<const unsigned char *>(values_.data) + first_value * values_.form.value_bytes();
    listening_copy_part(values_.form, from, frames.first, frames.frames(), made_.data());
    return made_.data();
}

uint16_t picture_value(value_form form, const void *values, uint64_t index)
{
    switch (form.prec) {
    case precision::int16: return static_cast<const uint16_t *>(values)[index];
    case precision::int32:
        return unsigned_16(static_cast<const int32_t *>(values)[index] >> (form.bits - 16));
    case precision::float32: {
        const double x = static_cast<const float *>(values)[index];
        if (std::isnan(x))
            return 0x8000;
        const double v = std::floor(std::min(std::max(x * 32768.0, -32768.0), 32767.0));
        return unsigned_16(static_cast<int32_t>(v));
    }
    }
    return 0x8000;
}
