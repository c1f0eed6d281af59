// The forms a sample's values take in memory, the storage of the wider forms, and the 16-bit
// copy of them that is heard.
//
// A file of 16 bits or fewer is held as today: Allegro's unsigned 16-bit values (0x8000 is
// silence), two per frame. A file of 24 or 32 integer bits is held as int32_t, sign-extended (a
// 24-bit value lies in -2^23 .. 2^23 - 1), and a float file (32 or 64 bits) as float, full scale
// +-1: both two per frame, left then right. Those wider forms also keep a 16-bit copy for the
// voice and the console dump.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "frames.h"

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

// The values of a wider form: a block from malloc, with one owner.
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

// The 16-bit copy of wide values that is heard: for each value x as a fraction of full scale
// (an integer v of B bits is v / 2^(B-1), exactly), floor(x * 32768 + d + 0.5) held within
// -32768 .. 32767, in the unsigned form (^ 0x8000), where d is triangular dither of +-1 LSB.
// d depends only on the value's place (2 * frame + channel) in the sample, never on what was
// copied before, so a copy of any range equals that range of a copy of the whole: a twist, an
// undo or a redo brings the copy up to date over their own frames only. A value beyond full
// scale (or not a number) takes no dither and becomes the extreme on its side (NaN: silence).
//
// Writes frames `range` of `values` (of `form`, the whole sample's) to the same frames of `out`
// (the whole sample's 16-bit values). Long ranges are split over threads (memory_job_parts).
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
