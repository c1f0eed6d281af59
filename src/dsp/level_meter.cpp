// SPDX-License-Identifier: GPL-3.0-or-later
#include "level_meter.h"

#include <cmath>
#include <limits>

namespace {

// Turns a block of interleaved stereo values into per-channel peaks as fractions of full scale,
// then into dB readings with a held peak and a clip mark. measure_block drives it: the scan for
// the value form gives peaks and clip flags, dbfs_of converts them, and the previous meters decide
// what is held. No state is kept here, so the caller passes each result into the next call.
constexpr double silence_dbfs = -std::numeric_limits<double>::infinity();

// The peaks of 16-bit values, held unsigned (silence 32768): full scale is 32768, and 0 or
// 65535 lie at the ends of the range.
meter_peaks peaks_of_int16(const uint16_t *values, uint32_t frames)
{
    int most[2] = {0, 0};
    meter_peaks p{{0, 0}, {false, false}};
    // The count is widened before doubling, since 2 * frames would wrap in 32 bits from 2^31
    // frames on.
    for (uint64_t i = 0; i < 2 * uint64_t{frames}; ++i) {
        const int c = static_cast<int>(i & 1);
        const uint16_t v = values[i];
        const int magnitude = v >= 32768 ? v - 32768 : 32768 - v;
        if (magnitude > most[c])
            most[c] = magnitude;
        // The range is lopsided: 0 gives magnitude 32768 and a peak of 1.0, while 65535 gives
        // 32767, just below 1.0, yet both light the mark.
        if (v == 0 || v == 65535)
            p.clipped[c] = true;
    }
    for (int c = 0; c < 2; ++c)
        p.peak[c] = most[c] / 32768.0;
    return p;
}

// The peaks of integers of `bits` bits, sign-extended in 32.
meter_peaks peaks_of_int32(const int32_t *values, uint32_t frames, int bits)
{
    // 64-bit arithmetic lets `bits` be 32: negating -2^31 would overflow an int32_t. For 24 bits
    // the limits are -8388608 and 8388607.
    const int64_t lowest = -(int64_t{1} << (bits - 1));
    const int64_t highest = (int64_t{1} << (bits - 1)) - 1;
    int64_t most[2] = {0, 0};
    meter_peaks p{{0, 0}, {false, false}};
    for (uint64_t i = 0; i < 2 * uint64_t{frames}; ++i) {
        const int c = static_cast<int>(i & 1);
        const int64_t v = values[i];
        const int64_t magnitude = v < 0 ? -v : v;
        if (magnitude > most[c])
            most[c] = magnitude;
        if (v <= lowest || v >= highest)
            p.clipped[c] = true;
    }
    for (int c = 0; c < 2; ++c)
        p.peak[c] = static_cast<double>(most[c]) / static_cast<double>(-lowest);
    return p;
}

meter_peaks peaks_of_float(const float *values, uint32_t frames)
{
    meter_peaks p{{0, 0}, {false, false}};
    for (uint64_t i = 0; i < 2 * uint64_t{frames}; ++i) {
        const int c = static_cast<int>(i & 1);
        const double magnitude = std::fabs(static_cast<double>(values[i]));
        if (std::isnan(magnitude))
            continue;
        // Not capped at 1, so a float of 2.0 later reads about +6 dB.
        if (magnitude > p.peak[c])
            p.peak[c] = magnitude;
        if (magnitude >= 1.0)
            p.clipped[c] = true;
    }
    return p;
}

}  // namespace

level_meters resting_meters()
{
    const meter_channel quiet{silence_dbfs, silence_dbfs, 0, false};
    return level_meters{{quiet, quiet}, false};
}

level_meters rest_meters(const level_meters &meters)
{
    // The zeroed hold time does no harm, because `measuring` is false and the next block replaces
    // the held peak whatever its age.
    level_meters rested = resting_meters();
    for (int c = 0; c < 2; ++c)
        rested.channels[c].clipped = meters.channels[c].clipped;
    return rested;
}

level_meters clear_clip(const level_meters &meters, int channel)
{
    level_meters cleared = meters;
    // Any other channel number leaves both marks as they were.
    if (channel == 0 || channel == 1)
        cleared.channels[channel].clipped = false;
    return cleared;
}

meter_peaks meter_peaks_of(value_form form, const void *values, uint32_t frames)
{
    switch (form.prec) {
    case precision::int16: return peaks_of_int16(static_cast<const uint16_t *>(values), frames);
    case precision::int32: return peaks_of_int32(static_cast<const int32_t *>(values), frames, form.bits);
    case precision::float32: return peaks_of_float(static_cast<const float *>(values), frames);
    }
    return meter_peaks{{0, 0}, {false, false}};
}

double dbfs_of(double fraction)
{
    return fraction > 0 ? 20.0 * std::log10(fraction) : silence_dbfs;
}

level_meters measure_block(const level_meters &before, value_form form, const void *values, uint32_t frames,
                           int64_t now_ms)
{
    const meter_peaks peaks = meter_peaks_of(form, values, frames);
    level_meters after = before;
    for (int c = 0; c < 2; ++c) {
        meter_channel &m = after.channels[c];
        m.level_dbfs = dbfs_of(peaks.peak[c]);
        // With a peak held at 1000 ms, a quieter block at 2499 keeps it and one at 2500 replaces
        // it.
        const bool expired = !before.measuring || now_ms - m.held_at_ms >= meter_hold_ms;
        // An equal peak also renews the hold time, so a steady tone never expires.
        if (expired || m.level_dbfs >= m.held_dbfs) {
            m.held_dbfs = m.level_dbfs;
            m.held_at_ms = now_ms;
        }
        m.clipped = m.clipped || peaks.clipped[c];
    }
    after.measuring = true;
    return after;
}
