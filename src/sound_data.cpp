/*
 * Brings interleaved stereo samples held as 16-bit values, wider integers or floats to unsigned
 * 16-bit values with silence at 32768. For playback, listening_copy turns a frame range into value
 * indices and copy_values picks the loop for the form, with dither where precision is lost. For
 * drawing, picture_value converts one value at a time without dither. The dither depends only on a
 * value's index, so a range gives the same output however it is divided.
 */
#include "sound_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "memory_pages.h"
#include "second_thread.h"

value_storage value_storage::allocate(value_form form, uint64_t frames)
{
    value_storage storage;
    const uint64_t bytes = (frames > 0 ? frames : 1) * form.frame_bytes();
    // Dividing back exposes a product that wrapped around 64 bits; the second test matters where
    // size_t is narrower. Either way the storage comes back empty.
    if (bytes / form.frame_bytes() != (frames > 0 ? frames : 1) || bytes > SIZE_MAX)
        return storage;
    storage.data_.reset(std::malloc(static_cast<std::size_t>(bytes)));
    return storage;
}

void value_storage::shrink(value_form form, uint64_t frames)
{
    if (!data_)
        return;
    const uint64_t bytes = (frames > 0 ? frames : 1) * form.frame_bytes();
    void *smaller = std::realloc(data_.get(), static_cast<std::size_t>(bytes));
    if (smaller) {
        (void)data_.release();
        data_.reset(smaller);
    }
}

int32_t listening_dither(uint64_t place)
{
    // A strong mix of the place alone (the finaliser of splitmix64), then its two low 16-bit
    // halves as the two uniform values.
    uint64_t z = place * 0x9E3779B97F4A7C15ull + 0x5477697374656421ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The sum of two values in 0..65535, less 65535, lies in -65535..65535 and peaks at 0:
    // triangular noise just under one 16-bit LSB either way.
    return static_cast<int32_t>(z & 0xFFFFu) + static_cast<int32_t>((z >> 16) & 0xFFFFu) - 65535;
}

namespace {

inline uint16_t unsigned_16(int32_t v)
{
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    // Flipping the top bit moves -32768 to 0, 0 to 32768 and 32767 to 65535.
    return static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u);
}

// Integers of B bits: in 1/65536 of a 16-bit LSB the value is v * 2^(32 - B), exactly, and the
// rounding is a floor after adding half an LSB (32768 of those units).
void copy_ints(const int32_t *values, int bits, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    const int shift = 32 - bits;
    for (uint64_t k = first_value; k < end_value; ++k) {
        // With 24 bits, 384 * 256 is 98304 units, or 1.5 LSB; with zero dither, adding 32768 gives
        // 131072, which becomes 2. Near full scale the sum exceeds 32 bits, hence int64_t.
        const int64_t units = (static_cast<int64_t>(values[k]) * (int64_t{1} << shift)) + listening_dither(k) + 32768;
        out[k] = unsigned_16(static_cast<int32_t>(units >> 16));  // arithmetic shift: a floor
    }
}

void copy_floats(const float *values, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    for (uint64_t k = first_value; k < end_value; ++k) {
        const double x = values[k];
        // Written as a negation so that NaN, which fails every comparison, lands here too and
        // becomes silence.
        if (!(x >= -1.0 && x <= 1.0)) {
            out[k] = std::isnan(x) ? uint16_t{0x8000} : x > 0 ? uint16_t{0xFFFF} : uint16_t{0};
            continue;
        }
        const double v = std::floor(x * 32768.0 + listening_dither(k) / 65536.0 + 0.5);
        out[k] = unsigned_16(static_cast<int32_t>(v));
    }
}

void copy_values(value_form form, const void *values, uint64_t first_value, uint64_t end_value, uint16_t *out)
{
    switch (form.prec) {
    case precision::int16:
        // These values are already in the output's form, so they need no dither.
        std::memcpy(out + first_value, static_cast<const uint16_t *>(values) + first_value,
                    (end_value - first_value) * sizeof(uint16_t));
        break;
    case precision::int32:
        copy_ints(static_cast<const int32_t *>(values), form.bits, first_value, end_value, out);
        break;
    case precision::float32:
        copy_floats(static_cast<const float *>(values), first_value, end_value, out);
        break;
    }
}

}  // namespace

void listening_copy(value_form form, const void *values, frame_range range, uint16_t *out)
{
    if (range.end <= range.first || !values || !out)
        return;
    const uint64_t first = 2 * uint64_t{range.first};
    const uint64_t end = 2 * uint64_t{range.end};
    constexpr uint64_t split_min = uint64_t{1} << 20;
    if (end - first < split_min || std::thread::hardware_concurrency() < 2) {
        copy_values(form, values, first, end, out);
        return;
    }
    // The middle may separate the two channels of a frame, which is harmless since each value is
    // converted alone.
    const uint64_t middle = first + (end - first) / 2;
    run_beside([&] { copy_values(form, values, first, middle, out); },
               [&] { copy_values(form, values, middle, end, out); });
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
        // Clamping comes before the cast, so infinities and huge values never reach int32_t; 1.0
        // gives 32767.
        const double v = std::floor(std::min(std::max(x * 32768.0, -32768.0), 32767.0));
        return unsigned_16(static_cast<int32_t>(v));
    }
    }
    return 0x8000;
}
