// The program's own load, twist, undo and save on an hour of 44.1 kHz stereo, beside sox reading
// the same file, turning it by a fixed matrix and writing it, in the same run.
//
//   hour_bench [rounds [hours [folder]]]     (default: 5 rounds, 1 hour, /tmp)
//
// Each figure is the path the command takes, without its dialog: load is read_wav, the old
// sample and undo history let go, the picture and the stereo field drawn; twist is the undo
// step, the twist over the whole sample, the picture and the field; undo puts the values back
// and draws them again; save is
// save_wav (atomic and synced). The twist alone (twist_frames, no undo) is timed too. Every
// round checks that the twist left exactly the straightforward code's values and that undo gave
// back the loaded ones; the first checks the saved file's values as well. The peak resident
// memory of one load, twist, save and undo is measured in a child process. The last line is the
// median of the rounds' ratios (load + twist + save) / sox. sox does not sync its file; the
// program's save does, and pays for it here.
#include <allegro.h>
#include <spawn.h>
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

#include "effect.h"
#include "picture.h"
#include "stereo_field.h"
#include "twirlix.h"
#include "undo.h"
#include "wavfile.h"
#include "bench_common.h"

extern char **environ;

namespace {

using bench::digest;
using bench::seconds_since;
using bench::median;
using bench::status_kb;

constexpr int rate = 44100;

// The file's values: a few tones that wander between the channels, with noise, so that the twist
// clamps now and then, as it does on loud music.
void fill_block(int16_t *out, uint64_t first_frame, uint32_t frames)
{
    for (uint32_t k = 0; k < frames; ++k) {
        const uint64_t f = first_frame + k;
        uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
        x ^= x >> 15;
        const int noise = static_cast<int>(x & 0x3FF) - 512;
        const int saw = static_cast<int>((f * 37) % 40000) - 20000;
        const int tri = static_cast<int>((f * 11) % 60000);
        out[2 * k] = static_cast<int16_t>(saw + noise);
        out[2 * k + 1] = static_cast<int16_t>((tri < 30000 ? tri : 60000 - tri) - 15000 - noise);
    }
}

void put_u16(std::FILE *f, uint32_t v)
{
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>(v >> 8), f);
}

void put_u32(std::FILE *f, uint32_t v)
{
    put_u16(f, v & 0xFFFF);
    put_u16(f, v >> 16);
}

