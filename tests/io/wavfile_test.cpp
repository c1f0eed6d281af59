// SPDX-License-Identifier: GPL-3.0-or-later
// The loader, the console dump and the 16-bit WAV saver, on files built byte by byte.
#include "wavfile.h"

#include "path_name.h"
#include "save_plan.h"
#include "sound_memory.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

// Everything dump_frames writes for a sound.
std::string dump_of(const sound_data &snd)
{
    // open_memstream gives a FILE that writes into a heap buffer it grows itself; it sets text and
    // size on a flush or a close, so neither can be used while dump_frames is still writing.
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    if (!out)
        return "(open_memstream failed)";
    dump_frames(out, snd);
    // Closing comes before the copy, because only then do text and size describe the finished
    // dump. The stream does not own the buffer afterwards: free must release it, once the string
    // has its copy.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// The dump as the console format defines it: "left        right\n", at most 100 lines.
std::string expected_dump(const std::vector<uint16_t> &values)
{
    std::string text;
    // Two values make a frame, so 300 values are 150 frames and the text stops after 100 of them,
    // while 80 values give 40 lines.
    const std::size_t frames = std::min<std::size_t>(100, values.size() / 2);
    for (std::size_t i = 0; i < frames; ++i)
        text += std::to_string(values[2 * i]) + "        " + std::to_string(values[2 * i + 1]) + "\n";
    return text;
}

// Counts line ends, not lines: a last line without its newline would not be counted, so a
// comparison with the frame count also shows that the last line was ended.
std::size_t count_lines(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The values are interleaved, one for each channel in turn, so a stereo frame is two values and 4
// bytes. The header's channel count comes from the argument alone; a caller that passes mono or
// six-channel values must pass the matching count too.
bytes plain_wav(uint32_t rate, const std::vector<int16_t> &values, uint16_t channels = 2)
{
    return riff_wave({fmt_chunk(tag_pcm, channels, rate, 16), chunk("data", pcm16(values))});
}

// Linux keeps one entry in this folder for each open descriptor. Listing the folder can itself
// open one, so the count means something only against another count taken the same way, before and
// after a load.
int open_descriptors()
{
    return static_cast<int>(list_folder("/proc/self/fd").size());
}

class WavTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each has its own folder. That lets
    // the cases reuse names such as in.wav, and lets the save tests compare the whole folder
    // listing with the one file they expect.
    scratch_folder folder;
};

// ---------------------------------------------------------------------------------------------
// Files the loader takes.

struct accepted_case {
    // Becomes the last part of the test's name through the generator given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique in its table and made of letters, digits and
    // underscores.
    const char *name;
    uint32_t rate;
    uint32_t frames;  // the frames the file really holds
    // Gets two interleaved signed values per frame and returns the bytes of the whole file. The
    // test computes what it expects from the same values, so a builder may wrap them in other
    // chunks or misstate their length, but must not change them.
    std::function<bytes(const std::vector<int16_t> &values, uint32_t rate)> build;
};

// Each file here must load on the plain path, with no conversion, however odd its header. The
// sizes reach from no frames at all to (1 << 20) + (1 << 16) + 3 = 1114115 frames, about 4.5 MB of
// data, so that reading in several parts, with an odd remainder, is covered as well.
const accepted_case accepted_cases[] = {
    {"plain_0_frames", 44100, 0, [](const auto &v, uint32_t r) { return plain_wav(r, v); }},
    {"plain_40_frames", 22050, 40, [](const auto &v, uint32_t r) { return plain_wav(r, v); }},
    {"plain_150_frames", 48000, 150, [](const auto &v, uint32_t r) { return plain_wav(r, v); }},
    {"plain_odd_length_past_one_read_block", 8000, 40001,
     [](const auto &v, uint32_t r) { return plain_wav(r, v); }},
    {"read_in_parts_after_a_list_chunk", 44100, (1u << 20) + (1u << 16) + 3,
     [](const auto &v, uint32_t r) {
         // A well-formed list of 14 bytes: the kind INFO, then one INAM entry whose little-endian
         // size 2 matches the two bytes after it. The refused lists further down differ from it by
         // sizes that do not match.
         const bytes list = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0};
         return riff_wave({fmt_chunk(tag_pcm, 2, r, 16), chunk("LIST", list), chunk("data", pcm16(v))});
     }},
    {"extensible", 44100, 40,
     [](const auto &v, uint32_t r) {
         return riff_wave({fmt_extensible_chunk(2, r, 16), chunk("data", pcm16(v))});
     }},
    {"odd_list_chunk_with_pad_before_data", 32000, 37,
     [](const auto &v, uint32_t r) {
         const bytes list = {'I', 'N', 'F', 'O', 'x'};  // 5 bytes: a pad byte follows
         return riff_wave({fmt_chunk(tag_pcm, 2, r, 16), chunk("LIST", list), chunk("data", pcm16(v))});
     }},
    {"data_length_ffffffff", 44100, 40,
     [](const auto &v, uint32_t r) {
         // Both lengths are the largest a 32-bit field holds, which is what a writer leaves when
         // it cannot go back and fill them in. The 40 frames, 160 bytes, must still be found from
         // the file's real end.
         return riff_wave({fmt_chunk(tag_pcm, 2, r, 16), chunk_claiming("data", 0xFFFFFFFFu, pcm16(v))},
                          0xFFFFFFFF);
     }},
    {"streamed_header_claims_2_gb", 44100, 40,
     [](const auto &v, uint32_t r) {
         // The RIFF length is the data length plus 0x24, 36 bytes: 4 for WAVE, 24 for the fmt
         // chunk and 8 for the data chunk's own header. The two claims agree with each other and
         // only the file's size contradicts them.
         return riff_wave({fmt_chunk(tag_pcm, 2, r, 16), chunk_claiming("data", 0x7FFFF000u, pcm16(v))},
                          0x7FFFF024);
     }},
    {"truncated_data_with_half_a_frame", 44100, 90,
     [](const auto &v, uint32_t r) {
         // 90 frames are 360 bytes, and one more byte makes 361 of the 600 claimed. 361 / 4 leaves
         // 90 whole frames, so the loader has to drop the odd byte rather than make up a frame
         // from it.
         bytes body = pcm16(v);
         body.push_back(0x12);  // the first half of a 91st frame's left value
         return riff_wave({fmt_chunk(tag_pcm, 2, r, 16), chunk_claiming("data", 150 * 4, body)});
     }},
    {"id3_tag_before_the_riff_header", 44100, 40,
     [](const auto &v, uint32_t r) {
         // An ID3v2 header is 10 bytes and its last four give the length of the tag's body, here
         // 30. The zeros below fill that body, so the RIFF header starts at byte 40; changing one
         // number without the other would move it away from where the tag says it is.
         bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30};
         append(b, bytes(30, 0));
         append(b, plain_wav(r, v));
         return b;
     }},
    {"rf64", 96000, 64,
     [](const auto &v, uint32_t r) {
         // RF64 keeps its lengths in 64 bits. This one tells the truth, 64 frames of 4 bytes or
         // 256 bytes, and the next case claims 2^36 bytes over 160 real ones.
         const bytes data = pcm16(v);
         return rf64_wave(fmt_chunk(tag_pcm, 2, r, 16), data.size(), data);
     }},
    {"rf64_claiming_64_gib", 44100, 40,
     [](const auto &v, uint32_t r) {
         return rf64_wave(fmt_chunk(tag_pcm, 2, r, 16), uint64_t(1) << 36, pcm16(v));
     }},
};

