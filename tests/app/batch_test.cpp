// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode: each set of options twists the same frames as the effect's straightforward
// code does, at the file's own precision in any container, keeps the input's tags, and every bad
// input gives its message and leaves no output.
#include "batch.h"

#include "document.h"
#include "wav_messages.h"
#include "sound_fixtures.h"
#include "tag_pairs.h"
#include "wav_fixtures.h"
#include "wavfile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace wavfix;

namespace {

// The transitions by name, for the options' initialisers below.
constexpr twist_transition linear = twist_transition::linear;
constexpr twist_transition smooth = twist_transition::smooth;

// At this rate one frame lasts 0.000125 s, so short decimal option values can name single frames:
// "0.000125" is frame 1 and "0.125125" is frame 1001.
constexpr int rate = 8000;
constexpr uint32_t frames = 20001;  // 2.500125 s: an odd count, so the end is made even too

// Loud enough that twisting clips some values.
std::vector<int16_t> loud_signal()
{
    std::vector<int16_t> v = signal(frames);
    // k walks over the left values of interleaved pairs. The right value becomes a copy of the
    // left at every seventh frame (k = 0, 14, 28...) and minus half of it elsewhere: a left of
    // 20000 gets 20000 or -10000. The division is done in int, so even -32768 turns into 16384
    // before the cast and fits.
    for (std::size_t k = 0; k < v.size(); k += 2)
        v[k + 1] = static_cast<int16_t>(k % 7 == 0 ? v[k] : -v[k] / 2);
    return v;
}

const wav_tags input_tags = {
    {SF_STR_TITLE, "Drums"},
    {SF_STR_COPYRIGHT, "(c) nobody"},
    {SF_STR_ARTIST, "Someone"},
    {SF_STR_COMMENT, "for the batch test"},
};

// A 16-bit stereo WAV with tags, written by libsndfile.
void write_input(const std::string &path)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // The strings are set before any audio is written, so that libsndfile can put them ahead of
    // the sound data.
    for (const wav_tag &t : input_tags)
        ASSERT_EQ(sf_set_string(sf, t.type, t.text.c_str()), 0);
    const std::vector<int16_t> v = loud_signal();
    // sf_writef_short counts frames, not values: 20001 frames take 40002 values out of v, so
    // loud_signal has to give two for each frame.
    ASSERT_EQ(sf_writef_short(sf, v.data(), frames), static_cast<sf_count_t>(frames));
    sf_close(sf);
}