bool make_file(const std::string &path, uint32_t frames)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t data_bytes = frames * 4u;
    std::fputs("RIFF", f);
    put_u32(f, 36 + data_bytes);
    std::fputs("WAVEfmt ", f);
    put_u32(f, 16);
    put_u16(f, 1);  // PCM
    put_u16(f, 2);  // stereo
    put_u32(f, rate);
    put_u32(f, rate * 4);
    put_u16(f, 4);
    put_u16(f, 16);
    std::fputs("data", f);
    put_u32(f, data_bytes);
    constexpr uint32_t block_frames = 1u << 18;
    std::vector<int16_t> block(2 * block_frames);
    bool ok = true;
    for (uint32_t done = 0; ok && done < frames;) {
        const uint32_t n = std::min(block_frames, frames - done);
        fill_block(block.data(), done, n);
        ok = std::fwrite(block.data(), 4, n, f) == n;  // little-endian host
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

uint64_t digest(const SAMPLE *snd)
{
    return digest(static_cast<const uint16_t *>(snd->data), 2 * uint64_t{snd->len});
}

using clock_type = std::chrono::steady_clock;

// The options of the twist every round does: 0-360, right, linear, three rotations.
twist_options bench_options()
{
    twist_options opt;
    opt.n = 3;
    return opt;
}

// What the program holds: the sample, its undo history, the picture and the stereo field panel.
struct program_state {
    SAMPLE *snd = nullptr;
    undo_history undo;
    BITMAP *bmp = nullptr;
    BITMAP *field = nullptr;
};

void make_bitmaps(program_state &p)
{
    p.bmp = create_bitmap(view_columns, 100);
    p.field = create_bitmap(field_panel_w, field_panel_h);
}

// What every command that changes the data ends with: the picture and the stereo field of the
// whole sample (nothing is selected but all of it).
void redraw(program_state &p)
{
    const auto *values = static_cast<const uint16_t *>(p.snd->data);
    const auto frames = static_cast<uint32_t>(p.snd->len);
    draw_picture(p.bmp, values, frames);
    draw_field(p.field, values, frame_range{0, frames});
}

// Load as the command does it once the file is chosen: read, then the old sample and its history
// go, then the picture.
bool load(program_state &p, const std::string &path)
{
    wav_load loaded = read_wav(path.c_str());
    if (!loaded.sample)
        return false;
    if (p.snd)
        destroy_sample(p.snd);
    p.snd = loaded.sample;
    p.undo.clear();
    p.undo.fit_sample(2 * uint64_t{p.snd->len});
    p.undo.prepare(2 * uint64_t{p.snd->len});
    redraw(p);
    return true;
}

frame_range whole(const SAMPLE *snd)
{
    return twist_range(static_cast<uint32_t>(snd->len), 0, view_columns);
}

// "Do the Twist" over the whole sample: the undo step, the twist, the picture.
bool twist(program_state &p)
{
    const frame_range range = whole(p.snd);
    const twist_options opt = bench_options();
    uint16_t *keep = p.undo.make_step(range, 1);
    twirlix::twist(p.snd, range, opt.full_turn, opt.right, opt.linear, opt.n, keep);
    redraw(p);
    return keep != nullptr;
}

bool undo(program_state &p)
{
    frame_range undone{};
    if (!p.undo.undo(static_cast<uint16_t *>(p.snd->data), &undone))
        return false;
    redraw(p);
    return true;
}

// Runs a program and waits for it; true when it ran and exited with 0.
bool run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixed turn sox does: left' = 0.7071 (L - R), right' = 0.7071 (L + R).
std::vector<std::string> sox_command(const std::string &in, const std::string &out)
{
    return {"sox", "-V1", in, out, "remix", "1v0.7071,2v-0.7071", "1v0.7071,2v0.7071"};
}

void report_peak(const std::string &path, const std::string &out)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        program_state p;
        make_bitmaps(p);
        const long before = status_kb("VmRSS");
        bool ok = load(p, path);
        const double sample_mib = ok ? static_cast<double>(p.snd->len) * 4 / (1 << 20) : 0;
        ok = ok && twist(p) && save_wav(p.snd, out.c_str()).empty() && undo(p);
        const long peak = status_kb("VmHWM");
        std::printf("peak RSS of load, twist, save, undo: %.0f MiB (%.0f MiB before the load), "
                    "%.2f x the sample's %.0f MiB\n",
                    static_cast<double>(peak) / 1024, static_cast<double>(before) / 1024,
                    static_cast<double>(peak - before) / 1024 / sample_mib, sample_mib);
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("peak RSS: the child's load, twist, save or undo failed\n");
    std::remove(out.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double hours = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::string folder = argc > 3 ? argv[3] : "/tmp";
    const auto frames = static_cast<uint32_t>(hours * 3600 * rate);
    const std::string stem = folder + "/twirlix-hour-bench-" + std::to_string(::getpid());
    const std::string in = stem + ".wav", ours_out = stem + "-saved.wav", sox_out = stem + "-sox.wav";

    if (install_allegro(SYSTEM_NONE, &errno, ::atexit) != 0) {
        std::fprintf(stderr, "cannot start Allegro\n");
        return 1;
    }
    set_color_depth(32);

    std::printf("writing %s: %u frames (%.2f h at %d Hz), %.0f MiB of data\n", in.c_str(), frames,
                hours, rate, static_cast<double>(frames) * 4 / (1 << 20));
    std::fflush(stdout);
    if (!make_file(in, frames)) {
        std::fprintf(stderr, "cannot write %s: %s\n", in.c_str(), std::strerror(errno));
        std::remove(in.c_str());
        return 1;
    }
    ::sync();

    // What every round must give: the loaded values, and the straightforward code's twist of them.
    uint64_t loaded_digest = 0, twisted_digest = 0;
    {
        wav_load loaded = read_wav(in.c_str());
        if (!loaded.sample) {
            std::fprintf(stderr, "cannot load %s: %s %s\n", in.c_str(), loaded.why.c_str(), loaded.detail.c_str());
            return 1;
        }
        loaded_digest = digest(loaded.sample);
        const auto t0 = clock_type::now();
        twist_frames_reference(static_cast<uint16_t *>(loaded.sample->data), whole(loaded.sample), bench_options());
        twisted_digest = digest(loaded.sample);
        std::printf("the straightforward twist: %.2f s\n", seconds_since(t0));
        destroy_sample(loaded.sample);
    }

    report_peak(in, ours_out);

    program_state p;
    make_bitmaps(p);
    std::vector<double> load_s, twist_s, save_s, undo_s, kernel_s, sox_s, ratios;
    bool all_right = true;
    auto check = [&](bool ok, int round, const char *what) {
        if (!ok) {
            std::printf("round %d: %s\n", round, what);
            all_right = false;
        }
        return ok;
    };
    for (int round = 1; round <= rounds; ++round) {
        std::remove(ours_out.c_str());
        std::remove(sox_out.c_str());
        // sox first in odd rounds, last in even ones, so that neither always finds a warmer machine.
        double sox = 0;
        auto time_sox = [&] {
            const auto t0 = clock_type::now();
            check(run(sox_command(in, sox_out)), round, "sox failed");
            sox = seconds_since(t0);
            // sox leaves its file to the page cache; its writing to the disk is not left to
            // burden the next figure (the program's own save waits for its data to be on disk).
            ::sync();
        };
        if (round % 2)
            time_sox();

        auto t0 = clock_type::now();
        if (!check(load(p, in), round, "the load failed"))
            break;
        const double t_load = seconds_since(t0);
        check(digest(p.snd) == loaded_digest, round, "the load gave other values");

        t0 = clock_type::now();
        check(twist(p), round, "the twist could not be undone");
        const double t_twist = seconds_since(t0);
        check(digest(p.snd) == twisted_digest, round, "the twist gave other values than the straightforward code");

        t0 = clock_type::now();
        const std::string failure = save_wav(p.snd, ours_out.c_str());
        const double t_save = seconds_since(t0);
        check(failure.empty(), round, ("the save failed: " + failure).c_str());
        if (round == 1) {
            wav_load saved = read_wav(ours_out.c_str());
            check(saved.sample && digest(saved.sample) == twisted_digest, round, "the saved file holds other values");
            if (saved.sample)
                destroy_sample(saved.sample);
        }

        t0 = clock_type::now();
        check(undo(p), round, "nothing to undo");
        const double t_undo = seconds_since(t0);
        check(digest(p.snd) == loaded_digest, round, "undo did not give back the loaded values");

        // The twist alone, as the yardstick of the twist command's whole path.
        t0 = clock_type::now();
        twist_frames(static_cast<uint16_t *>(p.snd->data), whole(p.snd), bench_options());
        const double t_kernel = seconds_since(t0);
        check(digest(p.snd) == twisted_digest, round, "twist_frames gave other values than the straightforward code");

        if (round % 2 == 0)
            time_sox();

        load_s.push_back(t_load);
        twist_s.push_back(t_twist);
        save_s.push_back(t_save);
        undo_s.push_back(t_undo);
        kernel_s.push_back(t_kernel);
        sox_s.push_back(sox);
        ratios.push_back((t_load + t_twist + t_save) / sox);
        std::printf("round %d: load %.3f s, twist %.3f s (twist alone %.3f s), save %.3f s, undo %.3f s; "
                    "sox %.3f s; ratio %.3f\n",
                    round, t_load, t_twist, t_kernel, t_save, t_undo, sox, ratios.back());
        std::fflush(stdout);
    }
    if (p.snd)
        destroy_sample(p.snd);
    std::remove(in.c_str());
    std::remove(ours_out.c_str());
    std::remove(sox_out.c_str());

    std::printf("every round gave the straightforward code's values: %s\n", all_right ? "yes" : "NO");
    std::printf("median load %.3f s, twist %.3f s, save %.3f s, undo %.3f s, twist alone %.3f s, sox %.3f s\n",
                median(load_s), median(twist_s), median(save_s), median(undo_s), median(kernel_s), median(sox_s));
    std::printf("median twist / twist alone %.2f\n", median(twist_s) / median(kernel_s));
    std::printf("median ratio %.3f\n", median(ratios));
    return all_right ? 0 : 1;
}
