// Turning a WAV file's values into the program's 16-bit stereo values.
#include "wav_convert.h"

#include <cmath>

namespace wav_convert {

namespace {

// Allegro keeps 16-bit values unsigned: 0x8000 is silence.
inline uint16_t unsigned_form(int16_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u); }

} // namespace

int16_t dither_to_16(double x, tpdf_dither &dither, uint64_t &clamped)
{
    if (!(x >= -1.0 && x <= 1.0)) {
        ++clamped;
        if (std::isnan(x))
            return 0;
        return x > 0 ? int16_t{32767} : int16_t{-32768};
    }
    const double offset = dither.next() / 65536.0;
    const double v = std::floor(x * 32768.0 + offset + 0.5);
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return static_cast<int16_t>(v);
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

void dither(const double *in, uint16_t *out, std::size_t frames, int channels, tpdf_dither &dither,
            uint64_t &clamped)
{
    if (channels == 2) {
        for (std::size_t k = 0; k < 2 * frames; ++k)
            out[k] = unsigned_form(dither_to_16(in[k], dither, clamped));
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const uint16_t v = unsigned_form(dither_to_16(in[i], dither, clamped));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
}

} // namespace wav_convert
