// SPDX-License-Identifier: GPL-3.0-or-later
// Every container and encoding the loader holds at its own precision: written here with
// libsndfile, loaded, held against the values written, saved as it came and read back with
// libsndfile, bit for bit.
#include "save_plan.h"
#include "wavfile.h"

#include "sound_fixtures.h"
#include "sound_memory.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;
using namespace soundfix;

namespace {

// Tables of cases drive value-parameterized tests that send generated samples through write_sound,
// open_wav and read_wav and compare what the loader holds with what values_for expects. The
// fixture's write_and_load must run before a test uses path, because it sets that member, and the
// later save and read-back work on the same file. Lossless cases are then saved over their own
// file and compared with the written values, while lossy ones are saved as FLAC beside it and
// compared with the floats held in memory. A second, smaller table does the load check on long,
// nearly silent compressed files.
struct format_case {
    const char *name;
    const char *file;  // the name it is written under: its extension matters to a save
    int format;        // libsndfile's container | encoding
    int channels;
    int rate;
    std::size_t frames;
    value_form form;  // what the loader holds it in
    bool lossy;       // decoded values: held against libsndfile's own decoding, not the written ones
};

// Short names keep a table row on one line. A row ORs one of these with an encoding, and the tests
// take the two apart again with SF_FORMAT_TYPEMASK and SF_FORMAT_SUBMASK.
constexpr int wav = SF_FORMAT_WAV, wavex = SF_FORMAT_WAVEX, rf64 = SF_FORMAT_RF64, w64 = SF_FORMAT_W64,
              aiff = SF_FORMAT_AIFF, caf = SF_FORMAT_CAF, flac = SF_FORMAT_FLAC, ogg = SF_FORMAT_OGG,
              mpeg = SF_FORMAT_MPEG;

// These rows run in two suites, the load test and the save-onto-itself test. A row's name becomes
// part of a GoogleTest name, so it must be unique in its table and hold only letters, digits and
// underscores. The double row expects form_float, since the loader narrows doubles.
const format_case format_cases[] = {
    {"wav_16", "a.wav", wav | SF_FORMAT_PCM_16, 2, 44100, 3001, form_int16, false},
    // Across blocks of the direct read, and long enough for its two threads.
    {"wav_24_on_two_threads", "a.wav", wav | SF_FORMAT_PCM_24, 2, 48000, (1u << 20) + 40001, form_int24, false},
    {"wav_32", "a.wav", wav | SF_FORMAT_PCM_32, 2, 96000, 3001, form_int32, false},
    {"wav_float", "a.wav", wav | SF_FORMAT_FLOAT, 2, 44100, 70001, form_float, false},
    {"wav_double", "a.wav", wav | SF_FORMAT_DOUBLE, 2, 44100, 3001, form_float, false},
    {"wav_24_mono", "a.wav", wav | SF_FORMAT_PCM_24, 1, 44100, 70001, form_int24, false},
    {"wav_float_mono", "a.wav", wav | SF_FORMAT_FLOAT, 1, 22050, 3001, form_float, false},
    {"wavex_24", "a.wav", wavex | SF_FORMAT_PCM_24, 2, 48000, 3001, form_int24, false},
    {"wavex_float", "a.wav", wavex | SF_FORMAT_FLOAT, 2, 48000, 3001, form_float, false},
    {"rf64_24", "a.wav", rf64 | SF_FORMAT_PCM_24, 2, 48000, 3001, form_int24, false},
    // Blocks of a 24-bit save long enough to go around the page cache, after headers of other
    // lengths than a WAV's.
    {"rf64_24_around_the_cache", "a.wav", rf64 | SF_FORMAT_PCM_24, 2, 48000, (2u << 20) + 7, form_int24, false},
    {"w64_16", "a.w64", w64 | SF_FORMAT_PCM_16, 2, 44100, 3001, form_int16, false},
    {"w64_24", "a.w64", w64 | SF_FORMAT_PCM_24, 2, 44100, 20001, form_int24, false},
    {"w64_24_around_the_cache", "a.w64", w64 | SF_FORMAT_PCM_24, 2, 44100, (2u << 20) + 7, form_int24, false},
    {"aiff_16", "a.aiff", aiff | SF_FORMAT_PCM_16, 2, 44100, 3001, form_int16, false},
    {"aiff_24", "a.aiff", aiff | SF_FORMAT_PCM_24, 2, 48000, 70001, form_int24, false},
    {"aiff_float", "a.aiff", aiff | SF_FORMAT_FLOAT, 2, 48000, 3001, form_float, false},
    {"caf_24", "a.caf", caf | SF_FORMAT_PCM_24, 2, 48000, 3001, form_int24, false},
    {"caf_32", "a.caf", caf | SF_FORMAT_PCM_32, 2, 48000, 3001, form_int32, false},
    {"caf_float", "a.caf", caf | SF_FORMAT_FLOAT, 2, 48000, 3001, form_float, false},
    {"flac_16", "a.flac", flac | SF_FORMAT_PCM_16, 2, 44100, 70001, form_int16, false},
    {"flac_24", "a.flac", flac | SF_FORMAT_PCM_24, 2, 96000, 70001, form_int24, false},
    {"flac_24_mono", "a.flac", flac | SF_FORMAT_PCM_24, 1, 48000, 3001, form_int24, false},
};

// The frame count must survive encoding and decoding exactly: the load test asserts that both the
// loader and libsndfile give back 20000 frames.
const format_case lossy_cases[] = {
    {"ogg_vorbis", "a.ogg", ogg | SF_FORMAT_VORBIS, 2, 44100, 20000, form_float, true},
    {"opus", "a.opus", ogg | SF_FORMAT_OPUS, 2, 48000, 20000, form_float, true},
    {"mp3", "a.mp3", mpeg | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 20000, form_float, true},
    {"mp3_mono", "a.mp3", mpeg | SF_FORMAT_MPEG_LAYER_III, 1, 22050, 20000, form_float, true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// format_case. Without it a failure would show the parameter as raw bytes.
void PrintTo(const format_case &c, std::ostream *os) { *os << c.name; }

// The values a case is written from, and what the loader must hold for each: the held values of
// the whole stereo sample, in the form's own type.
struct case_values {
    // Only the vector that suits the encoding is filled: floats, doubles or ints. It has one value
    // per channel of the file, so a mono case has half as many here as in the held vectors.
    written_values written;
    std::vector<uint16_t> held16;  // int16: unsigned, 0x8000 silence
    // 24-bit and 32-bit values alike, in the file's own scale: a 24-bit value is not shifted up to
    // fill the 32 bits.
    std::vector<int32_t> held_ints;
    std::vector<float> held_floats;
};

// Float, double and compressed encodings fall to the default too, as write_and_load asks for a
// width whatever the encoding.
int bits_of(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 32;
    }
}

// Exactly one held vector is filled for a lossless case. For a lossy one all three stay empty,
// because the expected floats are known only once the file has been written and decoded; the load
// test adds them.
case_values values_for(const format_case &c)
{
    case_values v;
    const std::size_t count = c.frames * static_cast<std::size_t>(c.channels);
    const int subformat = c.format & SF_FORMAT_SUBMASK;
    // For stereo, frame 5 takes file[10] and file[11]; for mono it takes file[5] twice. Either way
    // the result has 2 * frames values, which the comparison loops rely on.
    const auto both = [&](auto &held, const auto &file) {  // a mono value in both channels
        for (std::size_t i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                held.push_back(file[c.channels == 2 ? 2 * i + ch : i]);
    };
    if (c.lossy) {
        v.written.floats = tone_signal(c.frames, c.channels);
    } else if (subformat == SF_FORMAT_DOUBLE) {
        v.written.doubles = double_signal(count);
        // The range constructor narrows each double to the nearest float, which is the precision
        // the loader keeps.
        std::vector<float> rounded(v.written.doubles.begin(), v.written.doubles.end());
        both(v.held_floats, rounded);
    } else if (subformat == SF_FORMAT_FLOAT) {
        v.written.floats = float_signal(count);
        both(v.held_floats, v.written.floats);
    } else {
        v.written.ints = wide_signal(count, static_cast<unsigned>(bits_of(subformat)));
        if (c.form == form_int16) {
            std::vector<uint16_t> u;
            // Flipping the top bit turns signed into offset values: -32768 becomes 0, -1 becomes
            // 0x7FFF and 0 becomes 0x8000.
            for (int32_t x : v.written.ints)
                u.push_back(static_cast<uint16_t>(static_cast<uint16_t>(x) ^ 0x8000u));
            both(v.held16, u);
        } else {
            both(v.held_ints, v.written.ints);
        }
    }
    return v;
}

// GoogleTest builds a new fixture for each test and parameter, so cases that share a file name
// such as a.wav do not meet in one folder.
class Formats : public ::testing::TestWithParam<format_case> {
protected:
    // Writes the case's file and loads it as a load the user agreed to convert.
    wav_load write_and_load(const format_case &c, const case_values &v)
    {
        // Kept in the fixture because the tests read this file back, save over it or derive a new
        // name from it.
        path = folder.file(c.file);
        write_sound(path, c.format, c.channels, c.rate, c.frames, bits_of(c.format & SF_FORMAT_SUBMASK), v.written);
        return read_wav(open_wav(path.c_str()));
    }

    scratch_folder folder;
    std::string path;
};

TEST_P(Formats, LoadsAtItsOwnPrecisionWithEveryValueAsWritten)
{
    const format_case &c = GetParam();
    // Not const, unlike in the save tests: a lossy case gets its held_floats further down.
    case_values v = values_for(c);
    const wav_load got = write_and_load(c, v);
    const sound_data &snd = got.sound;
    // An assertion that ends the test, since what follows reads through the sound's pointers.
    ASSERT_TRUE(snd) << got.why << " / " << got.detail;
    EXPECT_EQ(got.kind.major, c.format & SF_FORMAT_TYPEMASK);
    EXPECT_EQ(got.kind.subformat, c.format & SF_FORMAT_SUBMASK);
    EXPECT_EQ(got.kind.channels, c.channels);
    EXPECT_EQ(got.kind.converted(), c.channels == 1) << "only mono is asked about";
    EXPECT_EQ(got.clamped, 0u);
    EXPECT_TRUE(snd.form() == c.form) << snd.form().bits;
    EXPECT_EQ(snd.rate_hz(), c.rate);
    ASSERT_EQ(snd.frames(), c.frames);
    EXPECT_EQ(got.header_frames, c.frames);
    // A wide form has its values behind ints() or floats(). A 16-bit sound has neither, and its
    // values are read through heard().
    EXPECT_EQ(snd.ints() != nullptr || snd.floats() != nullptr, c.form.wide());

    const std::size_t values = 2 * c.frames;
    if (c.lossy) {
        // What libsndfile decodes, as it decodes it, in both channels of a mono file.
        const read_back decoded = read_sound(path);
        // Guards the indexing below, which would run past the end if libsndfile decoded fewer
        // frames.
        ASSERT_EQ(decoded.floats.size(), c.frames * static_cast<std::size_t>(c.channels));
        for (std::size_t i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                v.held_floats.push_back(decoded.floats[c.channels == 2 ? 2 * i + ch : i]);
    }
    // Counts mismatches so that the loop stops after five; a wrong shift or channel order would
    // otherwise report thousands of values.
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < values && wrong < 5; ++k) {
        bool same = false;
        // The precision decides which pointer may be read, as the others are null for that form.
        // 24-bit and 32-bit sounds share the int32 case.
        switch (c.form.prec) {
        case precision::int16: same = snd.heard()[k] == v.held16[k]; break;
        case precision::int32: same = snd.ints()[k] == v.held_ints[k]; break;
        case precision::float32: same = same_float(snd.floats()[k], v.held_floats[k]); break;
        }
        if (!same && ++wrong)
            ADD_FAILURE() << "value " << k << " differs";
    }
    if (c.form.wide()) {
        // No 16-bit copy is kept, and what is heard in 16 bits is the copy of the values held.
        EXPECT_EQ(snd.heard(), nullptr);
        std::vector<uint16_t> heard(values);
        // listening_copy takes the form and an untyped pointer, so the pointer must match the
        // form's precision. The casts give both branches of the conditional one type.
        const void *held = c.form.prec == precision::int32 ? static_cast<const void *>(v.held_ints.data())
                                                            : static_cast<const void *>(v.held_floats.data());
        listening_copy(c.form, held, {0, static_cast<uint32_t>(c.frames)}, heard.data());
        EXPECT_EQ(heard_values(snd), heard) << "what is heard is not the 16-bit copy of the values";
    }
}

// TEST_P binds a test to the suite it names, and a derived fixture does not inherit its base's
// tests. These two empty classes therefore let the save tests run on one table each, while the
// load test on Formats runs on both.
class LosslessFormats : public Formats {};
class LossyFormats : public Formats {};

TEST_P(LosslessFormats, SavedOntoItselfIsTheSameFileBitForBit)
{
    const format_case &c = GetParam();
    const case_values v = values_for(c);
    const wav_load got = write_and_load(c, v);
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why;

    // The last argument is true here, where the sound goes back onto the file it came from, and
    // false in the lossy test, where it goes to a new name.
    const save_plan plan = plan_save(path, snd.form(), snd.frames(), snd.rate_hz(), got.kind, true);
    EXPECT_EQ(plan.format(), c.format);
    EXPECT_FALSE(plan.dithered);
    // The mono rows are 24-bit or float, so these two notes suffice. A 16-bit mono row would
    // wrongly be expected to say "float" and would need a branch of its own.
    EXPECT_EQ(plan.note, c.channels == 2 ? "" : c.form == form_int24 ? "24-bit" : "float")
        << "as it came, but for the mono file, now stereo";
    const void *values = snd.values();
    // Starts at 1 so that the check for 0 shows save_sound really set it.
    uint64_t clamped = 1;
    // An empty string means success; otherwise the reason for the failure appears in the
    // assertion's message.
    ASSERT_EQ(save_sound(snd.form(), values, snd.frames(), snd.rate_hz(), path.c_str(), plan, got.tags, got.meta,
                         &clamped),
              "");
    EXPECT_EQ(clamped, 0u);

    const read_back back = read_sound(path);
    EXPECT_EQ(back.info.format, c.format);
    EXPECT_EQ(back.info.channels, 2);
    EXPECT_EQ(back.info.samplerate, c.rate);
    ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(c.frames));
    const int subformat = c.format & SF_FORMAT_SUBMASK;
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 2 * c.frames && wrong < 5; ++k) {
        // A mono file comes back as stereo, so values 6 and 7 are both held against written value
        // 3.
        const std::size_t file_k = c.channels == 2 ? k : k / 2;
        bool same = false;
        // A double file is written from floats, so the expected value is rounded to float and
        // widened again. Integers are read back left-justified in 32 bits: a 24-bit 1 returns as
        // 256 and a 16-bit 1 as 65536. The shift goes through uint32_t because shifting a negative
        // signed value left is undefined before C++20.
        if (subformat == SF_FORMAT_DOUBLE)
            same = back.doubles[k] == static_cast<double>(static_cast<float>(v.written.doubles[file_k]));
        else if (subformat == SF_FORMAT_FLOAT)
            same = same_float(back.floats[k], v.written.floats[file_k]);
        else
            same = back.ints[k] == static_cast<int>(static_cast<uint32_t>(v.written.ints[file_k])
                                                     << (32 - bits_of(subformat)));
        if (!same && ++wrong)
            ADD_FAILURE() << "value " << k << " differs";
    }
}

// The sound is held as float with no integer width of its own to return to, so the plan must
// choose 24 bits and add dither. The comparison is with the loaded floats, not the generated tone,
// which the lossy encoder has already altered.
TEST_P(LossyFormats, AreSavedAsFlacIn24BitsWithDither)
{
    const format_case &c = GetParam();
    const case_values v = values_for(c);
    const wav_load got = write_and_load(c, v);
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why;
    EXPECT_TRUE(lossy_source(got.kind));

    const std::string proposed = with_extension(path, ".flac");
    EXPECT_EQ(proposed, folder.file("a.flac"));
    const save_plan plan = plan_save(proposed, snd.form(), snd.frames(), snd.rate_hz(), got.kind, false);
    EXPECT_EQ(plan.format(), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(plan.note, "24-bit, dithered from float");
    ASSERT_EQ(save_sound(snd.form(), snd.values(), snd.frames(), snd.rate_hz(), proposed.c_str(), plan), "");

    // Each value within the dither's reach of the float it came from: under 1.5 LSB of 24 bits.
    const read_back back = read_sound(proposed);
    ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(c.frames));
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 2 * c.frames && wrong < 5; ++k) {
        // 8388608 is 2 to the 23rd, the 24-bit step count for a float of 1.0; 0.25 gives 2097152.
        const double exact = static_cast<double>(snd.floats()[k]) * 8388608.0;
        // Drops the eight empty low bits of the left-justified value, which puts it on the same
        // scale as exact.
        const double written = static_cast<double>(back.ints[k] >> 8);
        if (std::fabs(written - exact) >= 1.5 && ++wrong)
            ADD_FAILURE() << "value " << k << ": " << written << " for " << exact;
    }
}

