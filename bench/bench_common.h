// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: deterministic test values, timing, medians, a digest to check a
// result without keeping a copy, and the process's own memory figures.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// Deterministic, full-range values (xorshift64*), two per frame.
inline std::vector<uint16_t> make_values(uint32_t frames)
{
    std::vector<uint16_t> values(2 * static_cast<size_t>(frames));
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (uint16_t &v : values) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        v = static_cast<uint16_t>((state * 0x2545F4914F6CDD1Du) >> 48);
    }
    return values;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// How long f() takes, in seconds.
template <typename F>
double seconds(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return seconds_since(t0);
}

// FNV-1a over 64-bit words, so that a result can be checked without keeping it.
inline uint64_t digest(const uint16_t *values, uint64_t count)
{
    uint64_t h = 1469598103934665603ull;
    uint64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        uint64_t word;
        std::memcpy(&word, values + k, sizeof word);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; k < count; ++k)
        h = (h ^ values[k]) * 1099511628211ull;
    return h;
}

// A field of /proc/self/status in kB, e.g. "VmHWM" or "VmRSS"; -1 when missing.
inline long status_kb(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

}  // namespace bench
