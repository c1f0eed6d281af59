// SPDX-License-Identifier: GPL-3.0-or-later
// Plain WAVs over 4 GiB, whose 32-bit sizes cannot say their data's length: a writer leaves the
// data chunk's size at 0xFFFFFFFF or lets it wrap. The files are sparse: a header and a few frames
// at the start, a few at the end, zeros between.
#include "riff_length.h"
#include "wavfile.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

constexpr uint64_t four_gib = uint64_t{1} << 32;
constexpr uint64_t header_bytes = 44;  // RIFF, fmt and the data chunk's id and size

// The shape of a sparse plain WAV: PCM of `bits` and `channels` whose data chunk says
// `data_size`, `length` bytes long.
struct sparse_shape {
    uint16_t channels;
    uint16_t bits;
    uint32_t data_size;
    uint64_t length;
};

// A sparse plain WAV of `shape`, with `first` written at the start of the data and `last` at the
// end of the file; `tail`, when not empty, is written right where the data chunk's size says the
// data end.
void write_sparse_wav(const std::string &path, const sparse_shape &shape, const std::vector<int32_t> &first,
                      const std::vector<int32_t> &last, const bytes &tail = {})
{
    const uint32_t data_size = shape.data_size;
    const uint64_t length = shape.length;
    const unsigned width = shape.bits / 8u;
    bytes head = riff_wave({fmt_chunk(tag_pcm, shape.channels, 44100, shape.bits),
                            chunk_claiming("data", data_size, pcm_le(first, width))},
                           0xFFFFFFFF);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bytes end = pcm_le(last, width);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    if (!tail.empty()) {
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(header_bytes + data_size)),
                  static_cast<ssize_t>(tail.size()));
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(length - end.size())),
              static_cast<ssize_t>(end.size()));
    ::close(fd);
}

std::vector<int32_t> widened(const std::vector<int16_t> &values)
{
    return std::vector<int32_t>(values.begin(), values.end());
}

uint64_t data_past_size_of(const std::string &path, uint64_t length, uint64_t &data_offset)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const uint64_t bytes_found = fd >= 0 ? riff_data_past_size(fd, length, data_offset) : 0;
    if (fd >= 0)
        ::close(fd);
    return bytes_found;
}

// What riff_data_past_size finds in a file of `length` bytes whose data chunk says `data_size`.
struct past_size_case {
    const char *name;
    uint32_t data_size;
    uint64_t length;
    bool chunk_after;         // a LIST chunk where the size says the data end
    uint64_t expected_bytes;  // the data's bytes found past the size; 0: the size holds
};

TEST(RiffDataPastSize, RunsToTheEndOnlyWhereTheHeaderCannotSayTheLength)
{
    const uint64_t over = four_gib + 4096;
    const past_size_case cases[] = {
        {"size 0xFFFFFFFF, file over 4 GiB", 0xFFFFFFFFu, over, false, over - header_bytes},
        {"wrapped size, file over 4 GiB", 4000, over, false, over - header_bytes},
        {"wrapped size, a chunk after it", 4000, over, true, 0},
        {"size 0xFFFFFFFF, file under 4 GiB", 0xFFFFFFFFu, 1 << 20, false, 0},
        {"right size, file under 4 GiB", (1 << 20) - header_bytes, 1 << 20, false, 0},
        {"short size, bytes after it, file under 4 GiB", 4000, 1 << 20, false, 0},
        {"size past the end of a file over 4 GiB", 0xFFFFFFFFu, four_gib + 16, false, 0},
    };
    scratch_folder folder;
    const bytes list = chunk("LIST", bytes{'I', 'N', 'F', 'O'});
    for (const past_size_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("sparse.wav");
        write_sparse_wav(path, {2, 16, c.data_size, c.length}, {1000, -1000}, {-2000, 2000}, c.chunk_after ? list : bytes{});
        uint64_t data_offset = 0;
        EXPECT_EQ(data_past_size_of(path, c.length, data_offset), c.expected_bytes);
        if (c.expected_bytes > 0) {
            EXPECT_EQ(data_offset, header_bytes);
        }
        ::unlink(path.c_str());
    }
}

TEST(RiffDataPastSize, AnRf64IsNotLookedAt)
{
    scratch_folder folder;
    const std::string path = folder.file("big.rf64");
    write_file(path, rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), 8, pcm16({1, 2, 3, 4})));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(four_gib + 64)), 0);
    uint64_t data_offset = 0;
    EXPECT_EQ(data_past_size_of(path, four_gib + 64, data_offset), 0u);
}

TEST(RiffDataPastSize, ADecodedWavOver4GibIsRefusedNamingTheFileAndRf64)
{
    // Mono goes through libsndfile's decoding, which reads no further than the size says.
    scratch_folder folder;
    const std::string path = folder.file("long mono.wav");
    write_sparse_wav(path, {1, 16, 0xFFFFFFFFu, four_gib + 4096}, {1000, -1000}, {-2000, 2000});
    wav_source open = open_wav(path.c_str());
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.refusal().why.find("long mono.wav"), std::string::npos) << open.refusal().why;
    EXPECT_NE(open.refusal().why.find("over 4 GiB"), std::string::npos) << open.refusal().why;
    EXPECT_NE(open.refusal().detail.find("RF64"), std::string::npos) << open.refusal().detail;
}