// Generic, because it names both format_case and silence_case parameters; it needs only a name
// member.
const auto case_name = [](const auto &named) { return std::string(named.param.name); };
// Formats is instantiated twice, so the two prefixes must differ.
INSTANTIATE_TEST_SUITE_P(Lossless, Formats, ::testing::ValuesIn(format_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Lossy, Formats, ::testing::ValuesIn(lossy_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Files, LosslessFormats, ::testing::ValuesIn(format_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Files, LossyFormats, ::testing::ValuesIn(lossy_cases), case_name);

// ---------------------------------------------------------------------------------------------
// A compressed file that holds far more frames than its bytes suggest: long silence, which FLAC
// and Vorbis keep in a few bytes a block. Its header's count is believed only as frames come.

struct silence_case {
    const char *name;
    const char *file;
    int format;
    value_form form;
};

const silence_case silence_cases[] = {
    {"flac_16", "quiet.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, form_int16},
    {"flac_24", "quiet.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, form_int24},
    {"ogg_vorbis", "quiet.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, form_float},
};

void PrintTo(const silence_case &c, std::ostream *os) { *os << c.name; }

// Separate from Formats, whose parameter type and value generator do not fit these cases.
class MostlySilent : public ::testing::TestWithParam<silence_case> {
protected:
    scratch_folder folder;
};

TEST_P(MostlySilent, LoadsEveryFrameOfAFileFarShorterThanItsSound)
{
    const silence_case &c = GetParam();
    constexpr std::size_t frames = 2000000;  // 45 s at 44100 Hz
    const std::string path = folder.file(c.file);
    written_values w;
    // Chooses which vector of w is filled, here and in the loop below; the other stays empty.
    const bool is_float = c.form == form_float;
    if (is_float)
        w.floats.assign(2 * frames, 0.0f);
    else
        w.ints.assign(2 * frames, 0);
    // A few values at the very end, past any room made at first.
    for (std::size_t k = 2 * frames - 8; k < 2 * frames; ++k) {
        // The last eight values are the last four stereo frames. For integers k % 100 runs from 92
        // to 99, giving 42 to 49: nonzero and all different, so a tail that is lost, zeroed or
        // shifted shows up.
        if (is_float)
            w.floats[k] = 0.25f;
        else
            w.ints[k] = static_cast<int32_t>(k % 100) - 50;
    }
    const int bits = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 16;
    write_sound(path, c.format, 2, 44100, frames, bits, w);
    // Requires a file under 31250 bytes for 2000000 frames, which as plain 16-bit stereo would
    // take 8000000. Without this check the case could pass without the loader's room ever having
    // to grow.
    ASSERT_LT(read_file(path).size() * 64, frames) << "not compressed enough to need more room";

    const wav_load got = read_wav(path.c_str());
    const sound_data &snd = got.sound;
    ASSERT_TRUE(snd) << got.why;
    ASSERT_EQ(snd.frames(), frames);
    EXPECT_EQ(got.header_frames, frames);
    // Vorbis does not return the written values exactly, so its floats are held against
    // libsndfile's own decoding. The integer cases are held against w.
    const read_back decoded = read_sound(path);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < 2 * frames && wrong < 5; ++k) {
        bool same = false;
        switch (c.form.prec) {
        case precision::int16:
            // The mask keeps the low 16 bits of the 32-bit value before the sign bit is flipped: 0
            // gives 0x8000 and 42 gives 0x802A.
            same = snd.heard()[k] == static_cast<uint16_t>((w.ints[k] & 0xFFFF) ^ 0x8000);
            break;
        case precision::int32: same = snd.ints()[k] == w.ints[k]; break;
        case precision::float32: same = same_float(snd.floats()[k], decoded.floats[k]); break;
        }
        if (!same && ++wrong)
            ADD_FAILURE() << "value " << k << " differs";
    }
    if (c.form.wide()) {
        EXPECT_EQ(snd.heard(), nullptr);
        std::vector<uint16_t> heard(2 * frames);
        // For 24-bit FLAC the written integers serve as the held values, as the loop above has
        // just compared the two.
        const void *held = c.form.prec == precision::int32 ? static_cast<const void *>(w.ints.data())
                                                            : static_cast<const void *>(decoded.floats.data());
        listening_copy(c.form, held, {0, static_cast<uint32_t>(frames)}, heard.data());
        EXPECT_EQ(heard_values(snd), heard);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MostlySilent, ::testing::ValuesIn(silence_cases), case_name);

} // namespace