// GoogleTest finds this by the type of its argument and prints the case's name in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const accepted_case &c, std::ostream *os) { *os << c.name; }

// WavTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base with it.
class AcceptedWav : public WavTest, public ::testing::WithParamInterface<accepted_case> {};

TEST_P(AcceptedWav, LoadsEveryFramePresentAsUnsignedValues)
{
    const accepted_case &c = GetParam();
    const std::vector<int16_t> file_values = signal(c.frames);
    const std::string path = folder.file("in.wav");
    write_file(path, c.build(file_values, c.rate));

    const wav_load got = read_wav(path.c_str());
    const sound_data &snd = got.sound;
    // Stops here when the load failed, since the checks below read the sound's values; the
    // loader's own words go into the failure.
    ASSERT_TRUE(snd) << got.why << " / " << got.detail;
    EXPECT_TRUE(got.why.empty() && got.detail.empty() && got.brief.empty());
    EXPECT_EQ(snd.form(), form_int16);
    EXPECT_EQ(snd.rate_hz(), static_cast<int>(c.rate));
    EXPECT_EQ(snd.frames(), c.frames);
    // Holds for the case of 0 frames too: an empty sound still has a buffer, and is not the same
    // as a refused load.
    ASSERT_NE(snd.heard(), nullptr);
    // The file's signed values are held unsigned, moved up by 32768: -32768 becomes 0, 0 becomes
    // 32768 and 32767 becomes 65535.
    EXPECT_EQ(heard_values(snd), unsigned_form(file_values));
}

TEST_P(AcceptedWav, DumpsTheFirstHundredFrames)
{
    const accepted_case &c = GetParam();
    const std::vector<int16_t> file_values = signal(c.frames);
    const std::string path = folder.file("in.wav");
    write_file(path, c.build(file_values, c.rate));

    const sound_data snd = read_wav(path.c_str()).sound;
    ASSERT_TRUE(snd);
    const std::string dump = dump_of(snd);
    // Counted apart from the text so that a wrong limit shows as a number: 150 frames give 100
    // lines, 40 give 40 and none give none. The comparison below would fail too, but with two long
    // texts to read.
    EXPECT_EQ(count_lines(dump), std::min<uint32_t>(100, c.frames));
    EXPECT_EQ(dump, expected_dump(unsigned_form(file_values)));
}

INSTANTIATE_TEST_SUITE_P(Files, AcceptedWav, ::testing::ValuesIn(accepted_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// How many frames the header promises against how many the file holds, so that a caller can say
// "cut short: N of M frames".
struct promise_case {
    const char *name;
    uint32_t frames_held;
    // For a length that is known this is the claimed data length divided by 4 bytes a frame. For
    // the streamed length, which says nothing, it equals the frames held, so that a caller does
    // not report such a file as cut short.
    uint64_t frames_promised;
    std::function<bytes(const std::vector<int16_t> &values)> build;
};

const promise_case promise_cases[] = {
    {"complete", 60, 60, [](const auto &v) { return plain_wav(44100, v); }},
    {"cut_short_by_half", 60, 120,
     [](const auto &v) {
         // 120 frames are claimed, 480 bytes, over the 240 bytes of 60 frames: the two counts
         // differ, and that difference is what a caller reports.
         return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("data", 120 * 4, pcm16(v))});
     }},
    {"cut_mid_frame", 90, 150,
     [](const auto &v) {
         // 363 bytes are there: 90 frames and three quarters of another. Only whole frames count
         // as held, while the promise stays at 600 / 4 = 150.
         bytes body = pcm16(v);
         body.insert(body.end(), {0x12, 0x34, 0x56});  // three bytes of a 91st frame
         return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("data", 150 * 4, body)});
     }},
    {"streamed_length_ffffffff", 40, 40,
     [](const auto &v) {
         // The same bytes as a streamed file among the accepted ones; here the point is that
         // 0xFFFFFFFF is taken as an unknown length and not as a promise of about a billion
         // frames.
         return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("data", 0xFFFFFFFFu, pcm16(v))},
                          0xFFFFFFFF);
     }},
    {"rf64_cut_short", 40, 1000,
     [](const auto &v) { return rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), 1000 * 4, pcm16(v)); }},
    {"rf64_complete", 40, 40,
     [](const auto &v) { return rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), 40 * 4, pcm16(v)); }},
};

void PrintTo(const promise_case &c, std::ostream *os) { *os << c.name; }

class PromisedFrames : public WavTest, public ::testing::WithParamInterface<promise_case> {};

TEST_P(PromisedFrames, HeaderFramesIsWhatTheHeaderPromisesAndLenWhatTheFileHolds)
{
    const promise_case &c = GetParam();
    const std::vector<int16_t> file_values = signal(c.frames_held);
    const std::string path = folder.file("in.wav");
    write_file(path, c.build(file_values));

    const wav_load got = read_wav(path.c_str());
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why << " / " << got.detail;
    // The sound's own length follows the file, and header_frames below follows the header. A
    // loader that mixed them up would pass the complete cases and fail the cut ones.
    EXPECT_EQ(snd.frames(), c.frames_held);
    EXPECT_EQ(got.header_frames, c.frames_promised);
    EXPECT_EQ(heard_values(snd), unsigned_form(file_values));
}

