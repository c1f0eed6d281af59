// SPDX-License-Identifier: GPL-3.0-or-later
// The forms a sound's values take in memory, their storage, the sound itself (sound_data) that
// holds them, and the 16-bit copy of the wider forms that is drawn and dumped, and heard where
// the sound device takes only 16 bits, made as it is needed.
//
// A file of 16 bits or fewer is held as unsigned 16-bit values (0x8000 is silence), two per
// frame. A file of 24 or 32 integer bits is held as int32_t, sign-extended (a
// 24-bit value lies in -2^23 .. 2^23 - 1), and a float file (32 or 64 bits) as float, full scale
// +-1: both two per frame, left then right. No 16-bit copy of the wider forms is kept: what
// reads them in 16 bits makes the copy of the stretch it reads (heard_reader).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frames.h"
#include "memory_pages.h"

enum class precision { int16, int32, float32 };

struct value_form {
    precision prec = precision::int16;
    int bits = 16;  // int16: 16; int32: 24 or 32; float32: 32

    bool wide() const { return prec != precision::int16; }
    std::size_t value_bytes() const { return prec == precision::int16 ? 2 : 4; }
    std::size_t frame_bytes() const { return 2 * value_bytes(); }
    bool operator==(const value_form &o) const { return prec == o.prec && bits == o.bits; }
    bool operator!=(const value_form &o) const { return !(*this == o); }
};

constexpr value_form form_int16{precision::int16, 16};
constexpr value_form form_int24{precision::int32, 24};
constexpr value_form form_int32{precision::int32, 32};
constexpr value_form form_float{precision::float32, 32};

// The values of a form: a block from malloc, with one owner.
class value_storage {
public:
    value_storage() = default;
    // Room for `frames` frames of `form` (at least one frame, so that data() is never null);
    // empty when memory is short.
    static value_storage allocate(value_form form, uint64_t frames);

    void *data() const { return data_.get(); }
    int32_t *ints() const { return static_cast<int32_t *>(data_.get()); }
    float *floats() const { return static_cast<float *>(data_.get()); }
    explicit operator bool() const { return data_ != nullptr; }
    // Room for `frames` frames (at least one), the values of the first ones kept: less for a
    // file that held fewer than its header said, more for one that gives more than was thought.
    // False, with the storage as it was, when memory is short.
    bool resize(value_form form, uint64_t frames);
    void reset() { data_.reset(); }
    // Gives up the block, which the caller then frees with std::free.
    void *release() { return data_.release(); }

private:
    struct free_deleter {
        void operator()(void *p) const { std::free(p); }
    };
    std::unique_ptr<void, free_deleter> data_;
};

// A sound in memory, with one owner: its values at the precision they are held at, its length in
// frames and its rate. The block comes from malloc, so that a loader can grow and shrink it with
// realloc as a file gives its frames, and a new load can hand the last sound's block to
// free_later.
class sound_data {
public:
    sound_data() = default;  // no sound: no frames, no blocks

    // Room for `frames` frames of `form` at `rate_hz` (at least one frame, so that the values
    // are never null), their values not yet written; no sound when memory is short or the frames
    // do not fit 32 bits.
    static sound_data allocate(value_form form, uint64_t frames, int rate_hz);

    // Whether a sound is held (its block exists, even for 0 frames).
    explicit operator bool() const { return static_cast<bool>(values_); }
    value_form form() const { return form_; }
    uint32_t frames() const { return frames_; }
    int rate_hz() const { return rate_hz_; }

    // The unsigned 16-bit values of the int16 form, 2 * frames() of them, heard as they are; null
    // for a wider form (whose 16-bit copy is made as it is needed) or when no sound is held.
    uint16_t *heard() { return form_.wide() ? nullptr : static_cast<uint16_t *>(values_.data()); }
    const uint16_t *heard() const { return form_.wide() ? nullptr : static_cast<const uint16_t *>(values_.data()); }
    // The values at their precision: unsigned 16-bit for the int16 form, else int32_t or float,
    // two per frame; null when no sound is held.
    void *values() { return values_.data(); }
    const void *values() const { return values_.data(); }
    // The wide values of the int32 or float form; null for any other.
    int32_t *ints() const { return form_.prec == precision::int32 ? values_.ints() : nullptr; }
    float *floats() const { return form_.prec == precision::float32 ? values_.floats() : nullptr; }

