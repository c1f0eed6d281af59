// SPDX-License-Identifier: GPL-3.0-or-later
// A file that another program changes while it loads: between the header's read and the data's,
// and in the middle of the data; the load is refused, naming the file, whatever the change.
#include "wavfile.h"

#include "sound_fixtures.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;
using namespace soundfix;

namespace {

// While set, called after each pread(2) of this program with the count of the calls so far
// (1 for the first) and whether the call got no byte of those it asked for (it met the end of
// the file). The loader may read the parts of a long file on threads of their own: while a hook
// is set, the reads are made one at a time, each with its hook, so that what the hook does after
// one read is seen by every read after it (else the other parts could all have read their
// blocks while the first one's hook was changing the file).
std::function<void(int, bool)> after_pread;
std::atomic<int> preads{0};
std::mutex pread_hook;

}  // namespace

// The loader reads the data of a plain 16- or 24-bit stereo file straight from it, block by block,
// through pread(2): this test program's own pread is the system's, then what the test asks for,
// so that a change falls between two blocks of one load, at a place the test knows, with no
// waiting on time. The glibc names of the call are both defined, to be taken whichever the
// loader's code was compiled against.
extern "C" ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    if (!after_pread)
        return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, count, offset));
    const std::lock_guard<std::mutex> one_at_a_time(pread_hook);
    const auto got = static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, count, offset));
    const int saved = errno;
    after_pread(++preads, got == 0 && count > 0);
    errno = saved;
    return got;
}

extern "C" ssize_t pread64(int fd, void *buf, size_t count, off_t offset)
{
    return pread(fd, buf, count, offset);
}

namespace {

// What is done to the file, through its path, as another program would.
enum class change { none, cut, grown, rewritten, touched, cut_and_restored };

struct change_case {
    const char *name;
    change what;
};

const change_case changes[] = {
    {"left_alone", change::none},
    {"cut_to_100_bytes", change::cut},
    {"grown_by_a_block", change::grown},
    {"rewritten_in_place_with_the_same_size", change::rewritten},
    {"touched_a_nanosecond_on", change::touched},
};

// The modification time of `path` set to the one in `st` moved on by `ns` nanoseconds.
void set_modified(const std::string &path, const struct stat &st, long ns)
{
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_nsec += ns;
    if (times[1].tv_nsec >= 1000000000L) {
        times[1].tv_nsec -= 1000000000L;
        ++times[1].tv_sec;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Makes the change to `path` (a rewrite keeps the size and moves the time a second on, so that
// a file system whose clock ticks coarsely still shows it).
void make_change(const std::string &path, change what)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bytes block(4096, 0x5A);
    switch (what) {
    case change::none:
    case change::cut_and_restored: break;
    case change::cut: ASSERT_EQ(::ftruncate(fd, 100), 0); break;
    case change::grown: ASSERT_EQ(::pwrite(fd, block.data(), block.size(), st.st_size), 4096); break;
    case change::rewritten:
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), st.st_size - 4096), 4096);
        ::close(fd);
        set_modified(path, st, 1000000000L);
        return;
    case change::touched:
        ::close(fd);
        set_modified(path, st, 1);
        return;
    }
    ::close(fd);
}

void expect_changed_refusal(const wav_load &got, const std::string &what)
{
    EXPECT_FALSE(got.sound) << what;
    EXPECT_EQ(got.why, "song.wav changed while it was read:") << what;
    EXPECT_EQ(got.detail, "load it again") << what;
    EXPECT_EQ(got.brief, "changed while it was read") << what;
}

// Files of each way the loader reads: straight from the file (16- and 24-bit stereo PCM) and
// through libsndfile's decoding (mono, 8-bit, FLAC); each a few hundred KiB, so that its data
// come in several blocks.
struct kind_case {
    const char *name;
    std::function<void(const std::string &)> write;
};

const kind_case kinds[] = {
    {"pcm16_stereo_wav", [](const std::string &p) { write_file(p, riff_wave({fmt_chunk(1, 2, 44100, 16),
                                                                               chunk("data", pcm16(signal(200000)))})); }},
    {"pcm24_stereo_wav",
     [](const std::string &p) {
         write_sound(p, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 100000, 24, {wide_signal(200000, 24), {}, {}});
     }},
    {"pcm16_mono_wav", [](const std::string &p) { write_file(p, riff_wave({fmt_chunk(1, 1, 44100, 16),
                                                                             chunk("data", pcm16(signal(200000, 1)))})); }},
    {"pcm8_stereo_wav",
     [](const std::string &p) {
         write_sound(p, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 22050, 100000, 8, {wide_signal(200000, 8), {}, {}});
     }},
    {"flac_24",
     [](const std::string &p) {
         write_sound(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 48000, 100000, 24, {wide_signal(200000, 24), {}, {}});
     }},
};

