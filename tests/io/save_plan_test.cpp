// SPDX-License-Identifier: GPL-3.0-or-later
// What a save writes: the plan's table of names, precisions and sources, and a save that drops
// bits, dithered and reported.
#include "save_plan.h"
#include "wavfile.h"

#include "sound_fixtures.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;
using namespace soundfix;

namespace {

// One row of the plan table: path, form, source, same_file and frames go into plan_save, and
// major, subformat, dithered and note are what must come out. A row can leave out frames, since it
// stands last and has a default.
struct plan_case {
    const char *name;
    const char *path;
    value_form form;
    wav_kind source;  // subformat, channels, rate, conversion, major
    bool same_file;
    // The container and the encoding are kept as separate halves; a file's whole libsndfile format
    // is the two combined with a bitwise or.
    int major;  // what the plan writes
    int subformat;
    bool dithered;
    const char *note;
    // At two channels of 24 bits this makes 288000 bytes, far below the size at which a WAV turns
    // into RF64. Rows about long sounds give their own count.
    uint64_t frames = 48000;
};

using wc = wav_conversion;
constexpr wc none = wc::none, exact = wc::exact;
constexpr int wav = SF_FORMAT_WAV, wavex = SF_FORMAT_WAVEX, rf64 = SF_FORMAT_RF64, w64 = SF_FORMAT_W64,
              aiff = SF_FORMAT_AIFF, caf = SF_FORMAT_CAF, flac = SF_FORMAT_FLAC, ogg = SF_FORMAT_OGG,
              mpeg = SF_FORMAT_MPEG;
constexpr int pcm16 = SF_FORMAT_PCM_16, pcm24 = SF_FORMAT_PCM_24, pcm32 = SF_FORMAT_PCM_32, flt = SF_FORMAT_FLOAT,
              dbl = SF_FORMAT_DOUBLE, mp3 = SF_FORMAT_MPEG_LAYER_III, vorbis = SF_FORMAT_VORBIS, opus = SF_FORMAT_OPUS;

// The note is empty where the plan keeps both the container and the encoding of the source, even
// under a new name, and otherwise tells what changed. Sizes follow what is written: 800000000
// frames of 2 channels and 3 bytes are 4.8e9 bytes, past the 4294967296 of 4 GiB. The 600000000
// frames from FLAC would be 3.6e9 bytes at the source's 24 bits, but they are held as float, so 4
// bytes a value give 4.8e9 and RF64. FLAC stays FLAC at that length.
const plan_case plan_cases[] = {
    // Onto the file it came from: as it came where the encoding holds the values.
    {"same_wav_24", "a.wav", form_int24, {pcm24, 2, 48000, none, wav}, true, wav, pcm24, false, ""},
    {"same_wav_float", "a.wav", form_float, {flt, 2, 48000, none, wav}, true, wav, flt, false, ""},
    {"same_wav_double", "a.wav", form_float, {dbl, 2, 48000, none, wav}, true, wav, dbl, false, ""},
    {"same_wavex_24", "a.wav", form_int24, {pcm24, 2, 48000, none, wavex}, true, wavex, pcm24, false, ""},
    {"same_rf64_32", "a.wav", form_int32, {pcm32, 2, 48000, none, rf64}, true, rf64, pcm32, false, ""},
    {"same_flac_16", "a.flac", form_int16, {pcm16, 2, 44100, none, flac}, true, flac, pcm16, false, ""},
    {"same_flac_24", "a.flac", form_int24, {pcm24, 2, 96000, none, flac}, true, flac, pcm24, false, ""},
    {"same_aiff_24", "a.aiff", form_int24, {pcm24, 2, 48000, none, aiff}, true, aiff, pcm24, false, ""},
    {"same_aiff_named_wav", "a.wav", form_int16, {pcm16, 2, 44100, none, aiff}, true, aiff, pcm16, false, ""},
    {"same_mp3_encoded_again", "a.mp3", form_float, {mp3, 2, 44100, none, mpeg}, true, mpeg, mp3, false, ""},
    {"same_opus_encoded_again", "a.opus", form_float, {opus, 2, 48000, none, ogg}, true, ogg, opus, false, ""},
    // Held in 16 bits from a narrower or compressed encoding: 16-bit PCM in the same container.
    {"same_flac_8bit", "a.flac", form_int16, {SF_FORMAT_PCM_S8, 2, 44100, exact, flac}, true, flac, pcm16, false,
     "16-bit"},
    {"same_wav_ulaw", "a.wav", form_int16, {SF_FORMAT_ULAW, 2, 8000, exact, wav}, true, wav, pcm16, false, "16-bit"},
    {"same_wav_ima_adpcm", "a.wav", form_int16, {SF_FORMAT_IMA_ADPCM, 1, 22050, exact, wav}, true, wav, pcm16, false,
     "16-bit"},
    {"same_aiff_u8", "a.aiff", form_int16, {SF_FORMAT_PCM_U8, 2, 22050, exact, aiff}, true, aiff, pcm16, false,
     "16-bit"},
    // Mono, now stereo: not as it came.
    {"same_wav_mono_24", "a.wav", form_int24, {pcm24, 1, 48000, exact, wav}, true, wav, pcm24, false, "24-bit"},
    {"same_wav_mono_16", "a.wav", form_int16, {pcm16, 1, 48000, exact, wav}, true, wav, pcm16, false, "16-bit"},
    // 20-bit ALAC is held as 24 bits, which ALAC of 20 cannot hold: 24-bit PCM in its CAF.
    {"same_caf_alac_20", "a.caf", form_int24, {SF_FORMAT_ALAC_20, 2, 48000, none, caf}, true, caf, pcm24, false,
     "24-bit"},
    // A container the program cannot write: a WAV.
    {"same_psion_alaw", "a.wve", form_int16, {SF_FORMAT_ALAW, 1, 8000, exact, SF_FORMAT_WVE}, true, wav, pcm16,
     false, "16-bit"},
    // A new name: its extension chooses the container, the held precision the encoding.
    {"new_flac_from_float", "b.flac", form_float, {flt, 2, 48000, none, wav}, false, flac, pcm24, true,
     "24-bit, dithered from float"},
    {"new_flac_from_32bit", "b.flac", form_int32, {pcm32, 2, 48000, none, wav}, false, flac, pcm24, true,
     "24-bit, dithered from 32-bit"},
    {"new_flac_from_mp3", "b.flac", form_float, {mp3, 2, 44100, none, mpeg}, false, flac, pcm24, true,
     "24-bit, dithered from float"},
    {"new_flac_from_16bit_wav", "b.FLAC", form_int16, {pcm16, 2, 44100, none, wav}, false, flac, pcm16, false,
     "16-bit"},
    {"new_aiff_from_float", "b.aiff", form_float, {flt, 2, 48000, none, wav}, false, aiff, flt, false, "float"},
    {"new_aif_upper_case", "B.AIF", form_int24, {pcm24, 2, 48000, none, wav}, false, aiff, pcm24, false, "24-bit"},
    {"new_caf_32bit", "b.caf", form_int32, {pcm32, 2, 48000, none, wav}, false, caf, pcm32, false, "32-bit"},
    {"new_w64_16bit", "b.w64", form_int16, {pcm16, 2, 44100, none, wav}, false, w64, pcm16, false, "16-bit"},
    {"new_wav_keeps_wavex", "b.wav", form_int24, {pcm24, 2, 48000, none, wavex}, false, wavex, pcm24, false, ""},
    {"new_wav_from_double", "b.wav", form_float, {dbl, 2, 48000, none, wav}, false, wav, flt, false, "float"},
    {"new_wav_from_flac_24", "b.wav", form_int24, {pcm24, 2, 48000, none, flac}, false, wav, pcm24, false, "24-bit"},
    {"new_mp3", "b.mp3", form_int24, {pcm24, 2, 44100, none, wav}, false, mpeg, mp3, false, "MP3"},
    {"new_ogg", "b.ogg", form_float, {flt, 2, 44100, none, flac}, false, ogg, vorbis, false, "Ogg Vorbis"},
    {"new_opus", "b.opus", form_float, {flt, 2, 48000, none, wav}, false, ogg, opus, false, "Opus"},
    {"new_ogg_from_opus", "b.ogg", form_float, {opus, 2, 48000, none, ogg}, false, ogg, vorbis, false, "Ogg Vorbis"},
    // No extension, or one that names no container: the container the sound came in.
    {"no_extension", "dir.v2/b", form_int24, {pcm24, 2, 48000, none, flac}, false, flac, pcm24, false, ""},
    {"unknown_extension", "b.xyz", form_float, {flt, 2, 48000, none, aiff}, false, aiff, flt, false, ""},
    {"no_extension_opus", "b", form_float, {opus, 2, 48000, none, ogg}, false, ogg, opus, false, ""},
    // A WAV whose data pass 4 GiB: RF64.
    {"long_wav_24", "a.wav", form_int24, {pcm24, 2, 48000, none, wav}, true, rf64, pcm24, false, "RF64",
     800000000},
    {"long_wav_from_flac", "b.wav", form_float, {pcm24, 2, 48000, none, flac}, false, rf64, flt, false,
     "float, RF64", 600000000},
    {"long_flac_stays_flac", "b.flac", form_int24, {pcm24, 2, 48000, none, wav}, false, flac, pcm24, false,
     "24-bit", 800000000},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// plan_case. Without it a failure would show the row as raw bytes.
void PrintTo(const plan_case &c, std::ostream *os) { *os << c.name; }

// Holds no state: a row brings all that its test needs, so rows can be added or run in any order.
class SavePlans : public ::testing::TestWithParam<plan_case> {};

TEST_P(SavePlans, ChooseTheContainerEncodingAndNote)
{
    const plan_case &c = GetParam();
    // The rate is taken from the source, so no row asks for a change of rate. Nothing is saved
    // here; the test looks at the returned plan alone.
    const save_plan plan = plan_save(c.path, c.form, c.frames, c.source.rate, c.source, c.same_file);
    EXPECT_EQ(plan.major, c.major);
    EXPECT_EQ(plan.subformat, c.subformat);
    EXPECT_EQ(plan.dithered, c.dithered);
    // The plan gives a bit depth only when it dithers: 24 for float into FLAC, but 0 for 16-bit
    // values into FLAC, which lose nothing.
    EXPECT_EQ(plan.bits, c.dithered ? (c.subformat == pcm24 ? 24 : 16) : 0);
    EXPECT_EQ(plan.note, c.note);
}

// Each row's name becomes the end of its test's name, as in
// Saves/SavePlans.ChooseTheContainerEncodingAndNote/same_wav_24. Names must therefore be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Saves, SavePlans, ::testing::ValuesIn(plan_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(SaveNames, ExtensionsNameContainersAndAreReplaced)
{
    // The rows fix where an extension begins. The dot in "dir.v2/take" belongs to the folder and
    // the one in ".hidden" starts the name, so both names gain ".flac" whole, while "trailing."
    // has an empty extension that is replaced. Case does not matter: ".OGG" names the same
    // container as ".ogg".
    const struct {
        const char *path;
        // 0 stands for no container, which covers both a missing extension and one that is not
        // known, such as ".txt".
        int container;
        const char *as_flac;
    } cases[] = {
        {"song.mp3", mpeg, "song.flac"},
        {"/music/Song.OGG", ogg, "/music/Song.flac"},
        {"take.opus", ogg, "take.flac"},
        {"take.aifc", aiff, "take.flac"},
        {"take.rf64", rf64, "take.flac"},
        {"dir.v2/take", 0, "dir.v2/take.flac"},
        {".hidden", 0, ".hidden.flac"},
        {"notes.txt", 0, "notes.flac"},
        {"trailing.", 0, "trailing.flac"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(container_of_extension(c.path), c.container) << c.path;
        // An extension is replaced whether or not it names a container: "notes.txt" becomes
        // "notes.flac".
        EXPECT_EQ(with_extension(c.path, ".flac"), c.as_flac) << c.path;
    }
}

TEST(SaveNames, OnlyDecodedLossyEncodingsAreLossySources)
{
    // The casts give the braced list a single element type, int, which the range-for needs to
    // deduce it. Every encoding here is paired with the Ogg container, MP3 too, so the answer has
    // to come from the encoding.
    for (int subformat : {mp3, vorbis, opus, static_cast<int>(SF_FORMAT_MPEG_LAYER_II)})
        EXPECT_TRUE(lossy_source({subformat, 2, 44100, none, ogg})) << subformat;
    // GSM 6.10 and u-law also lose detail, yet they count with PCM and float here: a new encoding
    // has to be placed on one side on purpose.
    for (int subformat : {pcm16, pcm24, flt, dbl, static_cast<int>(SF_FORMAT_GSM610), static_cast<int>(SF_FORMAT_ULAW)})
        EXPECT_FALSE(lossy_source({subformat, 2, 44100, none, wav})) << subformat;
}

// ---------------------------------------------------------------------------------------------
// A save that drops bits: float into FLAC.

class NarrowingSave : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the folder holds only what that test
    // saved, which the tests that list it depend on.
    scratch_folder folder;
};

// Saves one float signal as FLAC and reads it back three ways: the planted extremes one by one,
// the other values against the error that the dither allows, and a second save against the first.
TEST_F(NarrowingSave, FloatIntoFlacIsDitheredTo24BitsAndClampsWhatPassesFullScale)
{
    constexpr uint32_t frames = 30001;
    // float_signal: 2 and -3.5 and a hair past full scale on each side, then values within it.
    std::vector<float> v = float_signal(2 * frames);
    // Planted behind the out-of-range values, at an index the checks below use again; the
    // statistics start right after it.
    v[20] = NAN;
    const wav_kind source{flt, 2, 48000, none, wav};
    const std::string out = folder.file("out.flac");
    const save_plan plan = plan_save(out, form_float, frames, 48000, source, false);
    ASSERT_TRUE(plan.dithered);
    EXPECT_EQ(plan.note, "24-bit, dithered from float");
    // Filled by save_sound through its last argument. The not-a-number counts as clamped too,
    // hence 5 and not 4.
    uint64_t clamped = 0;
    ASSERT_EQ(save_sound(form_float, v.data(), frames, 48000, out.c_str(), plan, {}, {}, &clamped), "");
    EXPECT_EQ(clamped, 5u) << "2, -3.5, 1.0000001, -1.0000001 and the NaN";

    const read_back back = read_sound(out);
    EXPECT_EQ(back.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_EQ(back.ints.size(), v.size());
    // The largest 24-bit value, 8388607. The lowest is one further from zero, -8388608, which is
    // why the negative extremes are written -top - 1.
    const int32_t top = (1 << 23) - 1;
    const std::vector<int32_t> extremes = {top, -top - 1, top, -top - 1};  // values 3 to 6
    // The 24 bits come back in the upper part of a 32-bit int, so 8388607 is read as 2147483392
    // and the shift by 8 restores it.
    for (std::size_t k = 0; k < extremes.size(); ++k)
        EXPECT_EQ(back.ints[3 + k] >> 8, extremes[k]) << "value " << 3 + k;
    // The whole int is compared, without the shift: silence has to be an exact zero, with no
    // dither on it.
    EXPECT_EQ(back.ints[20], 0) << "not a number: silence";

    // TPDF dither of +-1 LSB: within 1.5 LSB of the exact value, no bias, and an error of
    // variance 1/4 LSB^2 (1/12 from the rounding, 1/6 from the dither) where the values'
    // fractions spread evenly.
    double error_sum = 0, error_squares = 0;
    std::size_t n = 0, wrong = 0;
    // Starts past the planted values, whose errors would swamp the statistics: 2.0 clamped to full
    // scale is off by about 8388609 steps.
    for (std::size_t k = 21; k < v.size(); ++k) {
        // Scales to 24-bit steps, 2 to the power 23 for full scale: 0.5 becomes 4194304. The
        // product is exact in a double, so the error measured is the save's own.
        const double ideal = static_cast<double>(v[k]) * 8388608.0;
        const double error = (back.ints[k] >> 8) - ideal;
        // The bound is half a step of rounding plus one of dither. The counter moves only on a
        // value that breaks it, and stops the messages after five so that a broken dither does not
        // flood the log.
        if (std::fabs(error) >= 1.5 && wrong++ < 5)
            ADD_FAILURE() << "value " << k << ": " << (back.ints[k] >> 8) << " for " << ideal;
        // Close to full scale, clamping cuts the dither off on one side, which would shift the
        // mean. Such values still have to meet the bound above, but stay out of the sums.
        if (std::fabs(ideal) < top - 1) {
            error_sum += error;
            error_squares += error * error;
            ++n;
        }
    }
    const double mean = error_sum / static_cast<double>(n);
    const double variance = error_squares / static_cast<double>(n) - mean * mean;
    // A variance of 1/4 is a deviation of 0.5 step, so the mean of n values strays by about 0.5 /
    // sqrt(n). Eight times that is allowed: about 0.016 step for 60000 values.
    EXPECT_NEAR(mean, 0.0, 8 * 0.5 / std::sqrt(static_cast<double>(n))) << n << " values";
    // Tells the dithers apart: rounding alone would give 1/12, about 0.083, and a flat dither one
    // step wide 1/6, about 0.167. Both fall below 0.2.
    EXPECT_GT(variance, 0.2);
    EXPECT_LT(variance, 0.3);

    // The same values always narrow the same way.
    const std::string again = folder.file("again.flac");
    // Goes to another name and leaves out tags, information and the clamp count, so the equal
    // values show that the dither depends on none of these.
    ASSERT_EQ(save_sound(form_float, v.data(), frames, 48000, again.c_str(), plan), "");
    EXPECT_EQ(read_sound(again).ints, back.ints);
}

TEST_F(NarrowingSave, FailuresGiveTheReasonAndLeaveNoFile)
{
    const std::vector<int32_t> v(2 * 100, 1000);
    const wav_kind source{pcm24, 2, 44100, none, wav};
    // Opus takes five rates only; libsndfile's reason says which.
    const std::string opus_out = folder.file("out.opus");
    const std::string reason = save_sound(form_int24, v.data(), 100, 44100, opus_out.c_str(),
                                          plan_save(opus_out, form_int24, 100, 44100, source, false));
    // A search from the end limited to position 0 finds only a match at the start, so the rest of
    // the message is left open here.
    EXPECT_EQ(reason.rfind("Opus only supports sample rates of 8000", 0), 0u) << reason;
    // An AIFF counts its data in 32 bits.
    const std::string aiff_out = folder.file("out.aiff");
    // Claims 800000000 frames while v holds 100, so the refusal has to come from the count, before
    // a value is read; otherwise the save would run past the end of v. The data would take 4.8e9
    // bytes, more than 32 bits can count.
    EXPECT_EQ(save_sound(form_int24, v.data(), 800000000, 44100, aiff_out.c_str(),
                         plan_save(aiff_out, form_int24, 800000000, 44100, source, false)),
              "too long for an AIFF file");
    // Looks at the folder after both refusals, so a leftover under another name, such as a
    // temporary file, would show as well.
    EXPECT_TRUE(list_folder(folder.path()).empty());
}

// Opus takes five rates: a save at any of them is written, at any other refused before a file
// is made, with a reason that names all five whole.
TEST_F(NarrowingSave, OpusTakesItsFiveRatesAndARefusalNamesThem)
{
    const std::vector<float> v(2 * 960, 0.25f);
    // The source stays at 48000 while the rate of the save changes, so a refusal at 44100 shows
    // that the rate asked for decides.
    const wav_kind source{flt, 2, 48000, none, wav};
    struct rate_case {
        int rate_hz;
        bool taken;
    };
    // 7999 is a single step below a rate that is taken: a near miss is refused and not rounded to
    // its neighbour.
    const rate_case cases[] = {{8000, true},   {12000, true},  {16000, true}, {24000, true}, {48000, true},
                               {44100, false}, {22050, false}, {96000, false}, {11025, false}, {7999, false}};
    for (const rate_case &c : cases) {
        const std::string out = folder.file("at_" + std::to_string(c.rate_hz) + ".opus");
        const std::string reason =
            save_sound(form_float, v.data(), 960, c.rate_hz, out.c_str(), plan_save(out, form_float, 960, c.rate_hz, source, false));
        if (c.taken) {
            EXPECT_EQ(reason, "") << c.rate_hz;
            // A save that succeeded but wrote another rate, such as 48000 for 8000, would be
            // caught here.
            EXPECT_EQ(read_sound(out).info.samplerate, c.rate_hz);
            continue;
        }
        EXPECT_EQ(reason, "Opus only supports sample rates of 8000, 12000, 16000, 24000 or 48000 Hz") << c.rate_hz;
        struct stat st {};
        // stat has to fail, as it does for a name that does not exist.
        EXPECT_NE(::stat(out.c_str(), &st), 0) << c.rate_hz << ": a refused save left a file";
    }
    // One file for each of the five rates taken and nothing else, which also rules out leftovers
    // under names the loop did not ask about.
    EXPECT_EQ(list_folder(folder.path()).size(), 5u);
}

} // namespace
