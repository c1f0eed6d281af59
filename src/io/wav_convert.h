// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a file's values into the forms the program holds and back: exact widening of 16-bit
// and narrower values, packed 24-bit values to int32_t and back, a mono channel put in both, and
// TPDF dither where a save drops bits.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound_data.h"
#include "wav_load.h"

namespace wav_convert {

// Triangular dither of +-1 LSB from a fixed seed: the same sequence for every file, so the same
// values always narrow the same way.
class tpdf_dither {
public:
    // The next offset in 1/65536 of an LSB: the sum of two uniform values, from -65535 to 65535
    // (exclusive of +-1 LSB), 0 the most likely.
    int32_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const auto r = static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
        return static_cast<int32_t>(r >> 16) + static_cast<int32_t>(r & 0xFFFFu) - 65535;
    }

private:
    uint64_t state_ = 0x5477697374656421ull;  // any fixed non-zero seed
};

// One value x as a fraction of full scale (-1..1) to a signed integer of `bits` bits (8 to 24):
// floor(x * 2^(bits-1) + d + 1/2) for the next dither offset d, held within the integer's range.
// A value beyond full scale (or not a number) takes no dither: it becomes the extreme on its side
// (not a number: silence) and is counted in `clamped`.
int32_t dither_to(double x, int bits, tpdf_dither &dither, uint64_t &clamped);
inline int16_t dither_to_16(double x, tpdf_dither &dither, uint64_t &clamped)
{
    return static_cast<int16_t>(dither_to(x, 16, dither, clamped));
}

// Values `first` .. first + count - 1 (places in the whole sample, 2 per frame) of `values`, held
// in `form`, narrowed to `bits` bits (fewer than the form holds) with `dither` into `out`, one
// signed value each, in the low bits.
void narrow(value_form form, const void *values, std::size_t first, std::size_t count, int bits,
            tpdf_dither &dither, uint64_t &clamped, int32_t *out);

// `frames` frames of `channels` (1 or 2) values each: `in` to the program's unsigned stereo form
// in `out` (2 * frames values). For 1 channel, `in` may be the second half of `out` (in ==
// out + frames), so that a mono block read into the place of its stereo frames is widened there.
void widen(const int16_t *in, uint16_t *out, std::size_t frames, int channels);

// A mono block of `frames` values read into the second half of the place of its stereo frames
// (at values + frames) put in both channels of those frames, in place.
template <typename Value>
void spread_mono(Value *values, std::size_t frames)
{
    // Frame i is written to values[2i] and values[2i + 1]; its mono value lies at values[frames
    // + i], past everything written before it, and is read first.
    for (std::size_t i = 0; i < frames; ++i) {
        const Value v = values[frames + i];
        values[2 * i] = v;
        values[2 * i + 1] = v;
    }
}

// Counts the values of `values[0 .. count - 1]` that are NaN or infinite, into `counted`.
void count_non_numbers(const float *values, std::size_t count, non_numbers &counted);

// `in[0 .. count - 1]` copied to `out` as numbers an encoder can take: a NaN as 0, an infinity
// as full scale on its side (+1 or -1), each counted in `counted`; every other value as it is.
void as_numbers(const float *in, float *out, std::size_t count, non_numbers &counted);

// Holds each of `values[0 .. count - 1]` within -most .. most, in place; gives how many were
// beyond.
uint64_t hold_within(float *values, std::size_t count, float most);

// libsndfile's int values (a B-bit value in the top B bits) to the program's (sign-extended,
// in the low B bits), in place: each shifted right by 32 - bits.
void shift_down(int32_t *values, std::size_t count, int bits);

// Packed little-endian 24-bit values (3 bytes each) to sign-extended int32_t, and back, on a
// little-endian host.
void unpack_24(const unsigned char *in, int32_t *out, std::size_t count);
void pack_24(const int32_t *in, unsigned char *out, std::size_t count);

} // namespace wav_convert
