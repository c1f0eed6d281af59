// SPDX-License-Identifier: GPL-3.0-or-later
// Loader benchmark: read_wav against Allegro's load_sample on one 200 MiB 16-bit stereo WAV, then
// against libsndfile's own reading of a 300 MiB 24-bit stereo WAV into int32_t values.
//
//   load_bench [path]     (default: a file in /tmp; the file is made here and removed at the end)
//
// Runs each pair of loaders alternately, checks that every load gives the values that were
// written, measures the peak resident memory of a 16-bit load in a child process, and prints the
// median ratio of each pair (read_wav / the other), the 16-bit one as its last line.
#include "wavfile.h"
#include "bench_common.h"

#include <sndfile.h>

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
        bool loaded = false;
        if (ours)
            loaded = static_cast<bool>(read_wav(path.c_str()).sound);
        else
            loaded = load_sample(path.c_str()) != nullptr;
        const long peak = status_kb("VmHWM");
        const double data_kb = static_cast<double>(data_bytes) / 1024.0;
        std::printf("%-11s peak RSS %.1f MiB: %.1f MiB before the load + %.1f MiB (%.3f x the data; "
                    "limit 1.1 x)\n",
                    name, static_cast<double>(peak) / 1024.0, static_cast<double>(before) / 1024.0,
                    static_cast<double>(peak - before) / 1024.0,
                    static_cast<double>(peak - before) / data_kb);
        std::fflush(stdout);
        ::_exit(loaded ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-11s peak RSS: the load in the child failed\n", name);
}

constexpr uint64_t data_bytes_24 = 300ull << 20;
constexpr uint32_t frames_24 = static_cast<uint32_t>(data_bytes_24 / 6);

// The 24-bit value written for index k (two per frame), sign-extended.
inline int32_t file_value_24(uint32_t k)
{
    return static_cast<int32_t>((k * 2654435761u) ^ (k >> 7)) >> 8;
}

uint64_t digest_ints(const int32_t *values, uint64_t count)
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t k = 0; k < count; ++k)
        h = (h ^ static_cast<uint32_t>(values[k])) * 1099511628211ull;
    return h;
}

// Writes the 24-bit test file with libsndfile and returns the digest of its values.
bool make_file_24(const std::string &path, uint64_t &expected)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        return false;
    constexpr uint32_t block_frames = 1u << 16;
    std::vector<int> block(2 * block_frames);
    std::vector<int32_t> values(2 * block_frames);
    uint64_t h = 1469598103934665603ull;
    bool ok = true;
    for (uint32_t start = 0; ok && start < frames_24; start += block_frames) {
        const uint32_t n = std::min(block_frames, frames_24 - start);
        for (uint32_t k = 0; k < 2 * n; ++k) {
            values[k] = file_value_24(2 * start + k);
            block[k] = static_cast<int>(static_cast<uint32_t>(values[k]) << 8);
            h = (h ^ static_cast<uint32_t>(values[k])) * 1099511628211ull;
        }
        ok = sf_writef_int(sf, block.data(), n) == n;
    }
    expected = h;
    return sf_close(sf) == 0 && ok;
}

// The straightforward 24-bit load: libsndfile's ints into int32_t storage, shifted down.
std::vector<int32_t> libsndfile_load_24(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        return {};
    std::vector<int32_t> values(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_int(sf, values.data(), info.frames);
    sf_close(sf);
    values.resize(static_cast<std::size_t>(got) * 2);
    for (int32_t &v : values)
        v >>= 8;
    return values;
}

// read_wav, which keeps the values alone at their precision, against libsndfile alone; returns
// whether every load gave the written values.
bool compare_24(const std::string &path)
{
    std::printf("writing %s: %u frames of 24-bit stereo, %.0f MiB of data\n", path.c_str(), frames_24,
                static_cast<double>(data_bytes_24) / (1 << 20));
    uint64_t expected = 0;
    if (!make_file_24(path, expected)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::remove(path.c_str());
        return false;
    }
    std::vector<double> ours, theirs;
    bool all_right = true;
    for (int run = 0; run < runs; ++run) {
        double t_ours = 0, t_theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (turn == 0) == (run % 2 == 0);
            bool right = false;
            const auto t0 = std::chrono::steady_clock::now();
            if (our_turn) {
                wav_load got = read_wav(path.c_str());
                t_ours = seconds_since(t0);
                right = got.sound && got.sound.form() == form_int24 && got.sound.frames() == frames_24 &&
                        digest_ints(got.sound.ints(), 2 * uint64_t{frames_24}) == expected;
            } else {
                const std::vector<int32_t> got = libsndfile_load_24(path);
                t_theirs = seconds_since(t0);
                right = got.size() == 2 * std::size_t{frames_24} && digest_ints(got.data(), got.size()) == expected;
            }
            if (!right) {
                std::printf("run %d: %s gave other values\n", run + 1, our_turn ? "read_wav" : "libsndfile");
                all_right = false;
            }
        }
        ours.push_back(t_ours);
        theirs.push_back(t_theirs);
        std::printf("run %d: 24-bit read_wav %.3f s, libsndfile %.3f s, ratio %.2f\n", run + 1, t_ours, t_theirs,
                    t_ours / t_theirs);
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    std::printf("24-bit: both loaders gave the written values: %s\n", all_right ? "yes" : "NO");
    std::printf("24-bit: median read_wav %.3f s, median libsndfile %.3f s, median ratio %.2f\n", median(ours),
                median(theirs), median(ours) / median(theirs));
    return all_right;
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

    const bool right_24 = compare_24(path + "-24.wav");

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
            bool right = false;
            double t = 0;
            if (our_turn) {
                const wav_load got = read_wav(path.c_str());
                t = seconds_since(t0);
                right = got.sound && got.sound.form() == form_int16 && got.sound.rate_hz() == rate &&
                        got.sound.frames() == frames &&
                        digest(got.sound.heard(), 2 * std::size_t(frames)) == expected;
            } else {
                SAMPLE *snd = load_sample(path.c_str());
                t = seconds_since(t0);
                right = snd && snd->bits == 16 && snd->stereo && snd->freq == rate && snd->len == frames &&
                        digest(static_cast<const uint16_t *>(snd->data), 2 * std::size_t(frames)) == expected;
                if (snd)
                    destroy_sample(snd);
            }
            if (!right) {
                std::printf("run %d: %s gave other values\n", run + 1, our_turn ? "read_wav" : "load_sample");
                all_right = false;
            }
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
    return all_right && right_24 ? 0 : 1;
}
