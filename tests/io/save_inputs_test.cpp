// SPDX-License-Identifier: GPL-3.0-or-later
// What a save hands each encoder: a sound with tags of any charset, and a float sound with
// values that are not numbers, saved into every container the program writes. Each save writes
// a file libsndfile reads back, with its tags in the container's charset and numbers where the
// encoder takes numbers, or refuses with a reason and leaves the file it would replace as it
// was; either way no temporary file stays behind.
#include "save_plan.h"
#include "tag_text.h"
#include "wav_messages.h"
#include "wavfile.h"

#include "sound_fixtures.h"
#include "tag_pairs.h"
#include "wav_fixtures.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace wavfix;
using soundfix::read_back;
using soundfix::read_sound;

namespace {

struct container_case {
    const char *name;
    const char *file;      // saved under this name
    int rate;              // the sound's rate
    bool keeps_tags;       // keeps the title, artist and comment
    bool keeps_floats;     // float values are written as float
    bool refused;          // the save is refused: the encoder has no such rate
};

const container_case container_cases[] = {
    {"wav", "out.wav", 44100, true, true, false},
    {"rf64", "out.rf64", 44100, true, true, false},
    {"w64", "out.w64", 44100, false, true, false},
    {"aiff", "out.aiff", 44100, true, true, false},
    {"caf", "out.caf", 44100, true, true, false},
    {"flac", "out.flac", 44100, true, false, false},
    {"ogg_vorbis", "out.ogg", 44100, true, false, false},
    {"opus", "out.opus", 48000, true, false, false},
    {"mp3", "out.mp3", 44100, true, false, false},
    {"opus_at_22050_hz", "out.opus", 22050, true, false, true},
};

// Tags as another program writes them, and what each becomes in each charset.
struct tag_text_case {
    const char *name;
    int type;
    std::string given;
    std::string utf8;    // in FLAC, Ogg, CAF ("" : left out)
    std::string latin1;  // in MP3, as UTF-8
    const char *utf8_note, *latin1_note;  // what the status line says of it in each
};

const std::string long_latin1(2000, '\xE9');
std::string repeated(const std::string &unit, std::size_t times)
{
    std::string out;
    for (std::size_t k = 0; k < times; ++k)
        out += unit;
    return out;
}

const char *const replaced_in_title = "characters its file cannot hold were replaced in the title";

const tag_text_case tag_text_cases[] = {
    {"latin1_comment", SF_STR_COMMENT, "Caf\xE9 Ren\xE9", "Caf\xC3\xA9 Ren\xC3\xA9", "Caf\xC3\xA9 Ren\xC3\xA9",
     "the comment was converted to UTF-8", ""},
    {"cp1252_title", SF_STR_TITLE, "\x93quoted\x94 \x80 5", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC 5",
     "?quoted? ? 5", "the title was converted to UTF-8", replaced_in_title},
    {"utf8_artist", SF_STR_ARTIST, "Ren\xC3\xA9 \xE2\x80\x94 Z", "Ren\xC3\xA9 \xE2\x80\x94 Z", "Ren\xC3\xA9 ? Z", "",
     "characters its file cannot hold were replaced in the artist"},
    {"controls_in_artist", SF_STR_ARTIST, "a\x01" "b\tc\r\nd\x7F", "ab\tc\nd", "ab\tc\nd",
     "control characters were dropped from the artist", "control characters were dropped from the artist"},
    {"only_controls_in_comment", SF_STR_COMMENT, "\x01\x02\x1B", "", "", "the comment was left out",
     "the comment was left out"},
    {"noncharacter_in_title", SF_STR_TITLE, "a\xEF\xBF\xBF" "b", "a\xEF\xBF\xBD" "b", "a?b", replaced_in_title,
     replaced_in_title},
    {"cut_sequence_in_title", SF_STR_TITLE, "ab\xE2\x80", "ab\xC3\xA2\xE2\x82\xAC", "ab\xC3\xA2?",
     "the title was converted to UTF-8", replaced_in_title},
    {"long_latin1_title", SF_STR_TITLE, long_latin1, repeated("\xC3\xA9", 2000), repeated("\xC3\xA9", 2000),
     "the title was converted to UTF-8", ""},
};

void PrintTo(const container_case &c, std::ostream *os) { *os << c.name; }

// The names in `folder`.
std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// An MP3's tag as text: libsndfile gives its ID3v2 frames as UTF-8 and an ID3v1 tag as the bytes
// it holds, which LAME writes as Latin-1.
std::string mp3_text(const std::string &text)
{
    if (valid_utf8(text))
        return text;
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// The text tags libsndfile reads from `path`.
wav_tags tags_in(const std::string &path)
{
    wav_tags tags;
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        return tags;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char *text = sf_get_string(sf, type))
            tags.push_back({type, text});
    sf_close(sf);
    return tags;
}

class SaveInputs : public ::testing::TestWithParam<container_case> {
protected:
    // Writes `path` with libsndfile as another program would: `frames` frames as `format`, with
    // `tags` as they are given.
    void write_input(const std::string &path, int format, const std::vector<float> &values, const wav_tags &tags)
    {
        const container_case &c = GetParam();
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 2;
        info.format = format;
        SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        for (const wav_tag &t : tags)
            ASSERT_EQ(sf_set_string(sf, t.type, t.text.c_str()), 0) << t.type;
        const auto frames = static_cast<sf_count_t>(values.size() / 2);
        ASSERT_EQ(sf_writef_float(sf, values.data(), frames), frames);
        sf_close(sf);
    }