    // Makes the block hold `frames` frames (at least one), the values of the first ones kept:
    // more for a file that gives more than was thought, fewer for one that held fewer. False,
    // with the length as it was, when memory for more is short; fewer always succeeds (a block
    // that cannot be made smaller stays as it is).
    bool resize(uint64_t frames);

    // Gives up the block, for free_later, and holds no sound any more.
    std::vector<freed_block> release_blocks();

private:
    value_form form_ = form_int16;
    uint32_t frames_ = 0;
    int rate_hz_ = 0;
    value_storage values_;
};

// A sample's values where they are held, for what reads them: their form and the whole sample's
// values at it (null: no sample). Made from unsigned 16-bit values alone, they are of the int16
// form.
struct held_values {
    value_form form = form_int16;
    const void *data = nullptr;

    held_values() = default;
    held_values(value_form f, const void *d) : form(f), data(d) {}
    held_values(const uint16_t *values16) : data(values16) {}  // the int16 form's own values
    explicit operator bool() const { return data != nullptr; }
};

// The 16-bit copy of wide values that is drawn, dumped, and heard where the device takes only
// 16 bits: for each value x as a fraction of full scale
// (an integer v of B bits is v / 2^(B-1), exactly), floor(x * 32768 + d + 0.5) held within
// -32768 .. 32767, in the unsigned form (^ 0x8000), where d is triangular dither of +-1 LSB.
// d depends only on the value's place (2 * frame + channel) in the sample, never on what was
// copied before, so a copy of any range equals that range of a copy of the whole: what reads a
// stretch makes the copy of that stretch alone (heard_reader). One exception keeps equal
// channels equal (a mono file made stereo, a centred sound): the right value of a frame whose
// two values are equal takes the left's d, that of place 2 * frame. A value beyond full
// scale (or not a number) takes no dither and becomes the extreme on its side (NaN: silence).
//
// Writes frames `range` of `values` (of `form`, the whole sample's) to the same frames of `out`
// (the whole sample's 16-bit values). Long ranges are split over threads (job_parts).
void listening_copy(value_form form, const void *values, frame_range range, uint16_t *out);

// The same for `frames` frames held apart from the sample: `values` (of `form`) holds the
// sample's frames from `first_frame` on, and `out` receives their 16-bit copy, each value
// dithered by its place in the sample, as listening_copy makes it.
void listening_copy_part(value_form form, const void *values, uint64_t first_frame, uint32_t frames, uint16_t *out);

// The dither of value place `place` in 1/65536 of an LSB: -65535 .. 65535, triangular.
int32_t listening_dither(uint64_t place);

// Value `index` (2 * frame + channel) of `values` (of `form`) as the pictures draw it: in the
// unsigned 16-bit form, without dither: an integer of B bits loses its low B - 16 bits (a floor),
// a float x becomes floor(x * 32768) held within -32768 .. 32767 (not a number: silence).
uint16_t picture_value(value_form form, const void *values, uint64_t index);

// The 16-bit values of a sample as they are heard (the int16 form's own values, else the copy
// listening_copy_part makes of a wider form), read a stretch at a time: the stretch asked for is
// read in place for the int16 form, or its copy made into the reader's own buffer.
class heard_reader {
public:
    explicit heard_reader(held_values values) : values_(values) {}
    // The 16-bit values of frames `frames` of the sample, 2 * frames.frames() of them, left then
    // right; they stay until the next call.
    const uint16_t *frames(frame_range frames);
    // Whether frames() reads the sample's own values, so that the values after a stretch may be
    // read too.
    bool in_place() const { return !values_.form.wide(); }

private:
    held_values values_;
    std::vector<uint16_t> made_;
};
