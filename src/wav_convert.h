// Turning a WAV file's values into the program's 16-bit stereo values: exact widening of 16-bit
// and narrower values, TPDF dither of wider ones, and a mono channel put in both.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wav_convert {

// Triangular dither of +-1 LSB from a fixed seed: the same sequence for every file, so the same
// file always converts to the same values.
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

// One value of full scale -1..1 (libsndfile's normalised double) to a signed 16-bit value:
// x * 32768 plus the dither, rounded to the nearest and held within -32768..32767. A value
// beyond full scale (or not a number) takes no dither: it becomes the extreme on its side
// (not a number: silence) and is counted in `clamped`.
int16_t dither_to_16(double x, tpdf_dither &dither, uint64_t &clamped);

// `frames` frames of `channels` (1 or 2) values each: `in` to Allegro's unsigned stereo form
// in `out` (2 * frames values). For 1 channel, `in` may be the second half of `out` (in ==
// out + frames), so that a mono block read into the place of its stereo frames is widened there.
void widen(const int16_t *in, uint16_t *out, std::size_t frames, int channels);
void dither(const double *in, uint16_t *out, std::size_t frames, int channels, tpdf_dither &dither,
            uint64_t &clamped);

} // namespace wav_convert