INSTANTIATE_TEST_SUITE_P(Files, PromisedFrames, ::testing::ValuesIn(promise_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(WavTest, DumpWritesPlainDecimalsWithEightBlanks)
{
    // signal() starts with (-32768, 32767), (0, 0), (32767, -32768), (-1, 1).
    const std::string path = folder.file("head.wav");
    write_file(path, plain_wav(44100, signal(4)));
    const sound_data snd = read_wav(path.c_str()).sound;
    ASSERT_TRUE(snd);
    // Each printed number is the file's value plus 32768, so -1 prints as 32767 and 1 as 32769.
    // The text is written out in full here, since expected_dump would repeat a mistake in the
    // spacing if it shared one.
    EXPECT_EQ(dump_of(snd), "0        65535\n"
                            "32768        32768\n"
                            "65535        0\n"
                            "32767        32769\n");
}

// A wider sound's dump is its 16-bit copy as it is heard, made for the frames dumped: each value
// dithered by its place (listening_copy over the whole sound gives the same values), the first
// 100 frames only, the extremes and values beyond full scale held at the ends.
TEST(WavDump, WiderFormsDumpTheirHeardCopyOfTheFirstFrames)
{
    // More than the 100 frames a dump shows, so that a dump running on to the end of the sound
    // would be seen.
    constexpr uint32_t frames = 150;
    for (const value_form form : {form_int24, form_int32, form_float}) {
        SCOPED_TRACE(form.bits);
        sound_data snd = sound_data::allocate(form, frames, 48000);
        ASSERT_TRUE(snd);
        for (uint32_t k = 0; k < 2 * frames; ++k) {
            // The first four values alternate between -1 and 1, the exact ends of the scale; from
            // there on a sine of amplitude 0.7 gives values between 16-bit steps, where dither
            // makes a difference.
            const double x = k < 4 ? (k % 2 ? 1.0 : -1.0) : 0.7 * std::sin(0.05 * k);
            if (form.prec == precision::int32) {
                const double full = std::ldexp(1.0, form.bits - 1);
                // An integer form reaches from -full to full - 1. In 24 bits full is 8388608, so
                // -1.0 is stored as -8388608 and 1.0, which would be one too many, is held at
                // 8388607.
                snd.ints()[k] = static_cast<int32_t>(std::max(-full, std::min(full - 1, std::floor(x * full))));
            } else {
                // Values 4 and 5, the left and right of frame 2, lie beyond full scale, which only
                // the float form can hold. The last checks of the loop read the same two places.
                snd.floats()[k] = static_cast<float>(k == 4 ? 1.5 : k == 5 ? -2.0 : x);
            }
        }
        std::vector<uint16_t> heard(2 * frames);
        // Made over all 150 frames, while the dump makes only the frames it writes. The two agree
        // only if a value's dither depends on its place and not on how much is converted at once.
        listening_copy(form, snd.values(), {0, frames}, heard.data());
        std::string expected;
        for (uint32_t f = 0; f < 100; ++f)
            expected += std::to_string(heard[2 * f]) + "        " + std::to_string(heard[2 * f + 1]) + "\n";
        EXPECT_EQ(dump_of(snd), expected);
        // The lowest value must stay at 0 although dither is added: a result below the range has
        // to be held at its end, since wrapping round would turn it into a loud positive value.
        EXPECT_EQ(heard[0], 0u) << "full scale below";
        if (form == form_float) {
            EXPECT_EQ(heard[4], 65535u) << "beyond full scale: the extreme";
            EXPECT_EQ(heard[5], 0u);
        }
    }
}

TEST_F(WavTest, DumpFlushesEveryLine)
{
    // A stream with a large buffer of its own: each line must be out before the next is written.
    const std::string path = folder.file("dump.txt");
    std::FILE *out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // Static because the stream uses the buffer until it is closed. At 64 KiB it is far larger
    // than the 30 bytes written here, so nothing reaches the file unless dump_frames flushes.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const sound_data snd = sound_of({0x8000, 0x8000, 1, 2}, 44100);
    ASSERT_TRUE(snd);
    dump_frames(out, snd);
    // Read back while the stream is still open. Closing it would flush the buffer and the test
    // would pass without any flush in dump_frames, so this line has to stay above the fclose.
    const bytes on_disk = read_file(path);
    std::fclose(out);
    EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), "32768        32768\n1        2\n");
}

// ---------------------------------------------------------------------------------------------
// Files the loader refuses, and what it tells the user.

struct refused_case {
    const char *name;
    std::function<std::string(const scratch_folder &)> make;  // returns the path to load
    const char *why;     // the first line contains this
    const char *detail;  // the second line contains this
    const char *brief;   // the status words contain this
};

// Turns a builder of bytes into a maker of files. The table is filled before any test runs, when
// there is no folder yet, so the bytes are built and written only when the test calls the result;
// build is captured by value because the parameter is gone by then.
std::function<std::string(const scratch_folder &)> file_of(std::function<bytes()> build)
{
    return [build](const scratch_folder &f) {
        const std::string path = f.file("in.wav");
        write_file(path, build());
        return path;
    };
}

// The shared wording of the messages, kept once for the table. The test looks for each as a part
// of its line, so a message may say more around it, but a change of these words in the loader must
// be made here too.
const char *const we_take = "Twirlix opens mono and stereo sound files.";
const char *const cannot_read = "Cannot read this file as sound:";
const char *const not_readable = "not a readable sound file";

