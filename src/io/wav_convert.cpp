// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a file's values into the forms the program holds and back.
#include "wav_convert.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace wav_convert {

namespace {

// The program keeps 16-bit values unsigned: 0x8000 is silence.
inline uint16_t unsigned_form(int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u); }

// Value k of `values` in `form` as a fraction of full scale; exact for every form (an int32_t of
// up to 32 bits is exact in a double).
inline double fraction(value_form form, const void *values, std::size_t k)
{
    switch (form.prec) {
    case precision::int16:
        return (static_cast<int32_t>(static_cast<const uint16_t *>(values)[k]) - 32768) / 32768.0;
    case precision::int32:
        return std::ldexp(static_cast<double>(static_cast<const int32_t *>(values)[k]), 1 - form.bits);
    case precision::float32: return static_cast<const float *>(values)[k];
    }
    return 0;
}

} // namespace

int32_t dither_to(double x, int bits, tpdf_dither &dither, uint64_t &clamped)
{
    const double top = std::ldexp(1.0, bits - 1);  // full scale in LSBs of `bits`
    if (!(x >= -1.0 && x <= 1.0)) {
        ++clamped;
        if (std::isnan(x))
            return 0;
        return x > 0 ? static_cast<int32_t>(top - 1) : static_cast<int32_t>(-top);
    }
    const double offset = dither.next() / 65536.0;
    const double v = std::floor(x * top + offset + 0.5);
    if (v > top - 1)
        return static_cast<int32_t>(top - 1);
    if (v < -top)
        return static_cast<int32_t>(-top);
    return static_cast<int32_t>(v);
}

void narrow(value_form form, const void *values, std::size_t first, std::size_t count, int bits,
            tpdf_dither &dither, uint64_t &clamped, int32_t *out)
{
    for (std::size_t k = 0; k < count; ++k)
        out[k] = dither_to(fraction(form, values, first + k), bits, dither, clamped);
}

void widen(const int16_t *in, uint16_t *out, std::size_t frames, int channels)
{
    if (channels == 2) {
        for (std::size_t k = 0; k < 2 * frames; ++k)
            out[k] = unsigned_form(in[k]);
        return;
    }
    // Frame i is written to out[2i] and out[2i + 1]; where in is the second half of out, in[i]
    // lies at out[frames + i], past everything written before it, and is read first.
    for (std::size_t i = 0; i < frames; ++i) {
        const uint16_t v = unsigned_form(in[i]);
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
}

void count_non_numbers(const float *values, std::size_t count, non_numbers &counted)
{
    for (std::size_t k = 0; k < count; ++k) {
        if (std::isnan(values[k]))
            ++counted.nans;
        else if (std::isinf(values[k]))
            ++counted.infinities;
    }
}

void as_numbers(const float *in, float *out, std::size_t count, non_numbers &counted)
{
    for (std::size_t k = 0; k < count; ++k) {
        float x = in[k];
        if (std::isnan(x)) {
            ++counted.nans;
            x = 0.0f;
        } else if (std::isinf(x)) {
            ++counted.infinities;
            x = x > 0 ? 1.0f : -1.0f;
        }
        out[k] = x;
    }
}

uint64_t hold_within(float *values, std::size_t count, float most)
{
    uint64_t held = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (values[k] > most) {
            values[k] = most;
            ++held;
        } else if (values[k] < -most) {
            values[k] = -most;
            ++held;
        }
    }
    return held;
}

void shift_down(int32_t *values, std::size_t count, int bits)
{
    const int shift = 32 - bits;
    if (shift == 0)
        return;
    for (std::size_t k = 0; k < count; ++k)
        values[k] >>= shift;  // arithmetic: the sign is kept
}

namespace {

// Values k .. count - 1, one at a time: four bytes read for each but the last, whose three are
// read byte by byte, so that no byte past `in` is read.
void unpack_24_from(const unsigned char *in, int32_t *out, std::size_t k, std::size_t count)
{
    for (; k + 1 < count; ++k) {
        uint32_t word;
        std::memcpy(&word, in + 3 * k, sizeof word);
        out[k] = static_cast<int32_t>(word << 8) >> 8;
    }
    for (; k < count; ++k) {
        const uint32_t word = uint32_t{in[3 * k]} | uint32_t{in[3 * k + 1]} << 8 | uint32_t{in[3 * k + 2]} << 16;
        out[k] = static_cast<int32_t>(word << 8) >> 8;
    }
}

// Values k .. count - 1, one at a time: each word's top byte written over by the next value's
// first, the last value byte by byte, so that no byte past its three is written.
void pack_24_from(const int32_t *in, unsigned char *out, std::size_t k, std::size_t count)
{
    for (; k + 1 < count; ++k) {
        const auto word = static_cast<uint32_t>(in[k]);
        std::memcpy(out + 3 * k, &word, sizeof word);
    }
    for (; k < count; ++k) {
        const auto word = static_cast<uint32_t>(in[k]);
        out[3 * k] = static_cast<unsigned char>(word);
        out[3 * k + 1] = static_cast<unsigned char>(word >> 8);
        out[3 * k + 2] = static_cast<unsigned char>(word >> 16);
    }
}

// Four values at a time with SSSE3's byte shuffle: 12 bytes to the top three bytes of four
// words, shifted down with their sign; and back. Each load or store of 16 bytes stays within the
// values' bytes: the last four values or fewer are left to the loops above.
__attribute__((target("ssse3"))) void unpack_24_ssse3(const unsigned char *in, int32_t *out, std::size_t count)
{
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    std::size_t k = 0;
    for (; k + 6 <= count; k += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_srai_epi32(_mm_shuffle_epi8(bytes, spread), 8));
    }
    unpack_24_from(in, out, k, count);
}

__attribute__((target("ssse3"))) void pack_24_ssse3(const int32_t *in, unsigned char *out, std::size_t count)
{
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t k = 0;
    // The store's last four bytes are zeros that the next store writes over.
    for (; k + 6 <= count; k += 4) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * k), _mm_shuffle_epi8(words, gather));
    }
    pack_24_from(in, out, k, count);
}

bool has_ssse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

} // namespace

void unpack_24(const unsigned char *in, int32_t *out, std::size_t count)
{
    if (has_ssse3())
        unpack_24_ssse3(in, out, count);
    else
        unpack_24_from(in, out, 0, count);
}

void pack_24(const int32_t *in, unsigned char *out, std::size_t count)
{
    if (has_ssse3())
        pack_24_ssse3(in, out, count);
    else
        pack_24_from(in, out, 0, count);
}

} // namespace wav_convert
