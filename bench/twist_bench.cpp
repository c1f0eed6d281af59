// Times twist_frames against the straightforward twist (one thread, glibc cos and sin for every
// frame) on ten minutes of stereo at 44.1 kHz, and checks that both leave the same values.
// Usage: twist_bench [runs [sse2|avx2|avx512]]: by default 5 runs of twist_frames as the program
// calls it; naming a vector kernel pins twist_frames to it. The last line printed is the median
// of the runs' time ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "effect.h"
#include "twist_kernels.h"
#include "bench_common.h"

namespace {

using bench::make_values;
using bench::median;
using bench::seconds;

constexpr uint32_t bench_frames = 26'460'000;  // 600 s at 44100 frames per second

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    twist_kernel kernel = twist_best_kernel();
    if (argc > 2) {
        bool known = false;
        for (twist_kernel k : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
            if (std::strcmp(argv[2], twist_kernel_name(k)) == 0) {
                kernel = k;
                known = true;
            }
        }
        if (!known || !twist_kernel_available(kernel)) {
            std::fprintf(stderr, "kernel %s is unknown or not supported here\n", argv[2]);
            return 2;
        }
    }
    const std::vector<uint16_t> source = make_values(bench_frames);
    const frame_range range = twist_range(bench_frames, 0, 700);
    twist_options opt;  // 0-360, right, linear
    opt.n = 3;

    std::printf("%u frames, kernel %s (%u frames per vector), %u hardware threads, n=%d\n",
                range.frames(), twist_kernel_name(kernel), twist_kernel_lanes(kernel),
                std::thread::hardware_concurrency(), opt.n);

    std::vector<double> fast_s, plain_s, ratios;
    std::vector<uint16_t> fast_values, plain_values;
    for (int run = 0; run < runs; ++run) {
        uint64_t fast_clips = 0, plain_clips = 0;
        fast_values = source;
        const double tf = seconds([&] {
            fast_clips = argc > 2 ? twist_frames_with(fast_values.data(), range, opt, kernel, 0)
                                  : twist_frames(fast_values.data(), range, opt);
        });
        plain_values = source;
        const double tp =
            seconds([&] { plain_clips = twist_frames_reference(plain_values.data(), range, opt); });
        if (fast_values != plain_values || fast_clips != plain_clips) {
            size_t diffs = 0;
            for (size_t k = 0; k < source.size(); ++k)
                diffs += fast_values[k] != plain_values[k];
            std::printf("MISMATCH in run %d: %zu values differ, clips %llu vs %llu\n", run + 1,
                        diffs, static_cast<unsigned long long>(fast_clips),
                        static_cast<unsigned long long>(plain_clips));
            return 1;
        }
        fast_s.push_back(tf);
        plain_s.push_back(tp);
        ratios.push_back(tp / tf);
        std::printf(
            "run %d: fast %.1f ms (%.2f ns/frame), straightforward %.1f ms (%.2f ns/frame), "
            "ratio %.1f, %llu clamped, identical\n",
            run + 1, tf * 1e3, tf * 1e9 / range.frames(), tp * 1e3, tp * 1e9 / range.frames(),
            tp / tf, static_cast<unsigned long long>(fast_clips));
    }
    std::printf("median fast %.1f ms, median straightforward %.1f ms\n", median(fast_s) * 1e3,
                median(plain_s) * 1e3);
    std::printf("median ratio %.1f\n", median(ratios));
    return 0;
}
