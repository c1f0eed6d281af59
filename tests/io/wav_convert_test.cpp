// SPDX-License-Identifier: GPL-3.0-or-later
// WAV files of every encoding and channel count the loader takes, built byte by byte or written
// by libsndfile: loaded, and held against the values they hold, exactly: widened to 16 bits where
// they are narrower, at their own precision where they are wider, a mono channel in both.
#include "wav_convert.h"
#include "wav_messages.h"
#include "wavfile.h"

#include "sound_memory.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

// A load the user agreed to convert: the header first, then the data.
wav_load converted(const std::string &path) { return read_wav(open_wav(path.c_str())); }

// G.711 as the standard defines it: 8-bit codes to 16-bit linear values.
int16_t ulaw_value(uint8_t code)
{
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

int16_t alaw_value(uint8_t code)
{
    const int a = code ^ 0x55;
    const int exponent = (a >> 4) & 7;
    const int mantissa = a & 0x0F;
    const int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

// A file to load and what it holds: each value of the file (frames x channels) in the units of
// the form it is held in: a 16-bit integer (an 8-bit value v is v * 256), a 24- or 32-bit
// integer, or a float (a 64-bit float rounded to float).
struct source {
    std::string path;
    std::vector<double> values;
};

struct convert_case {
    const char *name;
    int subformat;
    int channels;
    int rate;
    wav_conversion conversion;
    value_form form;  // what the values are held in
    std::function<source(const scratch_folder &)> make;
    uint64_t header_frames = 0;  // when the file is cut short: what its header promises
};

source written(const scratch_folder &f, const bytes &content, std::vector<double> values)
{
    source s{f.file("in.wav"), std::move(values)};
    write_file(s.path, content);
    return s;
}

// Integer PCM of `bits` bits (24 or 32; 8 stores unsigned bytes, held in 16 bits), in a plain or
// extensible header.
std::function<source(const scratch_folder &)> pcm(unsigned bits, int channels, int rate, std::size_t frames,
                                                  bool extensible = false)
{
    return [=](const scratch_folder &f) {
        std::vector<int32_t> v = wide_signal(frames * channels, bits);
        std::vector<double> scaled;
        for (int32_t &x : v) {
            scaled.push_back(bits == 8 ? x * 256.0 : static_cast<double>(x));
            if (bits == 8)
                x += 128;  // WAV keeps 8-bit values unsigned
        }
        const auto ch = static_cast<uint16_t>(channels);
        const bytes fmt = extensible ? fmt_extensible_chunk(ch, rate, static_cast<uint16_t>(bits))
                                     : fmt_chunk(tag_pcm, ch, rate, static_cast<uint16_t>(bits));
        return written(f, riff_wave({fmt, chunk("data", pcm_le(v, bits / 8))}), scaled);
    };
}

// Float values around and beyond full scale: the exact extremes, values a hair inside and
// outside them, infinities and a NaN, then a scramble within -1..1.
template <typename Float>
std::vector<Float> float_signal(std::size_t count)
{
    const Float inf = std::numeric_limits<Float>::infinity();
    const std::vector<Float> head = {1, -1, 0, Float(0.5), Float(1.5), Float(-2), Float(1.0000001),
                                     Float(-1.0000001), inf, -inf, std::numeric_limits<Float>::quiet_NaN(),
                                     Float(0.99999), Float(-0.99999)};
    std::vector<Float> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < head.size()) {
            out.push_back(head[i]);
            continue;
        }
        const uint64_t x = (uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 11;
        out.push_back(static_cast<Float>(static_cast<double>(x) / double(uint64_t(1) << 52) - 1.0));
    }
    return out;
}

template <typename Float>
std::function<source(const scratch_folder &)> floats(int channels, int rate, std::size_t frames)
{
    return [=](const scratch_folder &f) {
        const std::vector<Float> v = float_signal<Float>(frames * channels);
        std::vector<double> scaled;
        for (Float x : v)
            scaled.push_back(static_cast<double>(static_cast<float>(x)));
        const auto bits = static_cast<uint16_t>(8 * sizeof(Float));
        return written(f, riff_wave({fmt_chunk(tag_float, static_cast<uint16_t>(channels), rate, bits),
                                     chunk("data", float_le(v))}),
                       scaled);
    };
}

// Every 8-bit code of u-law or A-law, over and over.
std::function<source(const scratch_folder &)> companded(uint16_t tag, int channels, std::size_t frames)
{
    return [=](const scratch_folder &f) {
        std::vector<int32_t> codes;
        std::vector<double> values;
        for (std::size_t k = 0; k < frames * channels; ++k) {
            const auto code = static_cast<uint8_t>(k * 7);
            codes.push_back(code);
            values.push_back(tag == tag_ulaw ? ulaw_value(code) : alaw_value(code));
        }
        return written(f, riff_wave({fmt_chunk(tag, static_cast<uint16_t>(channels), 8000, 8), chunk("data", pcm_le(codes, 1))}),
                       values);
    };
}

// A compressed encoding, written by libsndfile from a 16-bit signal; what it holds is what
// libsndfile's decoder gives back in 16 bits.
std::function<source(const scratch_folder &)> encoded(int subformat, int channels, std::size_t frames)
{
    return [=](const scratch_folder &f) {
        source s{f.file("in.wav"), {}};
        SF_INFO info{};
        info.samplerate = 22050;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | subformat;
        SNDFILE *out = sf_open(s.path.c_str(), SFM_WRITE, &info);
        if (!out)
            throw std::runtime_error(sf_strerror(nullptr));
        std::vector<int16_t> v = signal(static_cast<uint32_t>(frames), static_cast<unsigned>(channels));
        for (int16_t &x : v)
            x = static_cast<int16_t>(x / 4);  // within what the coders follow closely
        sf_writef_short(out, v.data(), static_cast<sf_count_t>(frames));
        sf_close(out);

        SF_INFO back{};
        SNDFILE *in = sf_open(s.path.c_str(), SFM_READ, &back);
        if (!in)
            throw std::runtime_error(sf_strerror(nullptr));
        std::vector<int16_t> decoded(static_cast<std::size_t>(back.frames * back.channels));
        decoded.resize(static_cast<std::size_t>(sf_readf_short(in, decoded.data(), back.frames) * back.channels));
        sf_close(in);
        s.values.assign(decoded.begin(), decoded.end());
        return s;
    };
}

std::function<source(const scratch_folder &)> pcm16_mono(std::size_t frames)
{
    return [=](const scratch_folder &f) {
        const std::vector<int16_t> v = signal(static_cast<uint32_t>(frames), 1);
        return written(f, riff_wave({fmt_chunk(tag_pcm, 1, 32000, 16), chunk("data", pcm16(v))}),
                       std::vector<double>(v.begin(), v.end()));
    };
}

// 8-bit mono whose header promises 1000 frames, of which 600 are there.
source cut_short_8bit_mono(const scratch_folder &f)
{
    std::vector<int32_t> codes;
    std::vector<double> values;
    for (int k = 0; k < 600; ++k) {
        codes.push_back((k * 37) & 0xFF);
        values.push_back(((k * 37) & 0xFF) * 256.0 - 32768.0);
    }
    return written(f, riff_wave({fmt_chunk(tag_pcm, 1, 11025, 8), chunk_claiming("data", 1000, pcm_le(codes, 1))}),
                   values);
}

// 24-bit stereo whose header promises 500 frames (3000 bytes), of which 200 are there.
source cut_short_24bit(const scratch_folder &f)
{
    const std::vector<int32_t> v = wide_signal(400, 24);
    std::vector<double> values;
    for (int32_t x : v)
        values.push_back(x);
    return written(f, riff_wave({fmt_chunk(tag_pcm, 2, 44100, 24), chunk_claiming("data", 3000, pcm_le(v, 3))}),
                   values);
}

using wc = wav_conversion;

const convert_case convert_cases[] = {
    {"pcm24_stereo_across_blocks", SF_FORMAT_PCM_24, 2, 48000, wc::none, form_int24, pcm(24, 2, 48000, 40001)},
    {"pcm24_mono", SF_FORMAT_PCM_24, 1, 44100, wc::exact, form_int24, pcm(24, 1, 44100, 3001)},
    {"pcm24_stereo_extensible", SF_FORMAT_PCM_24, 2, 96000, wc::none, form_int24, pcm(24, 2, 96000, 2000, true)},
    {"pcm32_stereo", SF_FORMAT_PCM_32, 2, 44100, wc::none, form_int32, pcm(32, 2, 44100, 3001)},
    {"float_stereo_beyond_full_scale", SF_FORMAT_FLOAT, 2, 44100, wc::none, form_float, floats<float>(2, 44100, 3001)},
    {"float_mono_beyond_full_scale", SF_FORMAT_FLOAT, 1, 48000, wc::exact, form_float, floats<float>(1, 48000, 5001)},
    {"double_stereo_beyond_full_scale", SF_FORMAT_DOUBLE, 2, 44100, wc::none, form_float,
     floats<double>(2, 44100, 3001)},
    {"u8_stereo", SF_FORMAT_PCM_U8, 2, 22050, wc::exact, form_int16, pcm(8, 2, 22050, 301)},
    {"u8_mono_across_blocks", SF_FORMAT_PCM_U8, 1, 8000, wc::exact, form_int16, pcm(8, 1, 8000, 70001)},
    {"ulaw_stereo", SF_FORMAT_ULAW, 2, 8000, wc::exact, form_int16, companded(tag_ulaw, 2, 513)},
    {"alaw_mono", SF_FORMAT_ALAW, 1, 8000, wc::exact, form_int16, companded(tag_alaw, 1, 777)},
    {"pcm16_mono", SF_FORMAT_PCM_16, 1, 32000, wc::exact, form_int16, pcm16_mono(4001)},
    {"ima_adpcm_stereo", SF_FORMAT_IMA_ADPCM, 2, 22050, wc::exact, form_int16, encoded(SF_FORMAT_IMA_ADPCM, 2, 3001)},
    {"ms_adpcm_mono", SF_FORMAT_MS_ADPCM, 1, 22050, wc::exact, form_int16, encoded(SF_FORMAT_MS_ADPCM, 1, 3001)},
    {"gsm610_mono", SF_FORMAT_GSM610, 1, 22050, wc::exact, form_int16, encoded(SF_FORMAT_GSM610, 1, 3001)},
    {"g721_mono", SF_FORMAT_G721_32, 1, 22050, wc::exact, form_int16, encoded(SF_FORMAT_G721_32, 1, 3001)},
    {"u8_mono_cut_short", SF_FORMAT_PCM_U8, 1, 11025, wc::exact, form_int16, cut_short_8bit_mono, 1000},
    {"pcm24_stereo_cut_short", SF_FORMAT_PCM_24, 2, 44100, wc::none, form_int24, cut_short_24bit, 500},
};

void PrintTo(const convert_case &c, std::ostream *os) { *os << c.name; }

class ConvertedWav : public ::testing::TestWithParam<convert_case> {
protected:
    scratch_folder folder;
};

// Value k of a load's held values (2 per frame), in the units of the source's values.
double held_value(const wav_load &got, std::size_t k)
{
    switch (got.sound.form().prec) {
    case precision::int16: return static_cast<int>(got.sound.heard()[k]) - 32768;
    case precision::int32: return got.sound.ints()[k];
    case precision::float32: return got.sound.floats()[k];
    }
    return 0;
}

TEST_P(ConvertedWav, HoldsTheFilesValuesExactlyInStereo)
{
    const convert_case &c = GetParam();
    const source src = c.make(folder);
    const std::size_t frames = src.values.size() / static_cast<std::size_t>(c.channels);

    const wav_load got = converted(src.path);
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why << " / " << got.detail;
    EXPECT_EQ(snd.rate_hz(), c.rate);
    ASSERT_EQ(snd.frames(), frames);
    EXPECT_TRUE(got.kind.major == SF_FORMAT_WAV || got.kind.major == SF_FORMAT_WAVEX) << got.kind.major;
    EXPECT_EQ(got.kind.subformat, c.subformat);
    EXPECT_EQ(got.kind.channels, c.channels);
    EXPECT_EQ(got.kind.rate, c.rate);
    EXPECT_EQ(got.kind.conversion, c.conversion);
    EXPECT_TRUE(snd.form() == c.form) << snd.form().bits;
    EXPECT_EQ(got.clamped, 0u) << "nothing is clamped at a load";
    EXPECT_EQ(got.header_frames, c.header_frames ? c.header_frames : frames);

    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const double x = src.values[i * c.channels + (c.channels == 1 ? 0 : ch)];
            const double out = held_value(got, 2 * i + ch);
            const bool same = out == x || (std::isnan(out) && std::isnan(x));
            if (!same && wrong++ < 5)
                ADD_FAILURE() << "value " << i << "/" << ch << ": " << out << ", not " << x;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_P(ConvertedWav, TheSameFileAlwaysConvertsTheSameWay)
{
    const convert_case &c = GetParam();
    const source src = c.make(folder);
    const sound_data first = converted(src.path).sound;
    const sound_data second = converted(src.path).sound;
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(heard_values(first), heard_values(second));
}

TEST_P(ConvertedWav, TheHeaderTellsTheKindBeforeAnyDataIsRead)
{
    const convert_case &c = GetParam();
    const source src = c.make(folder);
    wav_source opened = open_wav(src.path.c_str());
    ASSERT_TRUE(opened.ok()) << opened.refusal().why;
    EXPECT_EQ(opened.kind().subformat, c.subformat);
    EXPECT_EQ(opened.kind().channels, c.channels);
    EXPECT_EQ(opened.kind().rate, c.rate);
    EXPECT_TRUE(opened.kind().major == SF_FORMAT_WAV || opened.kind().major == SF_FORMAT_WAVEX);
    EXPECT_EQ(opened.kind().conversion, c.conversion);
    // The file may go away between the question and the answer: the open source still reads it.
    ASSERT_EQ(::unlink(src.path.c_str()), 0);
    const wav_load got = read_wav(std::move(opened));
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why;
    EXPECT_EQ(snd.frames(), src.values.size() / static_cast<std::size_t>(c.channels));
}

INSTANTIATE_TEST_SUITE_P(Files, ConvertedWav, ::testing::ValuesIn(convert_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// The float files of the table: each value beyond full scale is kept, and is heard as the extreme
// on its side (a NaN as silence), in both channels of a mono file.
TEST(ConvertedWavClamp, ValuesBeyondFullScaleAreKeptAndHeardAsTheExtremes)
{
    scratch_folder folder;
    // float_signal's head from index 4 on: 1.5, -2, 1.0000001, -1.0000001, inf, -inf, NaN.
    const uint16_t expected[] = {0xFFFF, 0x0000, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0x8000};
    const float kept[] = {1.5f, -2.0f, 1.0000001f, -1.0000001f, INFINITY, -INFINITY, NAN};
    for (const convert_case &c : convert_cases) {
        if (c.form != form_float)
            continue;
        SCOPED_TRACE(c.name);
        const source src = c.make(folder);
        const wav_load got = converted(src.path);
        const sound_data &snd = got.sound;
        ASSERT_TRUE(snd);
        const std::vector<uint16_t> v = heard_values(snd);
        for (std::size_t k = 0; k < 7; ++k) {
            const std::size_t value = 4 + k;  // the file's value number
            const std::size_t at = c.channels == 2 ? value : 2 * value;
            for (std::size_t ch = 0; ch < (c.channels == 1 ? 2u : 1u); ++ch) {
                EXPECT_EQ(v[at + ch], expected[k]) << "file value " << value;
                const float held = got.sound.floats()[at + ch];
                EXPECT_TRUE(held == kept[k] || (std::isnan(held) && std::isnan(kept[k])))
                    << "file value " << value << ": " << held;
            }
        }
    }
}

TEST(ConvertedWavSource, A16BitStereoFileNeedsNoConversion)
{
    scratch_folder folder;
    const std::string path = folder.file("in.wav");
    write_file(path, riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("data", pcm16(signal(10)))}));
    wav_source opened = open_wav(path.c_str());
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(opened.kind().converted());
    const wav_load got = read_wav(std::move(opened));
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd);
    EXPECT_EQ(got.kind.conversion, wc::none);
    EXPECT_EQ(got.clamped, 0u);
}

TEST(ConvertedWavSource, ARefusedFileIsRefusedAtItsHeader)
{
    scratch_folder folder;
    const std::string path = folder.file("in.wav");
    write_file(path, riff_wave({fmt_chunk(tag_pcm, 6, 48000, 24), chunk("data", bytes(6 * 3 * 10, 0))}));
    wav_source opened = open_wav(path.c_str());
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.refusal().why, "This file is 24-bit with 6 channels.");
    const wav_load got = read_wav(std::move(opened));
    EXPECT_FALSE(got.sound);
    EXPECT_EQ(got.brief, "6 channels");
}