// A load by path alone never converts, so kinds that could be converted are refused here with the
// conversion they need; open_wav followed by read_wav is the way that agrees to it. The later
// entries are damaged or hostile headers, which must end in a message and not in an endless loop.
const refused_case refused_cases[] = {
    // Kinds that convert, refused where no conversion was asked for (read_wav of a path). A
    // wider stereo file needs no conversion: the formats' table loads them.
    {"mono_16bit", file_of([] { return plain_wav(44100, signal(40, 1), 1); }),
     "This file is 16-bit mono.", "It must be converted to stereo first.", "16-bit mono"},
    {"stereo_8bit",
     file_of([] { return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 8), chunk("data", bytes(80, 0x80))}); }),
     "This file is 8-bit stereo.", "It must be converted to 16 bits first.", "8-bit stereo"},
    {"mono_8bit",
     file_of([] { return riff_wave({fmt_chunk(tag_pcm, 1, 44100, 8), chunk("data", bytes(40, 0x80))}); }),
     "This file is 8-bit mono.", "It must be converted to 16-bit stereo first.", "8-bit mono"},
    {"mono_24bit",
     file_of([] { return riff_wave({fmt_chunk(tag_pcm, 1, 44100, 24), chunk("data", bytes(120, 0))}); }),
     "This file is 24-bit mono.", "It must be converted to stereo first.", "24-bit mono"},
    {"ulaw_stereo",
     file_of([] { return riff_wave({fmt_chunk(tag_ulaw, 2, 8000, 8), chunk("data", bytes(80, 0xFF))}); }),
     "This file is u-law stereo.", "It must be converted to 16 bits first.", "u-law stereo"},
    // More than two channels, whatever the encoding: the count is in the message.
    {"six_channels_16bit",
     file_of([] { return plain_wav(48000, signal(40, 6), 6); }),
     "This file is 16-bit with 6 channels.", we_take, "6 channels"},
    {"three_channels_24bit_extensible",
     file_of([] { return riff_wave({fmt_extensible_chunk(3, 44100, 24), chunk("data", bytes(360, 0))}); }),
     "This file is 24-bit with 3 channels.", we_take, "3 channels"},
    {"eight_channels_float",
     file_of([] { return riff_wave({fmt_chunk(tag_float, 8, 44100, 32), chunk("data", bytes(640, 0))}); }),
     "This file is 32-bit float with 8 channels.", we_take, "8 channels"},
    {"four_channels_flac",
     [](const scratch_folder &f) {
         // FLAC is compressed, so libsndfile writes this file instead of the byte builders. If its
         // encoder is not available the path names no file, and the test fails on the message,
         // since a file that is not there is refused in other words.
         const std::string path = f.file("in.flac");
         SF_INFO info{};
         info.samplerate = 48000;
         info.channels = 4;
         info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
         SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
         if (sf) {
             // One value for each of 4 channels in 40 frames. libsndfile takes full-scale 32-bit
             // integers and keeps their upper 24 bits here, so 1 << 20 is stored as 4096.
             const std::vector<int> v(4 * 40, 1 << 20);
             sf_writef_int(sf, v.data(), 40);
             sf_close(sf);
         }
         return path;
     },
     "This file is 24-bit with 4 channels.", we_take, "4 channels"},
    {"not_a_wav_at_all",
     file_of([] {
         const std::string text = "Shopping list: milk, eggs, a new pair of speakers.\n";
         return bytes(text.begin(), text.end());
     }),
     cannot_read, "not recognised", not_readable},
    {"sample_rate_zero",
     file_of([] { return plain_wav(0, signal(40)); }),
     cannot_read, "header", not_readable},
    {"sample_rate_ffffffff",
     file_of([] { return plain_wav(0xFFFFFFFFu, signal(40)); }),
     cannot_read, "header", not_readable},
    {"twenty_byte_header_claiming_2_gb",
     file_of([] {
         // Five fields of 4 bytes make the 20. The RIFF length is the claimed data length plus 12,
         // for WAVE and the data chunk's header, so the claims fit together; there is no fmt chunk
         // to say what the data would be.
         bytes b;
         put_id(b, "RIFF");
         put_u32(b, 0x7FFFF00C);
         put_id(b, "WAVE");
         put_id(b, "data");
         put_u32(b, 0x7FFFF000);
         return b;
     }),
     cannot_read, "", not_readable},
    {"data_before_fmt",
     file_of([] { return riff_wave({chunk("data", pcm16(signal(40))), fmt_chunk(tag_pcm, 2, 44100, 16)}); }),
     cannot_read, "", not_readable},
    // LIST chunks whose sizes wrap: libsndfile would never return from opening these.
    {"list_entry_claiming_fffffff8",
     file_of([] {
         // 0xFFFFFFF8 is 8 below 2^32. Add the 8 bytes of the entry's own header in 32 bits and
         // the sum is 0, so a reader that steps on by that sum stays on the same entry.
         bytes info;
         put_id(info, "INFO");
         put_id(info, "INAM");
         put_u32(info, 0xFFFFFFF8u);
         put_id(info, "twis");
         return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("LIST", info), chunk("data", pcm16(signal(40)))});
     }),
     cannot_read, "LIST", not_readable},
    {"list_of_unknown_kind_running_past_the_end",
     file_of([] {
         // The list claims 0x20 = 32 bytes and only 8 are there, its kind and a size that wraps.
         // The walk must give up on this itself, with neither a known kind nor an end of the list
         // to lean on.
         bytes list;
         put_id(list, "XXXX");
         put_u32(list, 0xFFFFFFF8u);
         return riff_wave({chunk_claiming("LIST", 0x20, list)}, 0x4F0);
     }),
     cannot_read, "LIST", not_readable},
    {"list_claiming_ffffffff",
     file_of([] { return riff_wave({chunk_claiming("LIST", 0xFFFFFFFFu, bytes(20, 0xFF))}, 0x4F0); }),
     cannot_read, "LIST", not_readable},
    // Found by fuzzing: libsndfile never returns from opening this one either.
    {"list_that_libsndfile_reads_in_a_loop",
     file_of([] {
         const unsigned char raw[] = {
             'R', 'I', 'F', 'F', 0xf0, 0x04, 0x00, 0x00, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T',
             0x20, 0x00, 0x00, 0x00, 'X', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'I', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '1', 0x00,
             0xf8, 0xff, 0xff, 0xff, 0xff};
         return bytes(raw, raw + sizeof raw);
     }),
     cannot_read, "", not_readable},
    // Found by fuzzing: the LIST's kind "INFN" is read as an entry whose size is 0xFFFFFFF8.
    {"list_kind_read_as_an_entry_claiming_fffffff8",
     file_of([] {
         bytes list;
         put_id(list, "INFN");
         put_u32(list, 0xFFFFFFF8u);
         append(list, bytes{'t', 'w', 'i', 's', 't', 0, 'x', 0, 0, 0});
         return riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("LIST", list), chunk("data", pcm16(signal(8)))});
     }),
     cannot_read, "LIST", not_readable},
    // The same loop in the big-endian RIFX form and in RF64, which the chunk walk must follow.
    {"rifx_list_entry_claiming_fffffff8",
     file_of([] {
         // The fixtures write little-endian numbers, so only the header's layout is taken from
         // them: its id is overwritten, and each number after it is put down by hand with its high
         // byte first.
         bytes b = riff_wave({}, 0);
         std::memcpy(b.data(), "RIFX", 4);
         auto be = [&b](uint32_t v) {
             for (int k = 3; k >= 0; --k)
                 b.push_back(static_cast<uint8_t>(v >> (8 * k)));
         };
         put_id(b, "fmt ");
         be(16);
         // Two 16-bit fields, high byte first: the format tag 1 for PCM, then 2 channels. After
         // them come the rate, 44100 * 4 = 176400 bytes a second, 4 bytes a frame and 16 bits,
         // which completes the 16 bytes announced above.
         for (uint32_t half : {1u, 2u})
             b.push_back(0), b.push_back(static_cast<uint8_t>(half));
         be(44100);
         be(44100 * 4);
         b.push_back(0), b.push_back(4), b.push_back(0), b.push_back(16);
         put_id(b, "LIST");
         // Four fields of 4 bytes: INFO, the entry's id, its size and the text. The list's own
         // length is therefore honest, and only the entry inside it claims too much.
         be(16);
         put_id(b, "INFO");
         put_id(b, "Zzzz");
         be(0xFFFFFFF8u);
         put_id(b, "twis");
         put_id(b, "data");
         be(32);
         append(b, bytes(32, 0));
         // The RIFF length counts what follows its first 8 bytes and is known only now that the
         // chunks are in place. It is patched into bytes 4 to 7 with the high byte first, as RIFX
         // wants it.
         const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
         for (int k = 0; k < 4; ++k)
             b[4 + k] = static_cast<uint8_t>(riff >> (8 * (3 - k)));
         return b;
     }),
     cannot_read, "LIST", not_readable},
    {"rf64_list_entry_claiming_fffffff8",
     file_of([] {
         bytes info;
         put_id(info, "INFO");
         put_id(info, "Zzzz");
         put_u32(info, 0xFFFFFFF8u);
         put_id(info, "twis");
         // rf64_wave takes one run of bytes to put ahead of the data, so the list is appended to
         // the fmt chunk and passed along with it.
         bytes fmt_and_list = fmt_chunk(tag_pcm, 2, 44100, 16);
         append(fmt_and_list, chunk("LIST", info));
         return rf64_wave(fmt_and_list, 32, bytes(32, 0));
     }),
     cannot_read, "LIST", not_readable},
    // An ID3 tag before the RIFF header: the walk starts where libsndfile finds the container.
    {"id3_tag_then_list_entry_claiming_fffffff8",
     file_of([] {
         bytes info;
         put_id(info, "INFO");
         put_id(info, "Zzzz");
         put_u32(info, 0xFFFFFFF8u);
         put_id(info, "twis");
         // The tag's length is 20, so with its 10-byte header the RIFF header begins at byte 30. A
         // walk that started at byte 0 would find no chunks there and would miss the list.
         bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
         append(b, bytes(20, 0));
         append(b, riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("LIST", info), chunk("data", pcm16(signal(8)))}));
         return b;
     }),
     cannot_read, "LIST", not_readable},
    {"missing_file", [](const scratch_folder &f) { return f.file("nowhere.wav"); },
     "Cannot open this file:", "No such file or directory", "not found"},
    {"empty_file", file_of([] { return bytes(); }), "This file is empty.", we_take, "empty"},
    {"a_folder",
     [](const scratch_folder &f) {
         const std::string path = f.file("folder.wav");
         ::mkdir(path.c_str(), 0755);
         return path;
     },
     "folder", we_take, "folder"},
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class RefusedWav : public WavTest, public ::testing::WithParamInterface<refused_case> {};

