// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the writers: every input that loads (as a load that the user agreed to
// convert) is saved with its tags and information into a container the program writes, as a save
// under a new name plans it: WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus (at 48 kHz, the
// rate it is written at) or MP3, the one a hash of the input picks, so that every container gets
// its share of the inputs and an input always goes to the same one. (All nine for each input
// took some 5 ms an input, most of it in the files' set-up and the encoders' start: 200 inputs
// a second, a tenth of what the fuzzer's time in CI needs.)
//
// What must hold for any input, beyond what the sanitizers check and the encoders' own
// assertions (LAME's abort the process: on a NaN, or on values far beyond full scale, before
// the save held them):
//   - a save writes a file or refuses it with a reason; either way it leaves no temporary file
//     in the folder, and a refusal leaves the file it would replace as it was;
//   - a saved file of at least one frame opens with libsndfile, two channels at the rate it was
//     saved at (libsndfile's FLAC, Ogg and MP3 writers leave a file of no frames empty, and its
//     AIFF reader reads a rate over 800 MHz as 800 MHz);
//   - the tags of a container that keeps UTF-8 (FLAC, Ogg, CAF) read back as valid UTF-8;
//   - what the save reports of the values it made numbers is no more than the values it took.
// The sound is cut to its first 4096 frames: the encoders meet every kind of value in as many,
// and the fuzzer keeps its pace.
#include "save_plan.h"
#include "tag_text.h"
#include "wavfile.h"

#include <sndfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t most_frames = 1 << 12;

struct container {
    const char *file;  // saved under this name
    int rate_hz;       // 0: the sound's own
};

const container containers[] = {
    {"out.wav", 0},  {"out.rf64", 0}, {"out.w64", 0},      {"out.aiff", 0}, {"out.caf", 0},
    {"out.flac", 0}, {"out.ogg", 0},  {"out.opus", 48000}, {"out.mp3", 0},
};

int input_fd = -1;
std::string input_path;
std::string folder;  // where the saves go: in memory where the system has /dev/shm

constexpr const char *folder_prefix = "twirlix-save-fuzz-";

// libFuzzer ends a timed run without the process's exit handlers, so each process's folder
// (named for its process) is left behind: the next run removes those whose process is gone.
void remove_folders_left(const std::string &base)
{
    DIR *dir = ::opendir(base.c_str());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(folder_prefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(folder_prefix), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        const std::string left = base + "/" + name;
        if (DIR *inner = ::opendir(left.c_str())) {
            while (const dirent *f = ::readdir(inner))
                if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                    ::unlink((left + "/" + f->d_name).c_str());
            ::closedir(inner);
        }
        ::rmdir(left.c_str());
    }
    ::closedir(dir);
}

[[noreturn]] void fail(const char *what, const char *file, const std::string &detail)
{
    std::fprintf(stderr, "save_fuzzer: %s (%s: %s)\n", what, file, detail.c_str());
    std::abort();
}

// The names in the folder.
std::string names_in_folder()
{
    std::string names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names += std::string(names.empty() ? "" : " ") + e->d_name;
        ::closedir(dir);
    }
    return names;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What every save must leave: the file it wrote, readable as it was saved, with valid tags; or,
// refused, the old file as it was. No other file.
void check_saved(const container &c, const std::string &path, const std::string &failure, int rate_hz,
                 uint64_t frames)
{
    const std::string names = names_in_folder();
    if (names != c.file)
        fail("a save left other files than its own", c.file, names);
    if (!failure.empty()) {
        char old[8] = {};
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? ::read(fd, old, sizeof old) : -1;
        if (fd >= 0)
            ::close(fd);
        if (n != 4 || std::memcmp(old, "old\n", 4) != 0)
            fail("a refused save changed the old file", c.file, failure);
        return;
    }
    if (frames == 0)
        return;
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        fail("a saved file does not open", c.file, sf_strerror(nullptr));
    if (info.channels != 2 || (info.samplerate != rate_hz && rate_hz <= 800000000))
        fail("a saved file of another kind than saved", c.file, std::to_string(info.samplerate));
    const bool utf8 = tag_charset_of(container_of_extension(c.file)) == tag_charset::utf8;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST && utf8; ++type) {
        const char *text = sf_get_string(sf, type);
        if (text && !valid_utf8(text))
            fail("a saved tag is not UTF-8", c.file, tag_name(type));
    }
    sf_close(sf);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input_fd = ::memfd_create("save_fuzzer_input", MFD_CLOEXEC);
    if (input_fd < 0) {
        std::perror("save_fuzzer: memfd_create");
        std::exit(1);
    }
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    const std::string base = exists("/dev/shm") ? "/dev/shm" : "/tmp";
    remove_folders_left(base);
    folder = base + "/" + folder_prefix + std::to_string(::getpid());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        std::perror("save_fuzzer: mkdir");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (::ftruncate(input_fd, 0) != 0 || ::pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size))
        fail("cannot write the input file", "input", std::strerror(errno));
    wav_load loaded = read_wav(open_wav(input_path.c_str()));
    sound_data &snd = loaded.sound;
    if (!snd)
        return 0;
    if (snd.frames() > most_frames)
        snd.resize(most_frames);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t k = 0; k < size; ++k)
        hash = (hash ^ data[k]) * 16777619u;
    {
        const container &c = containers[hash % (sizeof containers / sizeof containers[0])];
        const std::string path = folder + "/" + c.file;
        const int rate_hz = c.rate_hz ? c.rate_hz : snd.rate_hz();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "old\n", 4) != 4)
            fail("cannot write the old file", c.file, std::strerror(errno));
        ::close(fd);
        const save_plan plan = plan_save(path, snd.form(), snd.frames(), rate_hz, loaded.kind, false);
        save_report report;
        const std::string failure = save_sound(snd.form(), snd.values(), snd.frames(), rate_hz, path.c_str(), plan,
                                               loaded.tags, loaded.meta, report);
        if (report.made_numbers.total() > 2 * snd.frames())
            fail("more values made numbers than the sound holds", c.file, std::to_string(report.made_numbers.total()));
        check_saved(c, path, failure, rate_hz, snd.frames());
        ::unlink(path.c_str());
    }
    return 0;
}