// ---------------------------------------------------------------------------------------------
// The words of the question and the status line.

struct words_case {
    const char *name;
    wav_kind kind;
    const char *file;
    uint64_t clamped;
    const char *what;
    const char *question;
    const char *status;
};

const words_case words_cases[] = {
    {"ulaw_stereo", {SF_FORMAT_ULAW, 2, 8000, wc::exact, SF_FORMAT_WAV}, "phone.wav", 12,
     "phone.wav is u-law stereo, 8000 Hz.", "Twirlix works in 16 bits: convert it?",
     "Converted phone.wav from u-law, 8000 Hz: 12 values clipped"},
    {"pcm16_mono", {SF_FORMAT_PCM_16, 1, 22050, wc::exact, SF_FORMAT_WAV}, "voice.wav", 0,
     "voice.wav is 16-bit mono, 22050 Hz.", "Twirlix works in stereo: convert it?",
     "Converted voice.wav from 16-bit mono, 22050 Hz"},
    {"pcm24_mono", {SF_FORMAT_PCM_24, 1, 48000, wc::exact, SF_FORMAT_FLAC}, "deep.flac", 0,
     "deep.flac is 24-bit mono, 48000 Hz.", "Twirlix works in stereo: convert it?",
     "Converted deep.flac from 24-bit mono, 48000 Hz"},
    {"float_mono", {SF_FORMAT_FLOAT, 1, 44100, wc::exact, SF_FORMAT_WAV}, "f.wav", 1,
     "f.wav is 32-bit float mono, 44100 Hz.", "Twirlix works in stereo: convert it?",
     "Converted f.wav from 32-bit float mono, 44100 Hz: 1 value clipped"},
    {"mp3_mono", {SF_FORMAT_MPEG_LAYER_III, 1, 22050, wc::exact, SF_FORMAT_MPEG}, "talk.mp3", 0,
     "talk.mp3 is MP3 mono, 22050 Hz.", "Twirlix works in stereo: convert it?",
     "Converted talk.mp3 from MP3 mono, 22050 Hz"},
    {"u8_mono", {SF_FORMAT_PCM_U8, 1, 11025, wc::exact, SF_FORMAT_WAV}, "old.wav", 0,
     "old.wav is 8-bit mono, 11025 Hz.", "Twirlix works in 16-bit stereo: convert it?",
     "Converted old.wav from 8-bit mono, 11025 Hz"},
    {"long_name", {SF_FORMAT_ULAW, 2, 8000, wc::exact, SF_FORMAT_WAV},
     "a-very-long-name-of-a-recording-made-on-a-tuesday.wav", 0,
     "a-very-long-name-of-a-recor... is u-law stereo, 8000 Hz.", "Twirlix works in 16 bits: convert it?",
     "Converted a-very-long-name-of-a-recording-made-on-a-tuesday.wav from u-law, 8000 Hz"},
};

