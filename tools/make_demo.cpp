// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the demo sound: four seconds of a drum pattern at 120 beats a minute, 16-bit stereo
// WAV at 44100 Hz, all of it in the left channel while the right one stays silent (0). Twisting
// any part of it moves the drums across to the right, which is plain to hear.
//
//   make_demo OUTPUT.wav
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int seconds = 4;
constexpr int frames = rate * seconds;
constexpr double beat = 0.5;  // seconds: 120 beats a minute
constexpr double pi = 3.14159265358979323846;

// 1 until the last 20 ms of a sound `length` frames long, then down to 0, so that no sound
// stops with a jump.
double tail(int i, int length)
{
    const int fade = rate / 50;
    return i < length - fade ? 1.0 : static_cast<double>(length - i) / fade;
}

// A kick drum: a sine whose pitch falls from 160 Hz to 55 Hz, with a quick decay, and a short
// click at its start that small speakers, which drop the low notes, still let through.
void add_kick(std::vector<double> &mono, double at, double gain)
{
    const int first = static_cast<int>(at * rate);
    const int length = static_cast<int>(0.35 * rate);
    double phase = 0.0;
    for (int i = 0; i < length && first + i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double freq = 55.0 + 105.0 * std::exp(-t * 30.0);
        phase += 2.0 * pi * freq / rate;
        const double body = std::exp(-t * 9.0) * std::sin(phase);
        const double click = 0.5 * std::exp(-t * 300.0) * std::sin(2.0 * pi * 1800.0 * t);
        mono[first + i] += gain * tail(i, length) * (body + click);
    }
}

// A hi-hat: a short burst of noise (a fixed linear congruential sequence, so every build writes
// the same file) with a sharp decay, high-passed by a first difference.
void add_hat(std::vector<double> &mono, double at, double gain, uint32_t seed)
{
    const int first = static_cast<int>(at * rate);
    const int length = static_cast<int>(0.08 * rate);
    uint32_t state = seed;
    double previous = 0.0;
    for (int i = 0; i < length && first + i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;  // -1 .. 1
        const double t = static_cast<double>(i) / rate;
        mono[first + i] += gain * tail(i, length) * std::exp(-t * 60.0) * 0.5 * (noise - previous);
        previous = noise;
    }
}

// A tom on the last beat of each bar: a steady 196 Hz tone, decaying.
void add_tom(std::vector<double> &mono, double at, double gain)
{
    const int first = static_cast<int>(at * rate);
    const int length = static_cast<int>(0.3 * rate);
    for (int i = 0; i < length && first + i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        mono[first + i] += gain * tail(i, length) * std::exp(-t * 12.0) * std::sin(2.0 * pi * 196.0 * t);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }

    std::vector<double> mono(frames, 0.0);
    const int beats = static_cast<int>(seconds / beat);
    for (int b = 0; b < beats; ++b) {
        const double at = b * beat;
        if (b % 4 == 3)
            add_tom(mono, at, 0.6);
        else
            add_kick(mono, at, 0.8);
        add_hat(mono, at + beat / 2, 0.35, 12345u + static_cast<uint32_t>(b));
    }

    // Left carries the drums, right is silent; the peak is kept at about -3 dB.
    double peak = 0.0;
    for (double v : mono)
        peak = std::fmax(peak, std::fabs(v));
    const double scale = peak > 0.0 ? 0.7 * 32767.0 / peak : 0.0;
    std::vector<short> interleaved(2 * static_cast<size_t>(frames), 0);
    for (int i = 0; i < frames; ++i)
        interleaved[2 * static_cast<size_t>(i)] = static_cast<short>(std::lround(mono[i] * scale));

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(argv[1], SFM_WRITE, &info);
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_writef_short(out, interleaved.data(), frames);
    const int closed = sf_close(out);
    if (written != frames || closed != 0) {
        std::fprintf(stderr, "%s: writing %s failed\n", argv[0], argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
