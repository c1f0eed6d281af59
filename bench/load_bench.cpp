// Loader benchmark: read_wav against Allegro's load_sample on one 200 MiB 16-bit stereo WAV.
//
//   load_bench [path]     (default: a file in /tmp; the file is made here and removed at the end)
//
// Runs the two loaders alternately, checks that every load gives the values that were written,
// measures the peak resident memory of a load in a child process, and prints the median ratio
// (read_wav / load_sample) as its last line.
#include "wavfile.h"
#include "bench_common.h"

#include <allegro.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::digest;
using bench::seconds_since;
using bench::median;
using bench::status_kb;

constexpr uint64_t data_bytes = 200ull << 20;
constexpr uint32_t frames = static_cast<uint32_t>(data_bytes / 4);
constexpr int rate = 44100;
constexpr int runs = 7;

// The value written for index k (two per frame), as a signed file value.
inline int16_t file_value(uint32_t k)
{
    const uint32_t x = k * 2654435761u;
    return static_cast<int16_t>(static_cast<uint16_t>((x >> 16) ^ (k >> 9)));
}

void put_u16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// Writes the test file and returns the digest of its values in Allegro's unsigned form.
bool make_file(const std::string &path, uint64_t &expected)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> head;
    for (char c : std::string("RIFF"))
        head.push_back(static_cast<uint8_t>(c));
    put_u32(head, static_cast<uint32_t>(36 + data_bytes));
    for (char c : std::string("WAVEfmt "))
        head.push_back(static_cast<uint8_t>(c));
    put_u32(head, 16);
    put_u16(head, 1);         // PCM
    put_u16(head, 2);         // stereo
    put_u32(head, rate);
    put_u32(head, rate * 4);  // bytes per second
    put_u16(head, 4);         // block align
    put_u16(head, 16);        // bits
    for (char c : std::string("data"))
        head.push_back(static_cast<uint8_t>(c));
    put_u32(head, static_cast<uint32_t>(data_bytes));
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();

    // Written and digested in blocks; the digest runs over the unsigned form as one stream of
    // words, which needs a block size that is a multiple of four values.
    constexpr uint32_t block_values = 1u << 20;
    std::vector<int16_t> block(block_values);
    std::vector<uint16_t> unsigned_block(block_values);
    uint64_t h = 1469598103934665603ull;
    const uint32_t total_values = 2 * frames;
    for (uint32_t start = 0; ok && start < total_values; start += block_values) {
        const uint32_t n = std::min(block_values, total_values - start);
        for (uint32_t k = 0; k < n; ++k) {
            block[k] = file_value(start + k);
            unsigned_block[k] = static_cast<uint16_t>(static_cast<uint16_t>(block[k]) ^ 0x8000u);
        }
        for (uint32_t k = 0; k + 4 <= n; k += 4) {
            uint64_t word;
            std::memcpy(&word, &unsigned_block[k], sizeof word);
            h = (h ^ word) * 1099511628211ull;
        }
        ok = std::fwrite(block.data(), sizeof(int16_t), n, f) == n;  // little-endian host
    }
    expected = h;
    return std::fclose(f) == 0 && ok;
}

// Loads the file once in a child process and reports how far its resident memory peaked above
// what it held before the load.
void report_peak(const char *name, const std::string &path, bool ours)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const long before = status_kb("VmRSS");
        SAMPLE *snd = nullptr;
        if (ours)
            snd = read_wav(path.c_str()).sample;
        else
            snd = load_sample(path.c_str());
        const long peak = status_kb("VmHWM");
        const double data_kb = static_cast<double>(data_bytes) / 1024.0;
        std::printf("%-11s peak RSS %.1f MiB: %.1f MiB before the load + %.1f MiB (%.3f x the data; "
                    "limit 1.1 x)\n",
                    name, static_cast<double>(peak) / 1024.0, static_cast<double>(before) / 1024.0,
                    static_cast<double>(peak - before) / 1024.0,
                    static_cast<double>(peak - before) / data_kb);
        std::fflush(stdout);
        ::_exit(snd ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-11s peak RSS: the load in the child failed\n", name);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string path =
        argc > 1 ? argv[1] : "/tmp/twirlix-load-bench-" + std::to_string(::getpid()) + ".wav";
    if (install_allegro(SYSTEM_NONE, &errno, ::atexit) != 0) {
        std::fprintf(stderr, "cannot start Allegro\n");
        return 1;
    }

    std::printf("writing %s: %u frames, %.0f MiB of data\n", path.c_str(), frames,
                static_cast<double>(data_bytes) / (1 << 20));
    uint64_t expected = 0;
    if (!make_file(path, expected)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(path.c_str());
        return 1;
    }

    report_peak("read_wav", path, true);
    report_peak("load_sample", path, false);

    // Alternate, and alternate which goes first, so that neither always finds a warmer machine.
    std::vector<double> ours, theirs, ratios;
    bool all_right = true;
    for (int run = 0; run < runs; ++run) {
        double t_ours = 0, t_theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (turn == 0) == (run % 2 == 0);
            const auto t0 = std::chrono::steady_clock::now();
            SAMPLE *snd = our_turn ? read_wav(path.c_str()).sample : load_sample(path.c_str());
            const double t = seconds_since(t0);
            const bool right = snd && snd->bits == 16 && snd->stereo && snd->freq == rate &&
                               snd->len == frames &&
                               digest(static_cast<const uint16_t *>(snd->data), 2 * std::size_t(frames)) ==
                                   expected;
            if (!right) {
                std::printf("run %d: %s gave other values\n", run + 1, our_turn ? "read_wav" : "load_sample");
                all_right = false;
            }
            if (snd)
                destroy_sample(snd);
            (our_turn ? t_ours : t_theirs) = t;
        }
        ours.push_back(t_ours);
        theirs.push_back(t_theirs);
        ratios.push_back(t_ours / t_theirs);
        std::printf("run %d: read_wav %.3f s, load_sample %.3f s, ratio %.2f\n", run + 1, t_ours, t_theirs,
                    t_ours / t_theirs);
        std::fflush(stdout);
    }
    std::remove(path.c_str());

    std::printf("both loaders gave the written values: %s\n", all_right ? "yes" : "NO");
    std::printf("median read_wav %.3f s, median load_sample %.3f s, median of run ratios %.2f\n", median(ours),
                median(theirs), median(ratios));
    std::printf("median ratio %.2f\n", median(ours) / median(theirs));
    return all_right ? 0 : 1;
}