TEST_P(RefusedWav, RefusesAndSaysWhy)
{
    const refused_case &c = GetParam();
    const std::string path = c.make(folder);
    // Counted after the file is made, so that whatever the maker opens and closes plays no part;
    // from here on only the loader can change the number.
    const int descriptors_before = open_descriptors();

    const wav_load got = read_wav(path.c_str());
    EXPECT_FALSE(got.sound);
    EXPECT_NE(got.why.find(c.why), std::string::npos) << got.why;
    EXPECT_NE(got.detail.find(c.detail), std::string::npos) << got.detail;
    // Every refusal needs a second line of some kind, whatever text its case looks for.
    EXPECT_FALSE(got.detail.empty());
    EXPECT_NE(got.brief.find(c.brief), std::string::npos) << got.brief;
    // Each line has to fit in the alert box.
    for (const std::string *line : {&got.why, &got.detail, &got.brief})
        EXPECT_LE(line->size(), 60u) << *line;
    EXPECT_EQ(open_descriptors(), descriptors_before) << "the loader left a file open";
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedWav, ::testing::ValuesIn(refused_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(WavTest, AcceptedLoadLeavesNoFileOpen)
{
    const std::string path = folder.file("in.wav");
    write_file(path, plain_wav(44100, signal(40)));
    const int before = open_descriptors();
    const sound_data snd = read_wav(path.c_str()).sound;
    ASSERT_TRUE(snd);
    EXPECT_EQ(open_descriptors(), before);
}

// ---------------------------------------------------------------------------------------------
// What a file's header claims does not decide how much memory a load takes.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;  // reserves terabytes of address space up front
#else
constexpr bool address_sanitizer = false;
#endif

// Runs `body` in a child process whose address space may grow by `headroom` bytes at most, and
// returns the child's exit status (0: fine). Under AddressSanitizer the child runs unlimited.
int in_limited_child(std::size_t headroom, const std::function<int()> &body)
{
    // The limit cannot be raised again once it is lowered, so it is set in a child and dies with
    // it. The child leaves only through _exit: returning would run the rest of the test program a
    // second time, and exit would flush buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0 && address_sanitizer)
        ::_exit(body());
    if (pid == 0) {
        long pages = 0;
        // The first number in statm is the whole size of the process in pages. RLIMIT_AS counts
        // what is mapped already, so the limit has to be that size plus the headroom; the headroom
        // alone could lie below what the process uses now.
        if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const auto size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{size + headroom, size + headroom};
        // 90 stands apart from the codes the bodies return, 0 and 2 to 4, so a limit that could
        // not be set is not taken for a failed load.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by a signal gives 100 plus its number, for example 111 for a segmentation
    // fault, signal 11. A failed fork or wait gives -1, which no exit status can be.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(WavTest, HugeClaimedDataLengthReservesNoMoreThanTheFileHolds)
{
    if (address_sanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    const std::vector<int16_t> v = signal(40);
    const std::string path = folder.file("streamed.wav");
    write_file(path, riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("data", 0x7FFFF000u, pcm16(v))},
                               0x7FFFF024));

    // 256 MiB, far more than a load of 40 frames needs and far less than the nearly 2 GiB the
    // header claims, so the two outcomes cannot be confused.
    constexpr std::size_t headroom = 256u << 20;
    const int status = in_limited_child(headroom, [&] {
        // Under this limit, reserving what the header claims must fail...
        void *claimed = std::malloc(0x7FFFF000u);
        // Checks the test itself: if this much can be reserved the limit has no effect, and a load
        // that went through would prove nothing.
        if (claimed)
            return 2;
        // ...while the load, which reserves only what the file can fill, goes through.
        const wav_load got = read_wav(path.c_str());
        if (!got.sound)
            return 3;
        // The values are compared inside the child, since only its exit status comes back to the
        // parent.
        const bool right = got.sound.frames() == 40 && heard_values(got.sound) == unsigned_form(v);
        return right ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "2: the limit does not bite; 3: refused; 4: wrong values";
}

TEST_F(WavTest, HugeClaimedFrameCountOfACompressedFileReservesLittleUntilFramesCome)
{
    if (address_sanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    // A 24-bit FLAC file of 3000 frames whose STREAMINFO claims 2^31 - 2: the 36-bit count
    // ends the 64 bits at byte 18 ("fLaC", the block's header, 10 bytes of block and frame
    // sizes), after the rate, the channels and the bits.
    const std::string path = folder.file("claims.flac");
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        std::vector<int> v(2 * 3000);
        // A scramble that differs from value to value. The low 8 bits are cleared because a 24-bit
        // file keeps only the upper 24 of the 32, and what is read back can then be compared
        // exactly.
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = static_cast<int>(static_cast<uint32_t>(k * 2654435761u) & 0xFFFFFF00u);
        ASSERT_EQ(sf_writef_int(sf, v.data(), 3000), 3000);
        sf_close(sf);
    }
    bytes file = read_file(path);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "fLaC");
    // Reads bytes 18 to 25 as one number with the high byte first: 28 bits of rate, channels and
    // bits, then the 36 bits of the frame count.
    uint64_t field = 0;
    for (int k = 0; k < 8; ++k)
        field = field << 8 | file[18 + k];
    // 2147483646 frames, still within what the program can count: the next test shows that 2^31 is
    // refused as too long. The claim must not be refused for its size, or the memory it asks for
    // would go untested.
    const uint64_t claimed = (uint64_t{1} << 31) - 2;
    // Clears the low 36 bits and puts the claim there, leaving the rate, channels and bits above
    // them as the encoder wrote them.
    field = (field & ~((uint64_t{1} << 36) - 1)) | claimed;
    // Writes the number back from its last byte to its first, moving the next 8 bits down each
    // time.
    for (int k = 7; k >= 0; --k, field >>= 8)
        file[18 + k] = static_cast<uint8_t>(field);
    write_file(path, file);

    // The claim, or what the file's bytes could hold at the most frames a byte of FLAC holds (some
    // 150 million frames), would take gigabytes as 24-bit values and their 16-bit copy.
    const int status = in_limited_child(256u << 20, [&] {
        const wav_load got = read_wav(path.c_str());
        if (!got.sound)
            return 3;
        // Looks at the last value of all, number 2 * 2999 + 1 = 5999, the right one of the last
        // frame, so a load that stopped early is seen. The product is the one written above, taken
        // modulo 2^32, and the shift by 8 brings it from 32 bits to the 24 it is held in.
        const bool right = got.sound.frames() == 3000 && got.header_frames == claimed &&
                           got.sound.form() == form_int24 &&
                           got.sound.ints()[2 * 2999 + 1] ==
                               static_cast<int32_t>(static_cast<uint32_t>(5999u * 2654435761u) & 0xFFFFFF00u) >> 8;
        return right ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "3: refused; 4: wrong frames or values";
}

TEST_F(WavTest, TooManyFramesForTheProgramAreRefused)
{
    // An RF64 file holding 2^31 frames, one more than the program counts: a sparse file, so
    // nothing is written but the header.
    const uint64_t frames = uint64_t(1) << 31;
    const bytes head = rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), frames * 4, bytes());
    const std::string path = folder.file("long.wav");
    write_file(path, head);
    // Growing a file by truncate leaves a hole that reads as zeros. The data is 2^31 * 4 = 2^33
    // bytes, 8 GiB, and really there by the file's size, so it is the count that is refused and
    // not a false claim.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + frames * 4)), 0);

    // The limit keeps a loader that missed the check from reserving gigabytes on the machine that
    // runs the tests.
    const int status = in_limited_child(256u << 20, [&] {
        const wav_load got = read_wav(path.c_str());
        if (got.sound) {
                return 2;
        }
        // The words matter here: running out of memory under the limit would also refuse the file,
        // but not for its length.
        return got.why.find("too long") != std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "2: accepted; 3: refused for another reason";
}

// ---------------------------------------------------------------------------------------------
// Saving.

uint32_t le(const bytes &b, std::size_t at, unsigned size)
{
    // The low byte comes first, so 44 AC 00 00 in hexadecimal reads as 0xAC44, 44100. The size may
    // be 4 at most, and at() throws on a read past the end, which fails the test instead of
    // returning stray bytes.
    uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k)
        v |= static_cast<uint32_t>(b.at(at + k)) << (8 * k);
    return v;
}

// Where the body of a RIFF file's top-level chunk `id` starts, and its size; -1 when missing.
long find_chunk(const bytes &file, const char *id, uint32_t *size)
{
    // The first chunk starts after the RIFF id, the length and WAVE, 4 bytes each.
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t n = le(file, at + 4, 4);
        if (std::memcmp(&file[at], id, 4) == 0) {
            *size = n;
            return static_cast<long>(at + 8);
        }
        // Chunks start at even places: one with 5 bytes of body takes 8 + 5 + 1 = 14, the last
        // being a pad byte that its size does not count.
        at += 8 + n + (n % 2);
    }
    // The size is left untouched here, so a caller has to check the result before using it.
    return -1;
}

struct round_trip_case {
    const char *name;
    uint32_t frames;
    int rate;
};

const round_trip_case round_trip_cases[] = {
    {"empty", 0, 44100},
    {"one_frame", 1, 8000},
    {"odd_length", 37, 22050},
    {"several_write_blocks", 50001, 48000},
};

void PrintTo(const round_trip_case &c, std::ostream *os) { *os << c.name; }

class SaveRoundTrip : public WavTest, public ::testing::WithParamInterface<round_trip_case> {};

TEST_P(SaveRoundTrip, WhatIsSavedLoadsBackBitForBit)
{
    const round_trip_case &c = GetParam();
    const std::string in = folder.file("in.wav");
    write_file(in, plain_wav(static_cast<uint32_t>(c.rate), signal(c.frames)));
    sound_data snd = read_wav(in.c_str()).sound;
    ASSERT_TRUE(snd);

    // Change the values in memory, as an effect would: the file must hold these, not the input.
    uint16_t *values = snd.heard();
    // Mixes each value with its place, wrapping at 65536. If the saver took its data from the
    // input file, or put values in the wrong order, the file loaded back would differ.
    for (std::size_t k = 0; k < 2 * snd.frames(); ++k)
        values[k] = static_cast<uint16_t>(values[k] * 7u + k);
    const std::vector<uint16_t> in_memory = heard_values(snd);

    const std::string out = folder.file("out.wav");
    EXPECT_EQ(save_wav(snd, out.c_str()), "");
    // The sound is held unsigned and the file is signed, so the saver has to convert; this shows
    // that it does not do so in the caller's own buffer.
    EXPECT_EQ(heard_values(snd), in_memory) << "saving changed the sample";

    const wav_load back = read_wav(out.c_str());
    const sound_data &again = back.sound;
    ASSERT_TRUE(again) << back.why << " " << back.detail;
    EXPECT_EQ(again.rate_hz(), c.rate);
    EXPECT_EQ(again.frames(), c.frames);
    EXPECT_EQ(heard_values(again), in_memory);
}

TEST_P(SaveRoundTrip, WritesAPlainPcmWavThatLibsndfileReads)
{
    const round_trip_case &c = GetParam();
    std::vector<uint16_t> v = unsigned_form(signal(c.frames));
    const sound_data snd = sound_of(v, c.rate);
    ASSERT_TRUE(snd);
    const std::string out = folder.file("out.wav");
    ASSERT_EQ(save_wav(snd, out.c_str()), "");

    const bytes file = read_file(out);
    // The smallest plain file: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header. The
    // fixed places read below all lie within it.
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le(file, 4, 4), file.size() - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
    uint32_t fmt_size = 0, data_size = 0;
    const long fmt = find_chunk(file, "fmt ", &fmt_size);
    const long data = find_chunk(file, "data", &data_size);
    ASSERT_GE(fmt, 0);
    ASSERT_GE(data, 0);
    const auto f = static_cast<std::size_t>(fmt);
    EXPECT_EQ(fmt_size, 16u);
    EXPECT_EQ(le(file, f, 2), 1u) << "format tag";
    EXPECT_EQ(le(file, f + 2, 2), 2u) << "channels";
    EXPECT_EQ(le(file, f + 4, 4), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(le(file, f + 8, 4), static_cast<uint32_t>(c.rate) * 4) << "bytes per second";
    EXPECT_EQ(le(file, f + 12, 2), 4u) << "block align";
    EXPECT_EQ(le(file, f + 14, 2), 16u) << "bits";
    // Must hold before the bytes are compared, because std::equal reads as many from the file as
    // the expected data has and does not know where the file ends.
    ASSERT_EQ(data_size, c.frames * 4);
    const bytes expected_data = pcm16(signal(c.frames));
    EXPECT_TRUE(std::equal(expected_data.begin(), expected_data.end(), file.begin() + data));

    SF_INFO info{};
    SNDFILE *sf = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.frames));
    // One frame more than needed, so that the buffer is not empty in the case of 0 frames; it is
    // cut back to size before the comparison.
    std::vector<short> read_back(2 * c.frames + 2);
    EXPECT_EQ(sf_readf_short(sf, read_back.data(), c.frames), static_cast<sf_count_t>(c.frames));
    sf_close(sf);
    read_back.resize(2 * c.frames);
    const std::vector<int16_t> s = signal(c.frames);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), read_back.begin()));
}

