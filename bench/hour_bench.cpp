// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own load, twist, undo and save on an hour of stereo, beside sox reading the same
// file, turning it by a fixed matrix and writing it, in the same run: a 16-bit hour at 44.1 kHz
// and a 24-bit hour at 48 kHz, each in a WAV file.
//
//   hour_bench [rounds [hours [folder [16|24|both]]]]   (default: 5 rounds, 1 hour, /tmp, both)
//
// Each figure is the path the command takes, without its dialog, through the program's own
// document: load is open_wav and read_wav (the values at the file's precision), the old document
// let go, the picture and the stereo field drawn; twist is the undo step, the twist over the
// whole sample and the picture and field; undo puts the values back and draws them again, and redo the twisted ones; save is plan_save and the document's
// save_as, as the window's, onto a new file of the same kind (atomic and synced). The twist alone
// (no undo step) is timed too. Every round checks that the twist left exactly the straightforward code's values and that
// undo gave back the loaded ones, redo the twisted ones; the first checks the saved file's values
// as well. The peak resident memory of one load, twist, undo, redo and save is measured in a
// child process, against the document's values, and the anonymous resident
// memory after each of them against 1.15 times the values plus 64 MiB. For each case the last lines give the median of the
// rounds' ratios (load + twist + save) / sox; the very last line is the larger of the two.
// sox does not sync its file; the program's save does, and pays for it here.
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

#include "document.h"
#include "effect.h"
#include "picture.h"
#include "save_plan.h"
#include "field_picture.h"
#include "wavfile.h"
#include "bench_common.h"

extern char **environ;

