/*
 * Turns a frame count and a rate into minutes, seconds and milliseconds as text, with "0:00.000"
 * for a rate below 1.
 */
#include "frames.h"

#include <cstdio>

std::string format_time(uint64_t frames, int rate_hz)
{
    if (rate_hz < 1)
        return "0:00.000";
    // Whole seconds and leftover frames are scaled apart, so a large count is not multiplied by
    // 1000 before the division.
    const uint64_t ms = frames / static_cast<uint64_t>(rate_hz) * 1000u +
                        frames % static_cast<uint64_t>(rate_hz) * 1000u / static_cast<uint64_t>(rate_hz);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u.%03u", static_cast<unsigned long long>(ms / 60000u),
                  static_cast<unsigned>(ms / 1000u % 60u), static_cast<unsigned>(ms % 1000u));
    return text;
}