    // Loads `in`, saves it into the case's container over a file already there, and checks what
    // every save must give: a file that reads back, or a refusal with a reason that leaves the
    // old file byte for byte; and no temporary file. False when it was refused.
    bool load_and_save(const std::string &in, wav_load &loaded, save_report &report)
    {
        const container_case &c = GetParam();
        loaded = read_wav(open_wav(in.c_str()));
        EXPECT_TRUE(loaded.sound) << loaded.why << " " << loaded.detail;
        if (!loaded.sound)
            return false;
        const sound_data &snd = loaded.sound;
        const std::string out = folder.file(c.file);
        const bytes old_file = {'o', 'l', 'd', '\n'};
        write_file(out, old_file);
        const save_plan plan = plan_save(out, snd.form(), snd.frames(), snd.rate_hz(), loaded.kind, false);
        const std::string failure = save_sound(snd.form(), snd.values(), snd.frames(), snd.rate_hz(), out.c_str(),
                                               plan, loaded.tags, loaded.meta, report);
        EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{last_part(in), c.file})) << "no temporary file";
        EXPECT_EQ(failure.empty(), !c.refused) << failure;
        if (!failure.empty()) {
            EXPECT_EQ(read_file(out), old_file) << "a refused save leaves the old file";
            return false;
        }
        const read_back back = read_sound(out);
        EXPECT_EQ(back.info.channels, 2);
        return true;
    }

    static std::string last_part(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

    scratch_folder folder;
};

