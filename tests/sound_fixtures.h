// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files of any container and encoding, written with libsndfile for the tests, and read
// back with it.
#pragma once
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "wav_fixtures.h"

namespace soundfix {

// Values of each kind a file is written from: integers of `bits` bits (sign-extended), floats,
// doubles. Only the one the encoding takes is used.
struct written_values {
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
};

// Float values around and beyond full scale: the exact extremes, 2 and -3.5, a hair inside and
// outside full scale, then a scramble within -1..1.
inline std::vector<float> float_signal(std::size_t count)
{
    const std::vector<float> head = {1.0f, -1.0f, 0.0f, 2.0f, -3.5f, 1.0000001f, -1.0000001f, 0.99999f, -0.5f};
    std::vector<float> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < head.size()) {
            out.push_back(head[i]);
            continue;
        }
        const uint64_t x = (uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 11;
        out.push_back(static_cast<float>(static_cast<double>(x) / double(uint64_t(1) << 52) - 1.0));
    }
    return out;
}

// Doubles of which most are not floats: each rounds to the nearest float at a load.
inline std::vector<double> double_signal(std::size_t count)
{
    std::vector<double> out;
    for (float f : float_signal(count))
        out.push_back(static_cast<double>(f) * (1.0 + 1e-12));
    return out;
}

// A sound a lossy encoder keeps close: two slow tones, one a channel.
inline std::vector<float> tone_signal(std::size_t frames, int channels)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(0.4f * static_cast<float>(std::sin(static_cast<double>(i) * (0.01 + 0.007 * c))));
    return out;
}

// Writes `frames` frames of `channels` to `path` as `format` (container | encoding) at `rate`,
// from the values `v` holds for it: ints (of `bits` bits) for integer encodings, doubles for
// 64-bit float, floats for the rest.
inline void write_sound(const std::string &path, int format, int channels, int rate, std::size_t frames, int bits,
                        const written_values &v)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    sf_count_t written = 0;
    const auto n = static_cast<sf_count_t>(frames);
    if (!v.ints.empty()) {
        std::vector<int> top;  // libsndfile takes ints in the top bits
        for (int32_t x : v.ints)
            top.push_back(static_cast<int>(static_cast<uint32_t>(x) << (32 - bits)));
        written = sf_writef_int(sf, top.data(), n);
    } else if (!v.doubles.empty()) {
        written = sf_writef_double(sf, v.doubles.data(), n);
    } else {
        written = sf_writef_float(sf, v.floats.data(), n);
    }
    sf_close(sf);
    if (written != n)
        throw std::runtime_error("short write of " + path);
}

// A whole file read with libsndfile, independently of the program's loader.
struct read_back {
    SF_INFO info{};
    std::vector<int> ints;  // libsndfile's ints: a B-bit value in the top B bits
    std::vector<float> floats;
    std::vector<double> doubles;
};

inline read_back read_sound(const std::string &path)
{
    read_back r;
    for (int pass = 0; pass < 3; ++pass) {
        SF_INFO info{};
        SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
        if (!sf)
            throw std::runtime_error(std::string("cannot read ") + path + ": " + sf_strerror(nullptr));
        r.info = info;
        const auto count = static_cast<std::size_t>(info.frames * info.channels);
        sf_count_t got = 0;
        if (pass == 0) {
            r.ints.resize(count);
            got = sf_readf_int(sf, r.ints.data(), info.frames);
            r.ints.resize(static_cast<std::size_t>(got * info.channels));
        } else if (pass == 1) {
            r.floats.resize(count);
            got = sf_readf_float(sf, r.floats.data(), info.frames);
            r.floats.resize(static_cast<std::size_t>(got * info.channels));
        } else {
            r.doubles.resize(count);
            got = sf_readf_double(sf, r.doubles.data(), info.frames);
            r.doubles.resize(static_cast<std::size_t>(got * info.channels));
        }
        sf_close(sf);
    }
    return r;
}

// Floats equal bit for bit, or both not numbers.
inline bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace soundfix
