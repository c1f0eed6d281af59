// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged MP3 files: the reason a refusal gives, and the decoder's own warnings (mpg123's,
// through libsndfile) kept off standard error, loaded or refused.
#include "wavfile.h"

#include "sound_fixtures.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace wavfix;
using namespace soundfix;

namespace {

// Two seconds of stereo tones as libsndfile's MP3 encoder writes them.
const bytes &mp3_file()
{
    static const bytes file = [] {
        scratch_folder folder;
        const std::string path = folder.file("tones.mp3");
        constexpr std::size_t frames = 88200;
        write_sound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, frames, 0,
                    {{}, tone_signal(frames, 2), {}});
        return read_file(path);
    }();
    return file;
}

// Bytes no encoder wrote: a fixed pseudo-random run.
bytes scramble(std::size_t count)
{
    bytes out;
    uint32_t x = 12345;
    for (std::size_t k = 0; k < count; ++k) {
        x = x * 1103515245u + 12345u;
        out.push_back(static_cast<uint8_t>(x >> 16));
    }
    return out;
}

// Standard error sent to a file of its own for as long as it lives, and what came there.
class caught_stderr {
public:
    explicit caught_stderr(const std::string &path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~caught_stderr() { restore(); }

    // Standard error as it was, and what was written to it meanwhile.
    std::string text()
    {
        restore();
        const bytes got = read_file(path_);
        return std::string(got.begin(), got.end());
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// What libsndfile itself prints on standard error opening and reading the file at `path`, to
// show that a case's damage makes the decoder speak.
std::string printed_by_libsndfile(const std::string &path, const std::string &caught_at)
{
    caught_stderr caught(caught_at);
    SF_INFO info{};
    if (SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info)) {
        std::vector<float> block(8192);
        while (sf_readf_float(sf, block.data(), 4096) > 0) {
        }
        sf_close(sf);
    }
    return caught.text();
}

struct damage_case {
    const char *name;
    std::function<bytes(const bytes &)> damage;
    bool loads;  // else refused as no readable MP3 stream
};

const damage_case damages[] = {
    // The decoder finds no frame to begin on: libsndfile's reason would be that the file does
    // not exist or is no regular file.
    {"its_first_300_bytes_only", [](const bytes &f) { return bytes(f.begin(), f.begin() + 300); }, false},
    // The first frame (its Xing header) and then noise: the decoder gives up looking for the
    // next, for which libsndfile says "Unspecified internal error".
    {"noise_after_the_first_frame",
     [](const bytes &f) {
         bytes b(f.begin(), f.begin() + 1200);
         append(b, scramble(f.size() - 1200));
         return b;
     },
     false},
    // Cut in half: the Xing header's size is off, what is there loads.
    {"cut_in_half", [](const bytes &f) { return bytes(f.begin(), f.begin() + f.size() / 2); }, true},
    // A byte in every thousand flipped: frames the decoder cannot dequantise.
    {"a_byte_flipped_every_997",
     [](const bytes &f) {
         bytes b = f;
         for (std::size_t k = 2000; k < b.size(); k += 997)
             b[k] ^= 0x55;
         return b;
     },
     true},
};

TEST(DamagedMp3, RefusedAsNoReadableStreamOrLoadedWithNothingOnStandardError)
{
    scratch_folder folder;
    for (const damage_case &c : damages) {
        const std::string path = folder.file(std::string(c.name) + ".mp3");
        write_file(path, c.damage(mp3_file()));
        EXPECT_NE(printed_by_libsndfile(path, folder.file("sndfile.txt")), "")
            << c.name << ": the decoder says nothing of this damage";

        caught_stderr caught(folder.file("load.txt"));
        const wav_load got = read_wav(open_wav(path.c_str()));
        std::fprintf(stderr, "the program's own line\n");
        EXPECT_EQ(caught.text(), "the program's own line\n") << c.name;
        if (c.loads) {
            EXPECT_TRUE(got.sound) << c.name << ": " << got.why << " " << got.detail;
            continue;
        }
        EXPECT_FALSE(got.sound) << c.name;
        EXPECT_EQ(got.why, "Cannot read this file as sound:") << c.name;
        EXPECT_EQ(got.detail, "not a readable MP3 stream") << c.name;
        EXPECT_EQ(got.brief, "not a readable sound file") << c.name;
    }
}

// The warnings are kept off standard error for the load only: an open whose data are never
// read, as when the user cancels a conversion, leaves it as it was too.
TEST(DamagedMp3, AnOpenLeftUnreadKeepsStandardErrorAsItWas)
{
    scratch_folder folder;
    const std::string path = folder.file("half.mp3");
    write_file(path, damages[2].damage(mp3_file()));
    caught_stderr caught(folder.file("open.txt"));
    {
        const wav_source source = open_wav(path.c_str());
        EXPECT_TRUE(source.ok());
        std::fprintf(stderr, "while it is open\n");
    }
    std::fprintf(stderr, "after\n");
    EXPECT_EQ(caught.text(), "while it is open\nafter\n");
}

}  // namespace
