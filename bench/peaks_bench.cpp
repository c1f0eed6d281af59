// SPDX-License-Identifier: GPL-3.0-or-later
// Times the peaks picture over an hour of 44.1 kHz stereo noise: building the block summaries,
// drawing the whole sample and an eighth of it into a 700 x 100 picture, and summarising the
// whole sample again after a change, each against a plain pass that scans every frame of the
// whole view once for each column's lowest, highest and sum of squares (what drawing the whole
// view costs without the blocks). Each run checks that the blocks give the plain pass's peaks.
// Prints the medians of the runs. Usage: peaks_bench [runs] (5 by default).
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "peaks_picture.h"
#include "bench_common.h"

namespace {

using bench::make_values;
using bench::median;
using bench::seconds;

constexpr uint32_t bench_frames = 158'760'000;  // 3600 s at 44100 frames per second

// The plain pass: every frame of each column of `view` read once, one after another.
void scan_columns(const uint16_t *values, frame_range view, column_peaks *out)
{
    for (int c = 0; c < view_columns; ++c) {
        const frame_range frames = column_frames(view, c);
        uint16_t low[2] = {0xFFFF, 0xFFFF}, high[2] = {0, 0};
        uint64_t squares[2] = {0, 0};
        for (uint64_t f = frames.first; f < frames.end; ++f)
            for (int ch = 0; ch < 2; ++ch) {
                const uint16_t v = values[2 * f + static_cast<uint64_t>(ch)];
                low[ch] = std::min(low[ch], v);
                high[ch] = std::max(high[ch], v);
                const int64_t s = static_cast<int64_t>(v) - 32768;
                squares[ch] += static_cast<uint64_t>(s * s);
            }
        for (int ch = 0; ch < 2; ++ch) {
            out[c].low[ch] = low[ch];
            out[c].high[ch] = high[ch];
            out[c].rms[ch] = std::sqrt(static_cast<double>(squares[ch]) / frames.frames());
        }
    }
}

bool same_peaks(const column_peaks *a, const column_peaks *b)
{
    for (int c = 0; c < view_columns; ++c)
        for (int ch = 0; ch < 2; ++ch)
            if (a[c].low[ch] != b[c].low[ch] || a[c].high[ch] != b[c].high[ch] ||
                a[c].rms[ch] != b[c].rms[ch])
                return false;
    return true;
}

struct timings {
    std::vector<double> plain, build, draw_whole, draw_eighth, update_whole, query_whole;
};

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(32);
    BITMAP *picture = create_bitmap(view_columns, 100);
    if (!picture)
        return 1;
    const std::vector<uint16_t> values = make_values(bench_frames);
    const frame_range whole = whole_view(bench_frames);
    const frame_range eighth = {bench_frames / 2, bench_frames / 2 + bench_frames / 8};

    peak_blocks blocks;
    std::vector<column_peaks> plain_peaks(view_columns), block_peaks_seen(view_columns);
    timings t;
    bool all_same = true;
    for (int run = 0; run < runs; ++run) {
        t.plain.push_back(seconds([&] { scan_columns(values.data(), whole, plain_peaks.data()); }));
        blocks.clear();
        t.build.push_back(seconds([&] { blocks.build(values.data(), bench_frames); }));
        t.query_whole.push_back(seconds(
            [&] { peaks_of_columns(values.data(), blocks, whole, block_peaks_seen.data()); }));
        all_same = all_same && same_peaks(plain_peaks.data(), block_peaks_seen.data());
        t.draw_whole.push_back(
            seconds([&] { draw_peaks_picture(picture, values.data(), blocks, whole); }));
        t.draw_eighth.push_back(
            seconds([&] { draw_peaks_picture(picture, values.data(), blocks, eighth); }));
        t.update_whole.push_back(seconds([&] { blocks.update(values.data(), whole); }));
        peaks_of_columns(values.data(), blocks, whole, block_peaks_seen.data());
        all_same = all_same && same_peaks(plain_peaks.data(), block_peaks_seen.data());
        std::printf("run %d: plain %.1f ms, build %.1f ms, whole view %.3f ms, eighth %.3f ms, "
                    "update all %.1f ms\n",
                    run + 1, t.plain.back() * 1e3, t.build.back() * 1e3, t.draw_whole.back() * 1e3,
                    t.draw_eighth.back() * 1e3, t.update_whole.back() * 1e3);
    }

    const double plain = median(t.plain);
    std::printf("an hour, %u frames, %u blocks of %u frames (%.1f MB kept), medians of %d runs:\n",
                bench_frames, blocks.block_count(), peak_block_frames,
                static_cast<double>(blocks.block_count()) * sizeof(block_peaks) / 1e6, runs);
    std::printf("  plain scan of the whole view (baseline) %9.3f ms\n", plain * 1e3);
    const struct {
        const char *name;
        const std::vector<double> &times;
    } rows[] = {
        {"build()", t.build},
        {"peaks of the 700 columns, whole view", t.query_whole},
        {"draw the whole view", t.draw_whole},
        {"draw a 1/8 zoom", t.draw_eighth},
        {"update() of the whole sample", t.update_whole},
    };
    for (const auto &row : rows) {
        const double m = median(row.times);
        std::printf("  %-40s %9.3f ms  %8.4f x baseline (%.0f x faster)\n", row.name, m * 1e3,
                    m / plain, plain / m);
    }
    std::printf("blocks give the plain scan's peaks: %s\n", all_same ? "yes" : "NO");
    destroy_bitmap(picture);
    allegro_exit();
    return all_same ? 0 : 1;
}
END_OF_MAIN()
