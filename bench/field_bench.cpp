// SPDX-License-Identifier: GPL-3.0-or-later
// Times draw_field (goniometer, correlation and peaks) over an hour of stereo at 44.1 kHz, the
// stereo field of a whole long sample with nothing selected, against one plain pass that sums
// the same values (the least any measure over every frame must read), and prints the median of
// the runs' time ratios as its last line. Usage: field_bench [runs] (5 by default).
#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "field_picture.h"
#include "bench_common.h"

namespace {

using bench::make_values;
using bench::median;
using bench::seconds;

constexpr uint32_t bench_frames = 158'760'000;  // 3600 s at 44100 frames per second

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(32);
    BITMAP *panel = create_bitmap(field_panel_w, field_panel_h);
    const std::vector<uint16_t> values = make_values(bench_frames);
    std::vector<double> ratios;
    uint64_t checksum = 0;
    for (int run = 0; run < runs; ++run) {
        const double plain = seconds([&] {
            uint64_t sum = 0;
            for (uint16_t v : values)
                sum += v;
            checksum += sum;
        });
        uint32_t drawn = 0;
        const double field = seconds([&] { drawn = draw_field(panel, values.data(), {0, bench_frames}); });
        ratios.push_back(field / plain);
        std::printf("run %d: draw_field %.1f ms (%u points), plain sum %.1f ms, ratio %.2f\n", run + 1,
                    field * 1e3, drawn, plain * 1e3, field / plain);
    }
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    std::printf("median ratio draw_field / plain sum over an hour: %.2f\n", median(ratios));
    destroy_bitmap(panel);
    allegro_exit();
    return 0;
}
END_OF_MAIN()