// Files whose header says their data's length load as they always did: only what it says.
struct kept_length_case {
    const char *name;
    uint32_t data_size;
    uint64_t length;
    bool chunk_after;  // a LIST chunk where the size says the data end
};

TEST(RiffDataPastSize, AFileWhoseHeaderSaysItsLengthLoadsWhatItSays)
{
    const kept_length_case cases[] = {
        {"wrapped size, a chunk after the data, file over 4 GiB", 4000, four_gib + 4096, true},
        {"right size, file under 4 GiB", (1 << 20) - header_bytes, 1 << 20, false},
        {"short size, a chunk after the data, file under 4 GiB", 4000, 1 << 20, true},
    };
    scratch_folder folder;
    const std::vector<int16_t> first = {1000, -1000, 1234, -4321};
    const bytes list = chunk("LIST", bytes{'I', 'N', 'F', 'O'});
    for (const kept_length_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("kept.wav");
        write_sparse_wav(path, {2, 16, c.data_size, c.length}, widened(first), {-2000, 2000}, c.chunk_after ? list : bytes{});
        const wav_load got = read_wav(path.c_str());
        ASSERT_TRUE(got.sound) << got.why;
        EXPECT_EQ(got.sound.frames(), c.data_size / 4);
        const std::vector<uint16_t> start(got.sound.heard(), got.sound.heard() + 4);
        EXPECT_EQ(start, unsigned_form(first));
        ::unlink(path.c_str());
    }
}

// The memory free for a load, from /proc/meminfo; 0 where it cannot be told.
uint64_t available_bytes()
{
    std::FILE *meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, meminfo))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(meminfo);
    return uint64_t{kib} << 10;
}

// The smallest 16-bit stereo WAV whose data are over 4 GiB: 2^30 + 1 frames, 4 GiB of memory
// loaded. These tests run one at a time (LargeFile: see CMakeLists.txt).
struct whole_load_case {
    const char *name;
    uint32_t data_size;
};

TEST(LargeFile, AWavOver4GibLoadsEveryFrame)
{
    constexpr uint64_t frames = (uint64_t{1} << 30) + 1;
    constexpr uint64_t length = header_bytes + 4 * frames;
    if (available_bytes() < 4 * frames + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs 5 GiB of free memory";
    const whole_load_case cases[] = {
        {"size 0xFFFFFFFF", 0xFFFFFFFFu},
        {"wrapped size", static_cast<uint32_t>(4 * frames)},
    };
    scratch_folder folder;
    const std::vector<int16_t> first = {1000, -1000, 1234, -4321};
    const std::vector<int16_t> last = {-2000, 2000, 32767, -32768};
    for (const whole_load_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("long.wav");
        write_sparse_wav(path, {2, 16, c.data_size, length}, widened(first), widened(last));
        {
            const wav_load got = read_wav(path.c_str());
            ASSERT_TRUE(got.sound) << got.why;
            ASSERT_EQ(got.sound.frames(), frames);
            const uint16_t *values = got.sound.heard();
            const std::vector<uint16_t> start(values, values + 4);
            const std::vector<uint16_t> end(values + 2 * frames - 4, values + 2 * frames);
            const std::vector<uint16_t> middle(values + frames, values + frames + 2);
            EXPECT_EQ(start, unsigned_form(first));
            EXPECT_EQ(end, unsigned_form(last));
            EXPECT_EQ(middle, unsigned_form({0, 0}));
            EXPECT_GE(got.header_frames, frames);
        }
        ::unlink(path.c_str());
    }
}

// A 24-bit file just over 4 GiB gives every frame too, streamed through a small buffer (its 5 GiB
// of values are never in memory at once).
TEST(LargeFile, A24BitWavOver4GibStreamsEveryFrame)
{
    constexpr uint64_t frames = four_gib / 6 + 1;
    constexpr uint64_t length = header_bytes + 6 * frames;
    const std::vector<int32_t> first = {100000, -100000, 8388607, -8388608};
    const std::vector<int32_t> last = {-200000, 200000, 1, -1};
    scratch_folder folder;
    const std::string path = folder.file("long24.wav");
    write_sparse_wav(path, {2, 24, 0xFFFFFFFFu, length}, first, last);
    wav_reader reader(open_wav(path.c_str()));
    ASSERT_TRUE(reader.ok()) << reader.refusal().why;
    ASSERT_EQ(reader.most_frames(), frames);
    constexpr uint64_t stretch_frames = 1 << 20;
    std::vector<int32_t> values(2 * stretch_frames);
    std::vector<int32_t> start, end(4);
    uint64_t got = 0;
    for (uint64_t n; (n = reader.read(values.data(), stretch_frames)) > 0; got += n) {
        if (got == 0)
            start.assign(values.begin(), values.begin() + 4);
        if (n >= 2)
            std::copy(values.begin() + 2 * n - 4, values.begin() + 2 * n, end.begin());
    }
    EXPECT_EQ(got, frames);
    EXPECT_TRUE(reader.end_refusal().why.empty()) << reader.end_refusal().why;
    EXPECT_EQ(start, first);
    EXPECT_EQ(end, last);
}

}  // namespace