INSTANTIATE_TEST_SUITE_P(Samples, SaveRoundTrip, ::testing::ValuesIn(round_trip_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(WavTest, SaveReplacesAnExistingFileAndKeepsItsPermissions)
{
    const std::string out = folder.file("song.wav");
    write_file(out, bytes(1000, 'x'));
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    const sound_data snd = sound_of(unsigned_form(signal(10)), 44100);
    ASSERT_EQ(save_wav(snd, out.c_str()), "");

    // 44 bytes of headers and 10 frames of 4 bytes. The old file had 1000 bytes, so a save that
    // wrote over its start without replacing it would show here.
    EXPECT_EQ(read_file(out).size(), 44u + 40u);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the bits for the kind of file and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The listing shows that no file written on the way to the final one is left in the folder.
    EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{"song.wav"});
}

TEST_F(WavTest, SaveCreatesNewFilesWithTheUsualPermissions)
{
    // New files usually ask for 0666, and a mask of 027 takes that down to 0640. The mask belongs
    // to the whole process, so it is put back before the first assertion, which could otherwise
    // leave the test with it still set.
    const mode_t old_mask = ::umask(027);
    const std::string out = folder.file("new.wav");
    const sound_data snd = sound_of(unsigned_form(signal(10)), 44100);
    const std::string reason = save_wav(snd, out.c_str());
    ::umask(old_mask);
    ASSERT_EQ(reason, "");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WavTest, SaveThroughASymbolicLinkReplacesTheFileItPointsTo)
{
    const std::string real = folder.file("real.wav");
    const std::string link = folder.file("link.wav");
    write_file(real, bytes(10, 'x'));
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    const sound_data snd = sound_of(unsigned_form(signal(10)), 44100);
    ASSERT_EQ(save_wav(snd, link.c_str()), "");

    struct stat st {};
    // lstat looks at the link itself where stat would follow it. A save that renamed its new file
    // onto the given path would turn the link into a plain file and leave the real one old.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const sound_data back = read_wav(real.c_str()).sound;
    ASSERT_TRUE(back);
    EXPECT_EQ(heard_values(back), unsigned_form(signal(10)));
}

// What `save` returns when run in a child process whose files may grow to `limit_bytes` at
// most: the file-size limit stands in for a full disk (root ignores permissions, not this
// limit), and a write beyond it fails with EFBIG.
std::string saved_under_size_limit(rlim_t limit_bytes, const std::function<std::string()> &save)
{
    // The child cannot hand its string back through an exit status, so it writes the reason into
    // this pipe and the parent reads it to the end.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "(pipe failed)";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored before the limit is set: by default it kills a process that writes
        // beyond its limit, and the save would never see the EFBIG it is meant to report.
        const rlimit limit{limit_bytes, limit_bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string reason = save();
        const ssize_t n = ::write(pipe_fds[1], reason.data(), reason.size());
        ::_exit(n == static_cast<ssize_t>(reason.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    if (pid < 0)
        return "(fork failed)";
    std::string reason;
    char buf[256];
    ssize_t n;
    // Reading ends only when no one holds the writing end any more, which is why the parent closed
    // its own copy above. The child is waited for after this loop, so it can never be stuck on a
    // full pipe.
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        reason.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child failed)";
    return reason;
}

TEST_F(WavTest, WriteThatFailsPartWayLeavesTheOldFileAndNoTemporary)
{
    const std::string out = folder.file("keep.wav");
    const bytes old_content = plain_wav(44100, signal(30));
    write_file(out, old_content);
    // 100000 frames of 4 bytes are 400000 bytes against a limit of 65536, so the failure comes
    // well into the data and after the headers have been written.
    const sound_data snd = sound_of(unsigned_form(signal(100000)), 44100);  // 400 kB of data
    ASSERT_TRUE(snd);

    const std::string reason = saved_under_size_limit(64 * 1024, [&] { return save_wav(snd, out.c_str()); });

    EXPECT_EQ(reason.find("Cannot save"), std::string::npos) << reason;  // the caller says that
    EXPECT_NE(reason.find(std::strerror(EFBIG)), std::string::npos) << reason;
    EXPECT_EQ(read_file(out), old_content);
    EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{"keep.wav"});
}

// A write that fails anywhere in a file, in every container and precision: in its header, in
// the middle of its data, and at its very last byte, which the encoders of FLAC, Ogg and MP3
// write only as the file is closed (libsndfile passes over a failure there, and sf_close gives
// no sign of it). Each failure gives the system's reason and leaves the old file as it was and
// nothing beside it; a limit the whole file fits in lets the save through.
struct failing_write_case {
    const char *name;
    // The path's extension is what save_to hands to plan_save to tell one container from another;
    // there is no other mention of the container in a case.
    const char *extension;
    // How the values are held in memory, which need not be what the file stores: a float sound
    // going to FLAC must be turned into integers on the way.
    value_form form;
    int rate;
    // The encoder's files differ in size from one save of the same values to the next (LAME's,
    // by hundreds of bytes in the sanitizer build): where its last byte lies is not known
    // beforehand, and the whole file is given twice the room.
    bool size_varies = false;
};

const failing_write_case failing_write_cases[] = {
    {"wav_16_bit", ".wav", form_int16, 44100},   {"wav_24_bit", ".wav", form_int24, 48000},
    {"aiff_float", ".aiff", form_float, 48000},  {"caf_32_bit", ".caf", form_int32, 44100},
    {"flac_16_bit", ".flac", form_int16, 44100}, {"flac_dithered_from_float", ".flac", form_float, 48000},
    {"ogg_vorbis", ".ogg", form_int16, 44100},   {"opus", ".opus", form_float, 48000},
    {"mp3", ".mp3", form_int16, 44100, true},
};

void PrintTo(const failing_write_case &c, std::ostream *os) { *os << c.name; }

class FailingWrite : public WavTest, public ::testing::WithParamInterface<failing_write_case> {};

TEST_P(FailingWrite, GivesTheReasonAndLeavesTheOldFileAndNoTemporary)
{
    const failing_write_case &c = GetParam();
    constexpr uint32_t frames = 30000;
    const std::vector<uint16_t> shorts = unsigned_form(signal(frames));
    const std::vector<int32_t> ints = wide_signal(2 * frames, static_cast<unsigned>(c.form.bits));
    std::vector<float> floats(2 * frames);
    // Multiplying by 2^-31 brings any 32-bit integer into -1 to 1, with -2147483648 becoming
    // exactly -1.
    for (std::size_t k = 0; k < floats.size(); ++k)
        floats[k] = static_cast<float>(std::ldexp(static_cast<double>(ints[k]), -31));
    // save_sound takes an untyped pointer and trusts the form given beside it, so the pointer has
    // to match the form's precision. The vectors live to the end of the test, beyond the last
    // save.
    const void *values = c.form.prec == precision::int16   ? static_cast<const void *>(shorts.data())
                         : c.form.prec == precision::int32 ? static_cast<const void *>(ints.data())
                                                           : static_cast<const void *>(floats.data());
    wav_kind source;
    source.major = SF_FORMAT_WAV;
    source.subformat = SF_FORMAT_PCM_16;
    source.channels = 2;
    source.rate = c.rate;
    const wav_tags tags = {{SF_STR_TITLE, "Twisted"}, {SF_STR_ARTIST, "Someone"}};
    // Plans afresh for each path, with the values, form and tags unchanged, so the full save and
    // the limited ones differ only in where they write and how much room they have.
    const auto save_to = [&](const std::string &path) {
        const save_plan plan = plan_save(path, c.form, frames, c.rate, source, false);
        return save_sound(c.form, values, frames, c.rate, path.c_str(), plan, tags);
    };

    // The whole file, to know its size.
    scratch_folder whole;
    // Written in a folder of its own, because the listings below expect the other folder to hold
    // the old file alone.
    const std::string whole_path = whole.file(std::string("whole") + c.extension);
    ASSERT_EQ(save_to(whole_path), "");
    struct stat st {};
    ASSERT_EQ(::stat(whole_path.c_str(), &st), 0);
    const auto file_bytes = static_cast<rlim_t>(st.st_size);
    ASSERT_GT(file_bytes, 100u);

    const std::string out = folder.file(std::string("keep") + c.extension);
    const bytes old_content(1000, 'k');
    const std::vector<std::string> only_old{last_path_part(out)};
    // 12 bytes stop a save inside its header and half the size stops it in the data. The third
    // limit is one byte short of the whole and needs a size that is the same each time, so it is
    // left out where sizes vary.
    std::vector<rlim_t> limits = {12, file_bytes / 2};
    if (!c.size_varies)
        limits.push_back(file_bytes - 1);
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " of " + std::to_string(file_bytes) + " bytes");
        write_file(out, old_content);
        // The reason must be exactly the system's text: nothing in front of it, and no general
        // message from an encoder in its place.
        EXPECT_EQ(saved_under_size_limit(limit, [&] { return save_to(out); }), std::strerror(EFBIG));
        EXPECT_EQ(read_file(out), old_content);
        EXPECT_EQ(list_folder(folder.path()), only_old);
    }

    // The counterpart of the failures: with just enough room the same save succeeds, which shows
    // that the limit caused them. It runs over the old file left by the last failed save.
    EXPECT_EQ(saved_under_size_limit(c.size_varies ? 2 * file_bytes : file_bytes, [&] { return save_to(out); }), "");
    EXPECT_EQ(list_folder(folder.path()), only_old);
    SF_INFO info{};
    SNDFILE *sf = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    sf_close(sf);
}