class ChangedLoad : public ::testing::Test {
protected:
    void TearDown() override { after_pread = nullptr; }
    scratch_folder folder;
    const std::string path = folder.file("song.wav");
};

// Changed after its header was read and before its data were: refused, whatever the way it is
// read; left alone, it loads.
TEST_F(ChangedLoad, BetweenTheHeaderAndTheDataIsRefused)
{
    for (const kind_case &kind : kinds) {
        for (const change_case &c : changes) {
            const std::string what = std::string(kind.name) + ", " + c.name;
            kind.write(path);
            wav_source source = open_wav(path.c_str());
            ASSERT_TRUE(source.ok()) << what << ": " << source.refusal().why;
            make_change(path, c.what);
            const wav_load got = read_wav(std::move(source));
            if (c.what == change::none)
                EXPECT_TRUE(got.sound) << what << ": " << got.why << " " << got.detail;
            else
                expect_changed_refusal(got, what);
        }
    }
}

// Changed between two blocks of the data that are read straight from the file: refused. Among the
// changes, one cut short and then given its size and modification time back before the load
// looks at them, as two writes in one tick of a coarse clock would leave it: the end met before
// the data the file held at the start tells it.
TEST_F(ChangedLoad, BetweenTwoBlocksOfTheDataIsRefused)
{
    std::vector<change_case> during(std::begin(changes), std::end(changes));
    during.push_back({"cut_then_its_size_and_time_restored", change::cut_and_restored});
    for (int k = 0; k < 2; ++k) {
        const kind_case &kind = kinds[k];
        for (const change_case &c : during) {
            const std::string what = std::string(kind.name) + ", " + c.name;
            kind.write(path);
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            wav_source source = open_wav(path.c_str());
            ASSERT_TRUE(source.ok()) << what;
            // After the first block: the change; after the first read that meets the end of a
            // file cut, its size and time given back. Not after a read that got only part of what
            // it asked for: the loader asks again for the rest, and with the file given back
            // meanwhile it would get it, and no read would have met the end. (Which part's read
            // comes first after the cut depends on its thread.)
            preads = 0;
            bool restored = false;
            after_pread = [&](int call, bool met_end) {
                if (call == 1)
                    make_change(path, c.what == change::cut_and_restored ? change::cut : c.what);
                if (call > 1 && met_end && c.what == change::cut_and_restored && !restored) {
                    ASSERT_EQ(::truncate(path.c_str(), before.st_size), 0);
                    set_modified(path, before, 0);
                    restored = true;
                }
            };
            const wav_load got = read_wav(std::move(source));
            after_pread = nullptr;
            EXPECT_GE(preads.load(), 2) << what << ": the data came in one read";
            if (c.what == change::cut_and_restored) {
                EXPECT_TRUE(restored) << what << ": no read met the cut";
                struct stat after {};
                ASSERT_EQ(::stat(path.c_str(), &after), 0);
                EXPECT_EQ(after.st_size, before.st_size) << what;
                EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << what;
            }
            if (c.what == change::none)
                EXPECT_TRUE(got.sound) << what << ": " << got.why << " " << got.detail;
            else
                expect_changed_refusal(got, what);
        }
    }
}

// The name the refusal gives is the file's as the user knows it, its path's last part, a long
// one cut in the middle so that the line fits the alert, control characters escaped.
TEST_F(ChangedLoad, TheRefusalNamesTheFile)
{
    const struct {
        std::string name;
        std::string head, tail;  // how the line starts and ends
    } cases[] = {
        {"take.wav", "take.wav changed", "take.wav changed while it was read:"},
        {"a_name_far_too_long_for_the_first_line_of_an_alert_box.wav", "a_name_far",
         "alert_box.wav changed while it was read:"},
        {"two\nlines.wav", "two\\nlines.wav changed", "two\\nlines.wav changed while it was read:"},
    };
    for (const auto &c : cases) {
        const std::string named = folder.file(c.name);
        kinds[0].write(named);
        wav_source source = open_wav(named.c_str());
        ASSERT_TRUE(source.ok()) << c.name;
        make_change(named, change::touched);
        const wav_load got = read_wav(std::move(source));
        EXPECT_FALSE(got.sound);
        EXPECT_EQ(got.why.rfind(c.head, 0), 0u) << got.why;
        ASSERT_GE(got.why.size(), c.tail.size());
        EXPECT_EQ(got.why.substr(got.why.size() - c.tail.size()), c.tail) << got.why;
        EXPECT_LE(got.why.size(), 56u) << got.why;
        const bool cut = c.name.size() + 27 > 56;
        EXPECT_EQ(got.why.find("...") != std::string::npos, cut) << got.why;
    }
}

}  // namespace