void PrintTo(const words_case &c, std::ostream *os) { *os << c.name; }

class ConvertWords : public ::testing::TestWithParam<words_case> {};

TEST_P(ConvertWords, SayWhatTheFileIsAndWhatItBecomes)
{
    const words_case &c = GetParam();
    EXPECT_EQ(wav_messages::convert_what(c.file, c.kind), c.what);
    EXPECT_LE(wav_messages::convert_what(c.file, c.kind).size(), 56u);
    EXPECT_EQ(wav_messages::convert_question(c.kind), c.question);
    EXPECT_EQ(wav_messages::converted(c.file, c.kind, c.clamped), c.status);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertWords, ::testing::ValuesIn(words_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// The status line names a file whose name may be longer than the line: the name gives way in its
// middle, and only as far as the line needs.
TEST(StatusLine, ALongFileNameIsCutInTheMiddleToFitTheLine)
{
    const std::string name =
        "a_very_long_name_of_a_recording_made_in_the_studio_on_a_tuesday_afternoon_take_seven_final_v2.wav";
    struct {
        std::string text, name, shown;
    } cases[] = {
        {"Loaded song.wav: 44100 Hz, 0:02.000", "song.wav", "Loaded song.wav: 44100 Hz, 0:02.000"},
        {"Loaded " + name + ": 16000 Hz, 3:20.000", name,
         "Loaded a_very_long_name_of_a_recording_ma..._afternoon_take_seven_final_v2.wav: 16000 Hz, 3:20.000"},
        // 98 characters: the line holds them all.
        {"Saved " + name.substr(5), name.substr(5), "Saved " + name.substr(5)},
        // A rest that leaves the name no room keeps its first and last 8 characters.
        {"Loaded " + name + ": 44100 Hz, 60:00.000 (cut short: read 158760000 of the header's 158760001 frames)",
         name, "Loaded a_very_l...l_v2.wav: 44100 Hz, 60:00.000 (cut short: read 158760000 of the header's "
               "158760001 frames)"},
        // A text that does not hold the name is left as it is.
        {"Refused " + name + ": not a WAV", "other.wav", "Refused " + name + ": not a WAV"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wav_messages::fit_status(c.text, c.name), c.shown);
    }
}

// The question before replacing a file changed on disk names it in one line of a message box,
// which a long name must not push past the window's edges.
TEST(ChangedOnDisk, TheQuestionNamesTheFileAndFitsTheBox)
{
    const std::string name =
        "a_very_long_name_of_a_recording_made_in_the_studio_on_a_tuesday_afternoon_take_seven_final_v2.wav";
    const std::string rest = " changed on disk since it was loaded: replace it?";
    const std::string fits_whole(wav_messages::box_line_chars - rest.size(), 'x');
    const struct {
        std::string name, question;
    } cases[] = {
        {"song.wav", "song.wav changed on disk since it was loaded: replace it?"},
        {fits_whole, fits_whole + rest},
        {name, "a_very_long_name_of_a...ke_seven_final_v2.wav" + rest},
    };
    for (const auto &c : cases) {
        const std::string question = wav_messages::changed_on_disk_question(c.name);
        EXPECT_EQ(question, c.question);
        EXPECT_LE(8 * question.size() + 32, 800u - 16u) << "the box's width in pixels";
    }
}

// A twist's clips and a save's, in one word: the save's say when they happened.
TEST(StatusLine, ClippedValuesAreCountedInTheirSingularOrPlural)
{
    const struct {
        uint64_t count;
        const char *text;
        const char *on_saving;
    } cases[] = {
        {0, "0 values clipped", "0 values clipped on saving"},
        {1, "1 value clipped", "1 value clipped on saving"},
        {2, "2 values clipped", "2 values clipped on saving"},
        {11, "11 values clipped", "11 values clipped on saving"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615 values clipped",
         "18446744073709551615 values clipped on saving"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wav_messages::clipped_values_text(c.count), c.text) << c.count;
        EXPECT_EQ(wav_messages::clipped_on_saving_text(c.count), c.on_saving) << c.count;
    }
}

} // namespace

namespace {

// Packed 24-bit values and int32_t, both ways, at every length around the four values a vector
// step takes: each value exact, and not a byte read or written past the values (the sanitizer
// build sees any).
TEST(Packed24, UnpacksAndPacksEveryValueAtEveryLength)
{
    for (std::size_t count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        const std::vector<int32_t> values = wide_signal(count, 24);
        const bytes packed = pcm_le(values, 3);
        std::vector<unsigned char> in(packed.begin(), packed.end());
        std::vector<int32_t> unpacked(count);
        wav_convert::unpack_24(in.data(), unpacked.data(), count);
        EXPECT_EQ(unpacked, values);
        std::vector<unsigned char> out(3 * count);
        wav_convert::pack_24(values.data(), out.data(), count);
        EXPECT_EQ(out, in);
    }
}

} // namespace