INSTANTIATE_TEST_SUITE_P(Containers, FailingWrite, ::testing::ValuesIn(failing_write_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(WavTest, SaveIntoAMissingFolderGivesTheReason)
{
    const sound_data snd = sound_of(unsigned_form(signal(10)), 44100);
    const std::string reason = save_wav(snd, folder.file("gone/out.wav").c_str());
    // The system's own text for a folder that is not there; the saver does not make the folder, as
    // the empty listing below confirms.
    EXPECT_EQ(reason, std::strerror(ENOENT));
    EXPECT_TRUE(list_folder(folder.path()).empty());
}

TEST_F(WavTest, SaveOverAFolderGivesTheReasonAndKeepsIt)
{
    const std::string target = folder.file("taken.wav");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const sound_data snd = sound_of(unsigned_form(signal(10)), 44100);
    const std::string reason = save_wav(snd, target.c_str());
    // A folder in the way is refused with EISDIR. The checks after it make sure that the folder
    // was neither removed nor replaced and that nothing was left beside it.
    EXPECT_EQ(reason, std::strerror(EISDIR));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{"taken.wav"});
}

TEST_F(WavTest, SaveRefusesWhatIsNotA16BitStereoSample)
{
    // No sound at all, and sounds held wider than 16 bits: save_wav writes only 16-bit values.
    const std::string out = folder.file("out.wav");
    const sound_data none;
    const sound_data int24 = sound_data::allocate(form_int24, 10, 44100);
    const sound_data floats = sound_data::allocate(form_float, 10, 44100);
    ASSERT_TRUE(int24);
    ASSERT_TRUE(floats);
    // The three go through one loop since they must be refused with the same words, and before
    // anything is created: the folder is still empty at the end.
    for (const sound_data *snd : {&none, &int24, &floats})
        EXPECT_EQ(save_wav(*snd, out.c_str()), "not a 16-bit stereo sample");
    EXPECT_TRUE(list_folder(folder.path()).empty());
}

} // namespace