// The caller passes everything after the program's name, "--twist" included. argv only borrows the
// characters of args, so args must stay unchanged from the loop until the parser has returned.
command_line parse(std::vector<std::string> args)
{
    std::vector<const char *> argv{"twirlix"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names = list_folder(folder);
    // The order in which a folder lists its entries is not fixed; sorting lets two listings be
    // compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override { write_input(in); }
    // Declared before in and out, because their initialisers call folder.file and members are
    // built in the order of declaration.
    scratch_folder folder;
    const std::string in = folder.file("in.wav");
    const std::string out = folder.file("out.wav");
};

// An option set, with the range's ends as fractions of a second (numerator / denominator), so
// that the expected frames come from integers alone.
struct option_case {
    const char *name;
    std::vector<std::string> options;
    // The same ends as the --from and --to texts in options, kept in step by hand: "0.25" is 1
    // over 4, "2.2" is 22 over 10.
    uint64_t from_num, from_den, to_num, to_den;
    // What the options should be parsed into. The reference twist runs with this and not with the
    // parsed result, so a wrongly read option shows up as wrong values.
    twist_options twist;
};

// Turns a time into the frame the batch should use: rounded down, held to the end of the sound,
// then made even. 1001/8000 s gives 1001 and then 1000; 99 s gives 792000, which is held to 20001
// and becomes 20000.
uint32_t expected_frame(uint64_t num, uint64_t den)
{
    // Multiplying comes before dividing, since 1/10 alone would be 0 in integers; this way 1 *
    // 8000 / 10 gives 800.
    uint64_t f = num * rate / den;
    if (f > frames)
        f = frames;
    return static_cast<uint32_t>(f - f % 2);
}

// Gives a copy of opt with its transition replaced by the drawn one and the points added after
// those its course already counts. The caller's list has to fit in course.points.
twist_options course_of(twist_options opt, std::initializer_list<course_point> points)
{
    opt.transition = twist_transition::drawn;
    for (const course_point &p : points)
        opt.course.points[opt.course.count++] = p;
    return opt;
}

// The four numbers after the options are the range's ends as fractions. In the twist that follows,
// the first flag is false for --there-and-back, the second is false for --left, and the last
// number is the rotations. The names become parts of test names, so they must be unique and hold
// only letters, digits and underscores.
const option_case option_cases[] = {
    {"defaults", {"--from", "0.25", "--to", "2"}, 1, 4, 2, 1, {true, true, linear, 1}},
    {"there_and_back", {"--from", "0", "--to", "1.5", "--there-and-back"}, 0, 1, 3, 2, {false, true, linear, 1}},
    {"left", {"--from", "0.5", "--to", "1", "--left"}, 1, 2, 1, 1, {true, false, linear, 1}},
    {"smooth", {"--from", "0.1", "--to", "2.2", "--smooth"}, 1, 10, 22, 10, {true, true, smooth, 1}},
    {"all_of_them_with_8_rotations",
     {"--rotations", "8", "--smooth", "--left", "--there-and-back", "--from", "0.3", "--to", "2.4"},
     3, 10, 24, 10, {false, false, smooth, 8}},
    {"odd_frames_made_even", {"--from", "0.000125", "--to", "0.125125", "--rotations", "3"}, 1, 8000, 1001, 8000,
     {true, true, linear, 3}},
    {"to_past_the_end_stops_at_the_last_even_frame", {"--from", "2", "--to", "99"}, 2, 1, 99, 1,
     {true, true, linear, 1}},
    {"drawn_course", {"--from", "0.5", "--to", "2", "--course", "0:0,0.25:90,0.5:-45,1:360", "--left"}, 1, 2, 2, 1,
     course_of({true, false, linear, 1}, {{0, 0}, {0.25, 90}, {0.5, -45}, {1, 360}})},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, where
// it would otherwise dump the struct's bytes.
void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

// BatchTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BatchOptions : public BatchTest, public ::testing::WithParamInterface<option_case> {};

TEST_P(BatchOptions, WritesWhatTheStraightforwardTwistGivesWithTheTags)
{
    const option_case &c = GetParam();
    std::vector<std::string> args{"--twist", in, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const command_line cl = parse(args);
    ASSERT_EQ(cl.mode, command_line::twist) << cl.error;

    const batch_outcome done = run_batch(cl.batch);
    ASSERT_EQ(done.status, 0) << done.line;

    // For the "defaults" case this is frames 2000 to 16000, worked out without the floating-point
    // seconds of the command line.
    const frame_range range{expected_frame(c.from_num, c.from_den), expected_frame(c.to_num, c.to_den)};
    std::vector<uint16_t> expected = unsigned_form(loud_signal());
    // Twists expected in place and returns how many values were clipped. Frames outside the range
    // keep the input's values, so the comparison below also shows that the batch left them alone.
    const uint64_t clipped = twist_frames_reference(expected.data(), range, c.twist);
    // The leading ": " pins the start of the number; without it an expected 12 would also match a
    // line that ends in "112 values clipped".
    const std::string clipped_text =
        ": " + std::to_string(clipped) + (clipped == 1 ? " value clipped" : " values clipped");
    const std::string frames_text =
        "(frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ")";
    EXPECT_NE(done.line.find(frames_text), std::string::npos) << done.line;
    // The clip count must be the very end of the line: a 16-bit file saved as 16-bit has nothing
    // further to report.
    EXPECT_EQ(done.line.substr(done.line.size() - clipped_text.size()), clipped_text) << done.line;
    EXPECT_EQ(done.line.find('\n'), std::string::npos);

    const wav_load back = read_wav(out.c_str());
    const sound_data &snd = back.sound;
    ASSERT_TRUE(snd) << back.why << " " << back.detail;
    EXPECT_EQ(snd.rate_hz(), rate);
    // Fatal on a mismatch, because the comparison below reads 2 * frames values through a bare
    // pointer.
    ASSERT_EQ(snd.frames(), frames);
    const auto *values = snd.heard();
    EXPECT_EQ(std::vector<uint16_t>(values, values + 2 * frames), expected);
    EXPECT_EQ(pairs(back.tags), pairs(input_tags));
}

INSTANTIATE_TEST_SUITE_P(Sets, BatchOptions, ::testing::ValuesIn(option_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// Bad inputs: each is refused with a line that holds `says`, a status that is not 0, and no
// output file at all, nor any other file left in the folder.
struct bad_case {
    const char *name;
    const char *input;   // a file name in the folder; "in.wav" is the good input
    const char *output;  // likewise for the output
    // Puts what the case needs into the folder; it runs before the folder is first listed, so its
    // files do not count as left behind.
    void (*prepare)(const std::string &folder);
    const char *from;
    const char *to;
    // A part of the expected line, not the whole: the line also holds the scratch folder's path,
    // which the table cannot know.
    const char *says;
};

// For cases that need no preparation, so that the test can call prepare without testing for null.
void nothing(const std::string &) {}

// FLAC itself allows up to eight channels, so this is a valid sound file, and the channel count
// alone is what gets it refused.
void write_six_channels(const std::string &folder)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 6;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open((folder + "/surround.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // 100 frames of 6 channels, that is 600 interleaved values.
    const std::vector<int16_t> v = signal(100, 6);
    sf_writef_short(sf, v.data(), 100);
    sf_close(sf);
}

void write_text(const std::string &folder)
{
    // The name promises a WAV but the content has no header, so the refusal has to come from
    // reading it. The parentheses matter: they make 200 copies of 'x', where braces would list two
    // elements.
    write_file(folder + "/notes.wav", bytes(200, 'x'));
}

void make_folder(const std::string &folder)
{
    ::mkdir((folder + "/taken").c_str(), 0755);
}

// Both empty ranges follow from rounding down to even frames. From 2.5 s to 3 s, the start is
// frame 20000 and the end is held to 20001 and made even, 20000 again. From 0.0001 s to 0.0002 s,
// frames 0.8 and 1.6 both come down to 0. In the last two rows the input and output names hold
// real control characters, while the expected texts hold a backslash followed by letters.
const bad_case bad_cases[] = {
    {"missing_input", "gone.wav", "out.wav", nothing, "0", "1", "gone.wav: Cannot open this file: No such file"},
    {"too_many_channels", "surround.flac", "out.wav", write_six_channels, "0", "1",
     "surround.flac: This file is 16-bit with 6 channels."},
    {"not_a_sound", "notes.wav", "out.wav", write_text, "0", "1", "Cannot read this file as sound"},
    {"range_past_the_end", "in.wav", "out.wav", nothing, "2.5", "3", "nothing to twist from 2.5 s to 3 s"},
    {"range_within_one_even_frame", "in.wav", "out.wav", nothing, "0.0001", "0.0002", "nothing to twist"},
    {"output_in_a_missing_folder", "in.wav", "no/such/out.wav", nothing, "0", "1", "cannot write"},
    {"output_over_a_folder", "in.wav", "taken", make_folder, "0", "1", "cannot write"},
    // Names with control characters, escaped so that the line stays one line.
    {"missing_input_named_with_a_newline", "gone\nfor good.wav", "out.wav", nothing, "0", "1",
     "gone\\nfor good.wav: Cannot open this file:"},
    {"output_in_a_missing_folder_named_with_a_tab_and_an_escape", "in.wav", "no\tsuch\x1b[0m/out.wav", nothing, "0",
     "1", "/no\\x09such\\x1b[0m/out.wav: "},
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class BadBatch : public BatchTest, public ::testing::WithParamInterface<bad_case> {};

TEST_P(BadBatch, SaysWhyAndWritesNothing)
{
    const bad_case &c = GetParam();
    c.prepare(folder.path());
    // Taken after prepare and before the batch, so that any difference later is the batch's own
    // doing.
    const std::vector<std::string> before = names_in(folder.path());
    const command_line cl = parse({"--twist", "--from", c.from, "--to", c.to, folder.file(c.input), "-o",
                                   folder.file(c.output)});
    ASSERT_EQ(cl.mode, command_line::twist) << cl.error;

    const batch_outcome done = run_batch(cl.batch);
    EXPECT_NE(done.status, 0);
    EXPECT_NE(done.line.find(c.says), std::string::npos) << done.line;
    // rfind with position 0 can match only at the start of the line, so this tests for the prefix
    // without searching the rest.
    EXPECT_EQ(done.line.rfind("twirlix: ", 0), 0u) << done.line;
    EXPECT_EQ(done.line.find('\n'), std::string::npos) << done.line;
    // Comparing the whole listing catches a leftover temporary file as well as an output. It
    // compares names only; that an existing output keeps its content is checked in the test after
    // this one.
    EXPECT_EQ(names_in(folder.path()), before) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadBatch, ::testing::ValuesIn(bad_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST_F(BatchTest, ABadInputLeavesAnExistingOutputAsItWas)
{
    write_file(out, bytes{'o', 'l', 'd'});
    // The input is good and 2.5 s long, so both ends land on frame 20000 and the range is empty.
    // The refusal therefore depends on the input's length, at a point where an output that was
    // already opened for writing would have lost its content.
    const command_line cl = parse({"--twist", "--from", "3", "--to", "4", in, "-o", out});
    ASSERT_EQ(cl.mode, command_line::twist);
    EXPECT_NE(run_batch(cl.batch).status, 0);
    EXPECT_EQ(read_file(out), (bytes{'o', 'l', 'd'}));
}

// A file named with a newline, twisted into one named with a backslash: the line names both
// escaped, on one line, and the output has the name it was given.
TEST_F(BatchTest, NamesWithControlCharactersAreEscapedOnTheOneLine)
{
    const std::string named_in = folder.file("take\n2.wav");
    // The C++ literal "mix\\1.wav" holds one backslash. The line is expected to show two, which
    // takes four in the literal below.
    const std::string named_out = folder.file("mix\\1.wav");
    write_input(named_in);
    const command_line cl = parse({"--twist", "--from", "0", "--to", "1", named_in, "-o", named_out});
    ASSERT_EQ(cl.mode, command_line::twist) << cl.error;
    const batch_outcome done = run_batch(cl.batch);
    EXPECT_EQ(done.status, 0) << done.line;
    EXPECT_EQ(done.line.find('\n'), std::string::npos) << done.line;
    // folder.path() goes in as it stands, which holds as long as the scratch folder's own path has
    // nothing to escape.
    EXPECT_NE(done.line.find(" of " + folder.path() + "/take\\n2.wav into " + folder.path() + "/mix\\\\1.wav: "),
              std::string::npos)
        << done.line;
    // Opened under the unescaped name: the escaping belongs to the line and must not reach the
    // file system.
    EXPECT_TRUE(read_wav(named_out.c_str()).sound);
}

// ---------------------------------------------------------------------------------------------
// Files of other containers and precisions: twisted at their own precision and written as the
// output's extension says.

struct format_batch_case {
    const char *name;
    const char *in_file;
    int in_format;
    int channels;
    const char *out_file;
    // Container and encoding together, compared with the whole format word that libsndfile reports
    // for the output.
    int out_format;    // what the output is written as
    const char *note;  // the save plan's note after the output's name ("" for none)
    bool dithered;     // the output holds the twisted values to within the dither, else exactly
};

// The encodings differ on purpose between input and output in some rows: a float sound, or an MP3
// decoded to float, has to become 24-bit integers in FLAC, which has no float encoding. Those are
// the rows marked dithered.
const format_batch_case format_batch_cases[] = {
    {"flac_24", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "",
     false},
    {"wav_32", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "", false},
    {"wav_float_beyond_full_scale", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "out.wav",
     SF_FORMAT_WAV | SF_FORMAT_FLOAT, "", false},
    {"aiff_24_mono_into_caf", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, "out.caf",
     SF_FORMAT_CAF | SF_FORMAT_PCM_24, "24-bit", false},
    {"wav_float_into_flac", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "out.flac",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "24-bit, dithered from float", true},
    {"mp3_mono_into_flac", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, "out.flac",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "24-bit, dithered from float", true},
};

void PrintTo(const format_batch_case &c, std::ostream *os) { *os << c.name; }

// Not built on BatchTest, since each case writes an input of its own container and precision.
class FormatBatch : public ::testing::TestWithParam<format_batch_case> {
protected:
    scratch_folder folder;
};

TEST_P(FormatBatch, TwistsAtTheFilesPrecisionAsTheStraightforwardTwistDoes)
{
    using namespace soundfix;
    const format_batch_case &c = GetParam();
    constexpr int in_rate = 16000;
    constexpr std::size_t in_frames = 40001;
    const int subformat = c.in_format & SF_FORMAT_SUBMASK;
    // MP3 counts as float here, because its decoded values are compared and twisted as floats.
    const bool is_float = subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_MPEG_LAYER_III;
    const int bits = subformat == SF_FORMAT_PCM_24 ? 24 : 32;
    const std::string in_path = folder.file(c.in_file), out_path = folder.file(c.out_file);
    // Only one of its two vectors is filled, the one that fits the encoding; the other stays
    // empty.
    written_values w;
    const std::size_t count = in_frames * static_cast<std::size_t>(c.channels);
    if (subformat == SF_FORMAT_MPEG_LAYER_III)
        w.floats = tone_signal(in_frames, c.channels);
    else if (is_float)
        w.floats = float_signal(count);
    else
        w.ints = wide_signal(count, static_cast<unsigned>(bits));
    write_sound(in_path, c.in_format, c.channels, in_rate, in_frames, bits, w);

    // What the file holds, read with libsndfile and made stereo, twisted the straightforward way.
    const read_back in = read_sound(in_path);
    // The count comes from the file and not from in_frames, because an MP3 may decode to a
    // different number of frames than was encoded.
    const auto in_frames_read = static_cast<uint32_t>(in.info.frames);
    std::vector<int32_t> ints;
    std::vector<float> floats;
    for (std::size_t i = 0; i < in_frames_read; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            // A stereo file is copied value by value; for a mono file both channels take value i,
            // so mono frame 5 fills values 10 and 11.
            const std::size_t k = c.channels == 2 ? 2 * i + ch : i;
            // Integers are read in the top bits of 32, while the reference wants them at the
            // file's own size: a 24-bit value is shifted down by 8, a 32-bit one by 0.
            if (is_float)
                floats.push_back(in.floats[k]);
            else
                ints.push_back(in.ints[k] >> (32 - bits));
        }
    const twist_options opt{true, false, smooth, 3};  // 0-360, left, smooth, 3 rotations
    const frame_range range{4000, 32000};             // 0.25 s to 2 s
    // Both references twist in place, so from here on floats or ints holds the expected output.
    const uint64_t clipped = is_float ? twist_frames_float_reference(floats.data(), range, opt)
                                      : twist_frames_int_reference(ints.data(), range, opt, bits);

    const command_line cl = parse({"--twist", "--from", "0.25", "--to", "2", "--left", "--smooth", "--rotations",
                                   "3", in_path, "-o", out_path});
    ASSERT_EQ(cl.mode, command_line::twist) << cl.error;
    const batch_outcome done = run_batch(cl.batch);
    ASSERT_EQ(done.status, 0) << done.line;
    EXPECT_EQ(done.line.find('\n'), std::string::npos);
    // Looked for inside the line and not at its end, since a dithered save can add its own clip
    // count after the twist's.
    const std::string in_text = in_path + (c.channels == 1 ? " (mono, made stereo)" : "") + " into " + out_path +
                                (*c.note ? std::string(" (") + c.note + ")" : "") + ": " +
                                std::to_string(clipped) + (clipped == 1 ? " value clipped" : " values clipped");
    EXPECT_NE(done.line.find(in_text), std::string::npos) << done.line << "\n" << in_text;

    const read_back out = read_sound(out_path);
    EXPECT_EQ(out.info.format, c.out_format);
    EXPECT_EQ(out.info.channels, 2);
    // Fatal on a mismatch, as the loop below indexes the output by the input's frame count.
    ASSERT_EQ(out.info.frames, static_cast<sf_count_t>(in_frames_read));
    std::size_t wrong = 0;
    uint64_t beyond = 0;
    // Stops after five wrong values, so that a wholly wrong output does not flood the log.
    for (std::size_t k = 0; k < 2 * std::size_t{in_frames_read} && wrong < 5; ++k) {
        bool right = false;
        if (c.dithered) {
            // 24 bits within the dither's 1.5 LSB, or at the extreme past full scale.
            const double exact = static_cast<double>(floats[k]) * 8388608.0;
            // The file's 24 bits come in the top of an int, so shifting by 8 puts them on the
            // scale of exact, where 0.5 is 4194304.
            const int32_t got = out.ints[k] >> 8;
            // Values past full scale must sit exactly on the limit and are counted for the line's
            // saving part. A value of exactly 1.0 takes the other branch: exact is 8388608, the
            // largest storable value is 8388607, and the difference of 1 is within 1.5.
            if (std::fabs(floats[k]) > 1.0f) {
                ++beyond;
                right = got == (floats[k] > 0 ? 8388607 : -8388608);
            } else {
                right = std::fabs(got - exact) < 1.5;
            }
        } else if (is_float) {
            // Float written as float is neither dithered nor limited, so values beyond full scale
            // must come back too.
            right = same_float(out.floats[k], floats[k]);
        } else {
            right = (out.ints[k] >> (32 - bits)) == ints[k];
        }
        if (!right && ++wrong)
            ADD_FAILURE() << "value " << k << " differs";
    }
    // Only dithered cases count values here, so this concerns float sounds saved as integers. The
    // line must then keep two counts apart: what the twist clipped and what the saving clipped.
    if (beyond > 0) {
        EXPECT_NE(done.line.find(" values clipped by the twist, "), std::string::npos) << done.line;
        EXPECT_NE(done.line.find(", " + std::to_string(beyond) + " values clipped on saving"), std::string::npos)
            << done.line;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FormatBatch, ::testing::ValuesIn(format_batch_cases),
                         [](const auto &named) { return std::string(named.param.name); });

}  // namespace

// --fade and --fit: the same values and clip count as the window's twist with those options,
// the fitting gain named on the line (without fades nothing is clipped then), and the frames
// between the fades the plain twist's own.
TEST_F(BatchTest, FadeAndFitTwistAsTheWindowDoes)
{
    struct fade_fit_case {
        int fade_ms;
        bool fit;
    };
    // Each option alone and then both together; every pass reads the same input and overwrites the
    // same output.
    for (const fade_fit_case c : {fade_fit_case{20, false}, fade_fit_case{0, true}, fade_fit_case{20, true}}) {
        SCOPED_TRACE("--fade " + std::to_string(c.fade_ms) + (c.fit ? " --fit" : ""));
        std::vector<std::string> args{"--twist", in, "-o", out, "--from", "0.25", "--to", "2",
                                      "--fade", std::to_string(c.fade_ms)};
        if (c.fit)
            args.push_back("--fit");
        const command_line cl = parse(args);
        ASSERT_EQ(cl.mode, command_line::twist) << cl.error;
        const batch_outcome done = run_batch(cl.batch);
        ASSERT_EQ(done.status, 0) << done.line;

        // A fresh document for each pass, because the twist changes the sound it holds.
        document doc;
        doc.take(read_wav(in.c_str()));
        twist_options opt;
        opt.fade_ms = c.fade_ms;
        opt.fit = c.fit;
        // 0.25 s and 2 s at 8000 frames a second, the range given to the batch above.
        const frame_range range{2000, 16000};
        const document::twist_outcome twisted = doc.twist(range, opt);
        const wav_load back = read_wav(out.c_str());
        const sound_data &snd = back.sound;
        ASSERT_TRUE(snd) << back.why;
        const auto *values = snd.heard();
        EXPECT_EQ(std::vector<uint16_t>(values, values + 2 * frames),
                  std::vector<uint16_t>(doc.sound().heard(), doc.sound().heard() + 2 * frames));
        EXPECT_NE(done.line.find(": " + wav_messages::clipped_values_text(twisted.clipped)), std::string::npos)
            << done.line;
        if (c.fit) {
            // The minus sign shows that the gain really lowered the level, as it must for a signal
            // that clips without it.
            EXPECT_NE(done.line.find(" clipped, gain -"), std::string::npos) << done.line;
            if (c.fade_ms == 0) {
                EXPECT_EQ(twisted.clipped, 0u);
            }
            // The fitting gain scales the twisted values, so the comparison with the plain twist
            // below holds only for the pass without it.
            continue;
        }
        // Shows that this signal does clip when not fitted, which gives the zero expected in the
        // fit pass its meaning.
        EXPECT_GT(twisted.clipped, 0u);
        std::vector<uint16_t> plain = unsigned_form(loud_signal());
        twist_frames_reference(plain.data(), range, opt);
        const uint32_t fade = 160;  // 20 ms at 8 kHz
        // Frames 2160 to 15839, the stretch between the two fades, where fading must change
        // nothing.
        for (uint32_t f = range.first + fade; f < range.end - fade; ++f)
            ASSERT_TRUE(values[2 * f] == plain[2 * f] && values[2 * f + 1] == plain[2 * f + 1]) << "frame " << f;
        // Without this the loop above would also pass if no fade were applied at all. It looks at
        // the left value of frame 15999.
        EXPECT_NE(values[2 * (range.end - 1)], plain[2 * (range.end - 1)]) << "the last frame is faded";
    }
}
