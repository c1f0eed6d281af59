// Turning a file's values into the forms the program holds and back.
#include "wav_convert.h"

#include <cmath>
#include <cstring>

namespace wav_convert {

namespace {

// Allegro keeps 16-bit values unsigned: 0x8000 is silence.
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

void shift_down(int32_t *values, std::size_t count, int bits)
{
    const int shift = 32 - bits;
    if (shift == 0)
        return;
    for (std::size_t k = 0; k < count; ++k)
        values[k] >>= shift;  // arithmetic: the sign is kept
}

void unpack_24(const unsigned char *in, int32_t *out, std::size_t count)
{
    // Four bytes at a time, the value's three in the top of a word: a shift right brings them
    // down with the sign. The last value is read byte by byte, so that no byte past `in` is read.
    std::size_t k = 0;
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

void pack_24(const int32_t *in, unsigned char *out, std::size_t count)
{
    // Four bytes at a time, each word's top byte written over by the next value's first; the
    // last value is written byte by byte, so that no byte past its three is written.
    std::size_t k = 0;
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

} // namespace wav_convert