TEST_P(SaveInputs, TagsOfAnyCharsetAreWrittenInTheContainersOwn)
{
    const container_case &c = GetParam();
    const tag_charset charset = tag_charset_of(container_of_extension(c.file));
    for (const tag_text_case &t : tag_text_cases) {
        SCOPED_TRACE(t.name);
        const std::string in = folder.file("in.wav");
        write_input(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, soundfix::tone_signal(4800, 2), {{t.type, t.given}});
        wav_load loaded;
        save_report report;
        if (!load_and_save(in, loaded, report))
            continue;
        ASSERT_EQ(pairs(loaded.tags), pairs({{t.type, t.given}})) << "read from the file as it was written";

        const std::string expected = charset == tag_charset::utf8     ? t.utf8
                                     : charset == tag_charset::latin1 ? t.latin1
                                                                      : t.given;
        std::string got;
        bool found = false;
        for (const wav_tag &tag : tags_in(folder.file(c.file))) {
            if (charset == tag_charset::utf8) {
                EXPECT_TRUE(valid_utf8(tag.text)) << "tag " << tag.type << " reads back as UTF-8";
            }
            if (tag.type == t.type) {
                got = charset == tag_charset::latin1 ? mp3_text(tag.text) : tag.text;
                found = true;
            }
        }
        if (c.keeps_tags && charset != tag_charset::bytes) {
            EXPECT_EQ(found, !expected.empty());
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(wav_messages::save_notes_text(report), charset == tag_charset::utf8     ? t.utf8_note
                                                         : charset == tag_charset::latin1 ? t.latin1_note
                                                                                          : "");
    }
}

TEST_P(SaveInputs, ValuesThatAreNotNumbersReachNoIntegerOrLossyEncoder)
{
    const container_case &c = GetParam();
    std::vector<float> values = soundfix::tone_signal(4800, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    values[10] = nan;
    values[11] = nan;
    values[20] = inf;
    values[31] = -inf;
    const std::string in = folder.file("in.wav");
    write_input(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, values, {});
    wav_load loaded;
    save_report report;
    const bool saved = load_and_save(in, loaded, report);
    EXPECT_EQ(loaded.odd_values.nans, 2u) << "counted at the load";
    EXPECT_EQ(loaded.odd_values.infinities, 2u);
    if (!saved)
        return;
    const read_back back = read_sound(folder.file(c.file));
    if (c.keeps_floats) {
        EXPECT_EQ(report.made_numbers.total(), 0u);
        ASSERT_EQ(back.floats.size(), values.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            if (!soundfix::same_float(back.floats[k], values[k]))
                ADD_FAILURE() << "value " << k << ": " << back.floats[k] << " for " << values[k];
        return;
    }
    EXPECT_EQ(report.made_numbers.nans, 2u);
    EXPECT_EQ(report.made_numbers.infinities, 2u);
    EXPECT_EQ(report.clamped, 0u) << "the infinities are counted as such, not as clamped";
    EXPECT_EQ(wav_messages::save_notes_text(report),
              "2 values not numbers written as 0, 2 infinite values written at full scale");
    for (std::size_t k = 0; k < back.floats.size(); ++k)
        ASSERT_TRUE(std::isfinite(back.floats[k])) << "value " << k;
    if (c.name == std::string("flac")) {  // dithered to 24 bits
        EXPECT_EQ(back.ints[10], 0);
        EXPECT_EQ(back.ints[20] >> 8, (1 << 23) - 1);
        EXPECT_EQ(back.ints[31] >> 8, -(1 << 23));
    }
}

// LAME aborts on values far beyond full scale (its quantizer's assertions, from some 10^6 times
// full scale on): an MP3 gets them held at 64 times full scale, counted as clamped. Every other
// encoder takes them as they are.
TEST_P(SaveInputs, ValuesFarBeyondFullScaleReachNoEncoderThatAbortsOnThem)
{
    const container_case &c = GetParam();
    const bool mp3 = c.name == std::string("mp3");
    for (const float far : {1e7f, 3e38f}) {
        SCOPED_TRACE(far);
        std::vector<float> values = soundfix::tone_signal(4800, 2);
        for (std::size_t k = 0; k < values.size(); k += 7)
            values[k] = k % 2 ? far : -far;
        const std::string in = folder.file("in.wav");
        write_input(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, values, {});
        wav_load loaded;
        save_report report;
        if (!load_and_save(in, loaded, report))
            continue;
        EXPECT_EQ(report.clamped, mp3 || c.name == std::string("flac") ? (values.size() + 6) / 7 : 0u);
    }
}

// How much of a channel's energy over `frames` frames from `first` lies in the one frequency
// that makes `cycles` whole cycles over them: 1 for that tone alone.
double tone_share(const std::vector<float> &values, std::size_t first, std::size_t frames, int channel,
                  double cycles)
{
    double re = 0, im = 0, energy = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double x = values[2 * (first + n) + static_cast<std::size_t>(channel)];
        const double phase = 2 * M_PI * cycles * static_cast<double>(n) / static_cast<double>(frames);
        re += x * std::cos(phase);
        im -= x * std::sin(phase);
        energy += x * x;
    }
    return energy > 0 ? 2 * (re * re + im * im) / static_cast<double>(frames) / energy : 0;
}

// A tone in each channel (a different one in each), loaded from a 16-bit, 24-bit or float file
// and saved into every container, reads back as those tones: no encoder is handed values the
// sound does not hold (libsndfile's MP3 encoder, handed 16-bit stereo values, once encoded half
// of each block from whatever its buffer held).
TEST_P(SaveInputs, TonesAreSavedAsTonesFromEveryPrecision)
{
    const container_case &c = GetParam();
    const auto rate = static_cast<std::size_t>(c.rate);
    const std::size_t frames = rate * 5 / 2;
    const double cycles[2] = {static_cast<double>(rate) / 100, static_cast<double>(rate) / 40};
    std::vector<float> values(2 * frames);
    for (std::size_t n = 0; n < frames; ++n)
        for (int ch = 0; ch < 2; ++ch)
            values[2 * n + static_cast<std::size_t>(ch)] = static_cast<float>(
                0.5 * std::sin(2 * M_PI * cycles[ch] * static_cast<double>(n) / static_cast<double>(rate)));
    for (const int encoding : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
        SCOPED_TRACE("from encoding " + std::to_string(encoding));
        const std::string in = folder.file("in.wav");
        write_input(in, SF_FORMAT_WAV | encoding, values, {});
        wav_load loaded;
        save_report report;
        if (!load_and_save(in, loaded, report))
            continue;
        const read_back back = read_sound(folder.file(c.file));
        ASSERT_GE(back.floats.size(), 2 * (rate / 2 + rate)) << "a second and a half read back";
        for (int ch = 0; ch < 2; ++ch)  // a second from half a second on, past any encoder's delay
            EXPECT_GT(tone_share(back.floats, rate / 2, rate, ch, cycles[ch]), 0.98) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SaveInputs, ::testing::ValuesIn(container_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(SaveNotes, NameTheTagsAsTheStatusLineDoes)
{
    save_report report;
    EXPECT_EQ(wav_messages::save_notes_text(report), "");
    report.tag_changes = {{SF_STR_COMMENT, true, false, false, false}};
    EXPECT_EQ(wav_messages::save_notes_text(report), "the comment was converted to UTF-8");
    report.tag_changes = {{SF_STR_TITLE, true, false, true, false},
                          {SF_STR_ARTIST, false, false, true, false},
                          {SF_STR_COMMENT, true, false, false, false},
                          {SF_STR_GENRE, false, false, true, true}};
    report.made_numbers.nans = 1;
    EXPECT_EQ(wav_messages::save_notes_text(report),
              "1 value not a number written as 0, the title and comment were converted to UTF-8, control "
              "characters were dropped from the title and artist, the genre was left out");
    EXPECT_EQ(wav_messages::non_numbers_text({3, 1}), "3 values not numbers, 1 infinite value");
    EXPECT_EQ(wav_messages::non_numbers_text({0, 0}), "");
}

} // namespace
