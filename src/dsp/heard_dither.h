// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of the 16-bit copy of wide values (sound_data.h says what the copy is): the dither of
// a value's place and the rounding of an integer of B bits to 16. One definition, inline and
// without a branch, for every loop that makes the copy or reads it as it makes it, so that the
// compiler can turn each such loop into vectors.
#pragma once
#include <cstdint>

namespace heard {

// The mix of a value's place: the place's high half (0 or 1) and a fixed seed folded into its
// low half, then a strong 32-bit mix of that (lowbias32), whose two 16-bit halves are the two
// uniform values.
inline uint32_t fold_of(uint64_t place)
{
    return static_cast<uint32_t>(place >> 32) * 0x9E3779B9u ^ 0x54776973u;
}

inline uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

inline uint32_t place_mix(uint64_t place)
{
    return mix(static_cast<uint32_t>(place) ^ fold_of(place));
}

// The dither in 1/65536 of an LSB, -65535 .. 65535, triangular.
inline int32_t dither_of_mix(uint32_t x)
{
    return static_cast<int32_t>(x & 0xFFFFu) + static_cast<int32_t>(x >> 16) - 65535;
}

inline int32_t held_16(int32_t v)
{
    return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

inline uint16_t unsigned_16(int32_t v)
{
    return static_cast<uint16_t>(static_cast<uint16_t>(held_16(v)) ^ 0x8000u);
}

// Integers of B bits: in 1/65536 of a 16-bit LSB the value is v * 2^(32 - B), and the rounding
// is a floor after adding half an LSB (32768 of those units). Split as v = hi * 2^(B - 16) + lo,
// that is hi + floor((lo * 2^(32 - B) + d + 32768) / 2^16), every step within 32 bits.
struct int_rounding {
    int shift;         // B - 16
    int32_t low_mask;  // lo's bits
    int low_scale;     // 32 - B

    explicit int_rounding(int bits)
        : shift(bits - 16), low_mask((int32_t{1} << (bits - 16)) - 1), low_scale(32 - bits) {}

    // The value v dithered by d, before it is held within 16 bits.
    int32_t operator()(int32_t v, int32_t d) const
    {
        return (v >> shift) + ((((v & low_mask) << low_scale) + d + 32768) >> 16);
    }
};

}  // namespace heard