namespace {

using bench::seconds_since;
using bench::median;
using bench::status_kb;

// One case: a file of `bits` bits a value at `rate` frames a second.
struct bench_case {
    int bits;
    int rate;
};

// The file's values as fractions of full scale: a few tones that wander between the channels,
// with noise, so that the twist clamps now and then, as it does on loud music.
void fill_block(int32_t *out, uint64_t first_frame, uint32_t frames, int bits)
{
    const int shift = bits - 16;
    for (uint32_t k = 0; k < frames; ++k) {
        const uint64_t f = first_frame + k;
        uint32_t x = static_cast<uint32_t>(f) * 2654435761u;
        x ^= x >> 15;
        const int64_t noise = static_cast<int64_t>(x & ((1u << (10 + shift)) - 1)) - (int64_t{512} << shift);
        const int64_t saw = (static_cast<int64_t>((f * 37) % 40000) - 20000) << shift;
        const int64_t tri = static_cast<int64_t>((f * 11) % 60000);
        out[2 * k] = static_cast<int32_t>(saw + noise);
        out[2 * k + 1] = static_cast<int32_t>((((tri < 30000 ? tri : 60000 - tri) - 15000) << shift) - noise);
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

bool make_file(const std::string &path, uint32_t frames, bench_case c)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t value_bytes = static_cast<uint32_t>(c.bits / 8);
    const uint32_t data_bytes = frames * 2 * value_bytes;
    std::fputs("RIFF", f);
    put_u32(f, 36 + data_bytes);
    std::fputs("WAVEfmt ", f);
    put_u32(f, 16);
    put_u16(f, 1);  // PCM
    put_u16(f, 2);  // stereo
    put_u32(f, static_cast<uint32_t>(c.rate));
    put_u32(f, static_cast<uint32_t>(c.rate) * 2 * value_bytes);
    put_u16(f, 2 * value_bytes);
    put_u16(f, static_cast<uint32_t>(c.bits));
    std::fputs("data", f);
    put_u32(f, data_bytes);
    constexpr uint32_t block_frames = 1u << 18;
    std::vector<int32_t> block(2 * block_frames);
    std::vector<unsigned char> bytes(2 * block_frames * value_bytes);
    bool ok = true;
    for (uint32_t done = 0; ok && done < frames;) {
        const uint32_t n = std::min(block_frames, frames - done);
        fill_block(block.data(), done, n, c.bits);
        for (size_t k = 0; k < 2 * size_t{n}; ++k)  // little-endian, the low bytes first
            for (uint32_t b = 0; b < value_bytes; ++b)
                bytes[k * value_bytes + b] = static_cast<unsigned char>(static_cast<uint32_t>(block[k]) >> (8 * b));
        ok = std::fwrite(bytes.data(), 2 * value_bytes, n, f) == n;
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

uint64_t digest(const void *data, uint64_t bytes)
{
    return bench::digest(static_cast<const uint16_t *>(data), bytes / 2);
}

uint64_t digest(const document &doc)
{
    return digest(doc.data(), uint64_t{doc.frames()} * doc.form().frame_bytes());
}

using clock_type = std::chrono::steady_clock;

// The options of the twist every round does: 0-360, right, linear, three rotations.
twist_options bench_options()
{
    twist_options opt;
    opt.n = 3;
    return opt;
}

frame_range whole(uint32_t frames)
{
    return twist_range(frames, 0, view_columns);
}

// The straightforward twist of the whole of `data` held in `form`.
void twist_plainly(void *data, uint32_t frames, value_form form)
{
    switch (form.prec) {
    case precision::int16: twist_frames_reference(static_cast<uint16_t *>(data), whole(frames), bench_options()); break;
    case precision::int32:
        twist_frames_int_reference(static_cast<int32_t *>(data), whole(frames), bench_options(), form.bits);
        break;
    case precision::float32: twist_frames_float_reference(static_cast<float *>(data), whole(frames), bench_options()); break;
    }
}

// The twist alone, as fast as it goes, with no undo step.
void twist_alone(void *data, uint32_t frames, value_form form)
{
    switch (form.prec) {
    case precision::int16: twist_frames(static_cast<uint16_t *>(data), whole(frames), bench_options()); break;
    case precision::int32: twist_frames_int(static_cast<int32_t *>(data), whole(frames), bench_options(), form.bits); break;
    case precision::float32: twist_frames_float(static_cast<float *>(data), whole(frames), bench_options()); break;
    }
}

// What the program holds: the document, the picture and the stereo field panel.
struct program_state {
    document doc;
    BITMAP *bmp = nullptr;
    BITMAP *field = nullptr;

    program_state()
    {
        bmp = create_bitmap(view_columns, 100);
        field = create_bitmap(field_panel_w, field_panel_h);
    }
    ~program_state()
    {
        doc.close();
        destroy_bitmap(bmp);
        destroy_bitmap(field);
    }
};

// What every command that changes the data ends with: the picture and the stereo field of the
// whole sample (nothing is selected but all of it).
void redraw(program_state &p)
{
    const frame_range all{0, p.doc.frames()};
    draw_picture(p.bmp, p.doc.form(), p.doc.data(), all);
    draw_field(p.field, p.doc.values(), all, p.doc.floats());
}

// Load as the command does it once the file is chosen: read, then the old document goes, then
// the picture.
bool load(program_state &p, const std::string &path)
{
    wav_load loaded = read_wav(open_wav(path.c_str()));
    if (!loaded.sound)
        return false;
    p.doc.take(std::move(loaded));
    redraw(p);
    return true;
}

// "Do the Twist" over the whole sample: the undo step, the twist, the picture.
bool twist(program_state &p)
{
    const document::twist_outcome done = p.doc.twist(whole(p.doc.frames()), bench_options());
    redraw(p);
    return done.undoable;
}

bool undo(program_state &p)
{
    frame_range undone{};
    if (!p.doc.undo(undone))
        return false;
    redraw(p);
    return true;
}

bool redo(program_state &p)
{
    frame_range redone{};
    if (!p.doc.redo(redone))
        return false;
    redraw(p);
    return true;
}

// Prints the anonymous resident memory now (the values, the undo steps held in memory and the rest
// of the program's own; not the page cache of the undo steps' files), against the bound of 1.15
// times `values_mib` plus 64 MiB. True, to go on in a chain of steps.
bool report_anonymous(const char *after, double values_mib)
{
    const double anon_mib = static_cast<double>(status_kb("RssAnon")) / 1024;
    const double bound_mib = 1.15 * values_mib + 64;
    std::printf("anonymous RSS after %s: %.0f MiB (%.2f x the values; bound %.0f MiB: %s)\n", after, anon_mib,
                anon_mib / values_mib, bound_mib, anon_mib <= bound_mib ? "within" : "PAST IT");
    return true;
}

std::string save(program_state &p, const std::string &out)
{
    const document &d = p.doc;
    const save_plan plan = plan_save(out, d.form(), d.frames(), d.rate_hz(), d.kind(), false);
    return d.save_as(out, plan);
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
        const long before = status_kb("VmRSS");
        bool ok = false;
        double held_mib = 0;
        {
            program_state p;
            ok = load(p, path);
            if (ok) {
                // The document's values.
                const double frames = p.doc.frames();
                held_mib = frames * static_cast<double>(p.doc.form().frame_bytes()) / (1 << 20);
            }
            const double values_mib = p.doc.frames() * static_cast<double>(p.doc.form().frame_bytes()) / (1 << 20);
            report_anonymous("the load", values_mib);
            ok = ok && twist(p) && report_anonymous("the twist", values_mib);
            ok = ok && undo(p) && report_anonymous("the undo", values_mib);
            ok = ok && redo(p) && report_anonymous("the redo", values_mib);
            ok = ok && save(p, out).empty() && report_anonymous("the save", values_mib);
        }
        const long peak = status_kb("VmHWM");
        std::printf("peak RSS of load, twist, undo, redo, save: %.0f MiB (%.0f MiB before the load), "
                    "%.2f x the %.0f MiB of the values\n",
                    static_cast<double>(peak) / 1024, static_cast<double>(before) / 1024,
                    static_cast<double>(peak - before) / 1024 / held_mib, held_mib);
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("peak RSS: the child's load, twist, undo, redo or save failed\n");
    std::remove(out.c_str());
}

// One case's rounds; gives the median ratio, or a negative figure when a check failed.
double run_case(bench_case c, int rounds, double hours, const std::string &folder)
{
    const auto frames = static_cast<uint32_t>(hours * 3600 * c.rate);
    const std::string stem = folder + "/twirlix-hour-bench-" + std::to_string(::getpid()) + "-" + std::to_string(c.bits);
    const std::string in = stem + ".wav", ours_out = stem + "-saved.wav", sox_out = stem + "-sox.wav";

    std::printf("== %d-bit: writing %s: %u frames (%.2f h at %d Hz), %.0f MiB of data\n", c.bits, in.c_str(), frames,
                hours, c.rate, static_cast<double>(frames) * 2 * c.bits / 8 / (1 << 20));
    std::fflush(stdout);
    if (!make_file(in, frames, c)) {
        std::fprintf(stderr, "cannot write %s: %s\n", in.c_str(), std::strerror(errno));
        std::remove(in.c_str());
        return -1;
    }
    ::sync();

    // What every round must give: the loaded values, and the straightforward code's twist of them.
    uint64_t loaded_digest = 0, twisted_digest = 0;
    {
        program_state p;
        if (!load(p, in)) {
            std::fprintf(stderr, "cannot load %s\n", in.c_str());
            std::remove(in.c_str());
            return -1;
        }
        loaded_digest = digest(p.doc);
        const uint64_t bytes = uint64_t{p.doc.frames()} * p.doc.form().frame_bytes();
        std::vector<unsigned char> copy(static_cast<const unsigned char *>(p.doc.data()),
                                        static_cast<const unsigned char *>(p.doc.data()) + bytes);
        const auto t0 = clock_type::now();
        twist_plainly(copy.data(), p.doc.frames(), p.doc.form());
        twisted_digest = digest(copy.data(), bytes);
        std::printf("the straightforward twist: %.2f s\n", seconds_since(t0));
    }

    report_peak(in, ours_out);

    program_state p;
    std::vector<double> load_s, twist_s, save_s, undo_s, redo_s, kernel_s, sox_s, ratios;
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
        check(digest(p.doc) == loaded_digest, round, "the load gave other values");

        t0 = clock_type::now();
        check(twist(p), round, "the twist could not be undone");
        const double t_twist = seconds_since(t0);
        check(digest(p.doc) == twisted_digest, round, "the twist gave other values than the straightforward code");

        t0 = clock_type::now();
        const std::string failure = save(p, ours_out);
        const double t_save = seconds_since(t0);
        check(failure.empty(), round, ("the save failed: " + failure).c_str());
        if (round == 1) {
            program_state saved;
            check(load(saved, ours_out) && saved.doc.form() == p.doc.form() && digest(saved.doc) == twisted_digest,
                  round, "the saved file holds other values");
        }

        t0 = clock_type::now();
        check(undo(p), round, "nothing to undo");
        const double t_undo = seconds_since(t0);
        check(digest(p.doc) == loaded_digest, round, "undo did not give back the loaded values");
        t0 = clock_type::now();
        check(redo(p), round, "nothing to redo");
        const double t_redo = seconds_since(t0);
        check(digest(p.doc) == twisted_digest, round, "redo did not give back the twisted values");
        check(undo(p) && digest(p.doc) == loaded_digest, round, "the second undo did not give back the loaded values");

        // The twist alone, as the yardstick of the twist command's whole path.
        t0 = clock_type::now();
        twist_alone(const_cast<void *>(p.doc.data()), p.doc.frames(), p.doc.form());
        const double t_kernel = seconds_since(t0);
        check(digest(p.doc) == twisted_digest, round, "the twist alone gave other values than the straightforward code");

        if (round % 2 == 0)
            time_sox();

        load_s.push_back(t_load);
        twist_s.push_back(t_twist);
        save_s.push_back(t_save);
        undo_s.push_back(t_undo);
        redo_s.push_back(t_redo);
        kernel_s.push_back(t_kernel);
        sox_s.push_back(sox);
        ratios.push_back((t_load + t_twist + t_save) / sox);
        std::printf("round %d: load %.3f s, twist %.3f s (twist alone %.3f s), save %.3f s, undo %.3f s, "
                    "redo %.3f s; sox %.3f s; ratio %.3f\n",
                    round, t_load, t_twist, t_kernel, t_save, t_undo, t_redo, sox, ratios.back());
        std::fflush(stdout);
    }
    p.doc.close();
    std::remove(in.c_str());
    std::remove(ours_out.c_str());
    std::remove(sox_out.c_str());

    std::printf("%d-bit: every round gave the straightforward code's values: %s\n", c.bits, all_right ? "yes" : "NO");
    std::printf("%d-bit: median load %.3f s, twist %.3f s, save %.3f s, undo %.3f s, redo %.3f s, twist alone %.3f s, "
                "sox %.3f s\n",
                c.bits, median(load_s), median(twist_s), median(save_s), median(undo_s), median(redo_s),
                median(kernel_s), median(sox_s));
    std::printf("%d-bit: median twist / twist alone %.2f\n", c.bits, median(twist_s) / median(kernel_s));
    std::printf("%d-bit: median ratio %.3f\n", c.bits, median(ratios));
    std::fflush(stdout);
    return all_right ? median(ratios) : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double hours = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::string folder = argc > 3 ? argv[3] : "/tmp";
    const std::string which = argc > 4 ? argv[4] : "both";

    if (install_allegro(SYSTEM_NONE, &errno, ::atexit) != 0) {
        std::fprintf(stderr, "cannot start Allegro\n");
        return 1;
    }
    set_color_depth(32);

    std::vector<bench_case> cases;
    if (which == "16" || which == "both")
        cases.push_back({16, 44100});
    if (which == "24" || which == "both")
        cases.push_back({24, 48000});
    if (cases.empty()) {
        std::fprintf(stderr, "hour_bench: the case is 16, 24 or both, not %s\n", which.c_str());
        return 2;
    }
    double worst = 0;
    bool all_right = true;
    for (const bench_case c : cases) {
        const double ratio = run_case(c, rounds, hours, folder);
        all_right = all_right && ratio >= 0;
        worst = std::max(worst, ratio);
    }
    std::printf("median ratio %.3f\n", worst);
    return all_right ? 0 : 1;
}
