// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what each set of arguments asks for, the seconds of the batch range taken
// exactly, and the window's title.
#include "cli.h"
#include "course_file.h"
#include "window_title.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The transitions by name, for the options' initialisers below.
constexpr twist_transition linear = twist_transition::linear;
constexpr twist_transition smooth = twist_transition::smooth;

// Takes its own copy of the list so that it can add the program name in front. Only the pointers
// are copied, so the strings they point at must live until the call returns.
command_line parse(std::vector<const char *> args)
{
    // The parser is handed what main would get, with the program's name first, so the tables below
    // list only what follows it. The empty list of the "nothing" case reaches the parser as one
    // argument.
    args.insert(args.begin(), "twirlix");
    // No null pointer is put after the last argument here, so the count is the only thing that
    // tells where the list ends.
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

// One accepted line and what it must give. The file and scale are compared in the other modes too,
// so there they stay "" and 0: in "help_wins_over_a_file" the song.wav given first must not show
// up in file.
struct accepted_case {
    const char *name;
    std::vector<const char *> args;
    command_line::mode_t mode;
    const char *file;  // window: the file to load
    int scale;         // window: the scale asked for, 0 for none
};

// Each name becomes part of a test's name, so it must be unique and hold only letters, digits and
// underscores. The rows pin the order of reading: "-ho" asks for help because h is met before o,
// which outside --twist would be refused. After "--" an argument is a file whatever it looks like,
// even "--help" or "-".
const accepted_case accepted_cases[] = {
    {"nothing", {}, command_line::window, "", 0},
    {"a_file", {"song.wav"}, command_line::window, "song.wav", 0},
    {"a_file_after_double_dash", {"--", "--odd name.wav"}, command_line::window, "--odd name.wav", 0},
    {"a_lone_dash_is_a_file", {"-"}, command_line::window, "-", 0},
    {"help", {"--help"}, command_line::help, "", 0},
    {"short_help", {"-h"}, command_line::help, "", 0},
    {"help_wins_over_a_file", {"song.wav", "--help"}, command_line::help, "", 0},
    {"version", {"--version"}, command_line::version, "", 0},
    {"batch", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "out.wav"}, command_line::twist, "", 0},
    {"scale", {"--scale", "2", "song.wav"}, command_line::window, "song.wav", 2},
    {"scale_after_the_file_with_equals", {"song.wav", "--scale=4"}, command_line::window, "song.wav", 4},
    {"the_last_scale_counts", {"--scale", "3", "--scale", "1"}, command_line::window, "", 1},
    {"short_options_bundled", {"-hh"}, command_line::help, "", 0},
    {"help_first_in_a_bundle_wins", {"-ho", "out.wav"}, command_line::help, "", 0},
    {"a_dashed_file_after_double_dash", {"--", "-x.wav"}, command_line::window, "-x.wav", 0},
    {"an_option_after_double_dash_is_a_file", {"--", "--help"}, command_line::window, "--help", 0},
    {"a_lone_dash_after_double_dash", {"--", "-"}, command_line::window, "-", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// type it prints. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const accepted_case &c, std::ostream *os) { *os << c.name; }

class AcceptedCommandLine : public ::testing::TestWithParam<accepted_case> {};

// Runs once for each row of the table above. The parser's own error text goes with the mode check,
// so a line refused by mistake says why.
TEST_P(AcceptedCommandLine, AsksForWhatItSays)
{
    const accepted_case &c = GetParam();
    const command_line got = parse(c.args);
    EXPECT_EQ(got.mode, c.mode) << got.error;
    EXPECT_EQ(got.file, c.file);
    EXPECT_EQ(got.scale, c.scale);
}

// The lambda names each test after its row; without it they would be numbered, and a new row in
// the middle would shift the numbers after it.
INSTANTIATE_TEST_SUITE_P(Arguments, AcceptedCommandLine, ::testing::ValuesIn(accepted_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// --device: the window's device, the last one given counting; "help" in its place lists the
// devices, whatever else the line holds.
TEST(CommandLine, TheDeviceOption)
{
    // Where the mode expected is not the window, device and file are only fillers. Two rows turn
    // on "--": straight after --device it is taken as the device's name, so x.wav is still read as
    // the file, while at the front it turns "--device" and "help" into two files, which is one too
    // many.
    const struct {
        std::vector<const char *> args;
        command_line::mode_t mode;
        const char *device;
        const char *file;
    } cases[] = {
        {{}, command_line::window, "", ""},
        {{"--device", "pulse"}, command_line::window, "pulse", ""},
        {{"song.wav", "--device=hw:1,0"}, command_line::window, "hw:1,0", "song.wav"},
        {{"--device", "jack", "--device", "default", "a.wav"}, command_line::window, "default", "a.wav"},
        {{"--device", "help"}, command_line::devices, "", ""},
        {{"a.wav", "--device=help", "b.wav"}, command_line::devices, "", ""},
        {{"--device", "--", "x.wav"}, command_line::window, "--", "x.wav"},
        {{"--", "--device", "help"}, command_line::bad, "", ""},
    };
    for (const auto &c : cases) {
        const command_line got = parse(c.args);
        SCOPED_TRACE(got.error);
        EXPECT_EQ(got.mode, c.mode);
        // A line that lists the devices or is refused makes no promise about the device or the
        // file, so they are compared for the window alone.
        if (c.mode == command_line::window) {
            EXPECT_EQ(got.device, c.device);
            EXPECT_EQ(got.file, c.file);
        }
    }
    // An equals sign with nothing after it gives an empty value, which is refused with a message
    // of its own rather than taken as no device asked for.
    EXPECT_EQ(parse({"--device="}).error, "--device needs a device's name (--device help lists them)");
    EXPECT_EQ(parse({"--twist", "--device", "pulse", "--from", "1", "--to", "2", "i.wav", "-o", "o.wav"}).error,
              "--device is an option of the window, not of --twist");
    const std::string help = help_text();
    EXPECT_NE(help.find("twirlix --help | --version | --device help\n"), std::string::npos) << help;
    EXPECT_NE(help.find("\n  --device NAME       play on the ALSA device NAME"), std::string::npos) << help;
}

// Batch options: each set against the twist options and range ends it gives.
struct batch_case {
    const char *name;
    std::vector<const char *> args;
    twist_options twist;
    // Whole seconds and attoseconds (10^-18 s), both integers, so that 18 decimals are held
    // exactly: 0.5 is {0, 500000000000000000}.
    exact_seconds from, to;
    const char *in, *out;
    // The default lets rows for a named output leave this off the end of their initialiser.
    const char *type = "";  // --type's name, "" for none
};

// Builds the options that a --course argument should give, with the points in the order listed. It
// neither sorts nor checks them, so a row has to list a proper course itself.
twist_options drawn_course(std::initializer_list<course_point> points)
{
    // What is not set here keeps the default of twist_options, and the test compares those fields
    // too: a --course line must leave the rest as a fresh twist_options has it.
    twist_options opt;
    opt.transition = twist_transition::drawn;
    for (const course_point &p : points)
        opt.course.points[opt.course.count++] = p;
    return opt;
}

// The rows give the expected twist as an aggregate, so the order of twist_options' members
// matters: {true, true, linear, 1, 20, true} ends with the fade of 20 ms and the fit.
// "--to=2.000000000000000001" must give {2, 1}, the last decimal kept, and 0.33333333333333331
// must read back as the very double 1.0 / 3.0, for which 17 significant digits are enough. A value
// is taken even if it starts with a dash, as in "-o -x.wav".
const batch_case batch_cases[] = {
    {"defaults_are_the_dialogs_first_choices",
     {"--twist", "--from", "0.5", "--to", "3", "in.wav", "-o", "out.wav"},
     {true, true, linear, 1}, {0, 500000000000000000ull}, {3, 0}, "in.wav", "out.wav"},
    {"every_option_in_any_order",
     {"in.wav", "--smooth", "-o", "out.wav", "--left", "--rotations", "8", "--there-and-back", "--to", "10.25",
      "--twist", "--from", ".125"},
     {false, false, smooth, 8}, {0, 125000000000000000ull}, {10, 250000000000000000ull}, "in.wav", "out.wav"},
    {"values_after_equals_signs",
     {"--twist", "--from=1", "--to=2.000000000000000001", "--rotations=3", "--output=o.wav", "i.wav"},
     {true, true, linear, 3}, {1, 0}, {2, 1}, "i.wav", "o.wav"},
    {"fade_and_fit",
     {"--twist", "--from", "1", "--to", "2", "--fade", "20", "--fit", "i.wav", "-o", "o.wav"},
     {true, true, linear, 1, 20, true}, {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"fade_after_an_equals_sign",
     {"--twist", "--from", "1", "--to", "2", "--fade=5", "i.wav", "-o", "o.wav"},
     {true, true, linear, 1, 5, false}, {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"course_of_four_points",
     {"--twist", "--from", "1", "--to", "2", "--course", "0:0,0.25:90,0.5:-45.5,1:360", "i.wav", "-o", "o.wav"},
     drawn_course({{0, 0}, {0.25, 90}, {0.5, -45.5}, {1, 360}}), {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"course_with_every_digit",
     {"--twist", "--from", "1", "--to", "2", "--course=0:-0.1,0.33333333333333331:1e3,1:180", "i.wav", "-o", "o.wav"},
     drawn_course({{0, -0.1}, {1.0 / 3.0, 1000}, {1, 180}}), {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"output_joined_to_its_short_option",
     {"--twist", "--from", "1", "--to", "2", "i.wav", "-oo.wav"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"long_output_then_its_value",
     {"--twist", "--from", "1", "--to", "2", "i.wav", "--output", "o.wav"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "i.wav", "o.wav"},
    {"a_value_that_starts_with_a_dash",
     {"--twist", "--from", "1", "--to", "2", "i.wav", "-o", "-x.wav"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "i.wav", "-x.wav"},
    {"every_long_option_with_an_equals_sign",
     {"--twist", "--from=1.5", "--to=2", "--rotations=2", "--fade=10", "--course=0:0,1:90", "--output=-",
      "--type=flac", "-"},
     [] {
         // A lambda called on the spot, since this row needs a drawn course and also two other
         // fields changed, which drawn_course alone does not offer.
         twist_options opt = drawn_course({{0, 0}, {1, 90}});
         opt.n = 2;
         opt.fade_ms = 10;
         return opt;
     }(),
     {1, 500000000000000000ull}, {2, 0}, "-", "-", "flac"},
    {"standard_input_and_output",
     {"--twist", "--from", "1", "--to", "2", "-", "-o", "-"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "-", "-"},
    {"standard_output_joined_and_a_type",
     {"--twist", "--from", "1", "--to", "2", "i.flac", "-o-", "--type", "opus"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "i.flac", "-", "opus"},
    {"a_type_in_capitals",
     {"--twist", "--from", "1", "--to", "2", "i.wav", "-o", "-", "--type", "AIFF"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "i.wav", "-", "AIFF"},
    {"a_dashed_input_after_double_dash",
     {"--twist", "--from", "1", "--to", "2", "-o", "o.wav", "--", "-x.wav"},
     {true, true, linear, 1}, {1, 0}, {2, 0}, "-x.wav", "o.wav"},
};

void PrintTo(const batch_case &c, std::ostream *os) { *os << c.name; }

class BatchCommandLine : public ::testing::TestWithParam<batch_case> {};

// Compares the batch options field by field, so that a failure names the one that differs.
TEST_P(BatchCommandLine, TakesTheOptionsAndFiles)
{
    const batch_case &c = GetParam();
    const command_line got = parse(c.args);
    // Stops here if the line was not taken as a batch, since the batch options would then say
    // nothing about the arguments.
    ASSERT_EQ(got.mode, command_line::twist) << got.error;
    const batch_options &b = got.batch;
    EXPECT_EQ(b.twist.full_turn, c.twist.full_turn);
    EXPECT_EQ(b.twist.right, c.twist.right);
    EXPECT_EQ(b.twist.transition, c.twist.transition);
    EXPECT_EQ(b.twist.n, c.twist.n);
    EXPECT_EQ(b.twist.fade_ms, c.twist.fade_ms);
    EXPECT_EQ(b.twist.fit, c.twist.fit);
    EXPECT_EQ(b.twist.course, c.twist.course);
    // Compared as a moment in time through compare_seconds, where 0 means equal; the message
    // prints both integers, because a decimal rounded for printing could hide a difference in the
    // last places.
    EXPECT_EQ(compare_seconds(b.from, c.from), 0) << b.from.whole << " s + " << b.from.atto << " as";
    EXPECT_EQ(compare_seconds(b.to, c.to), 0) << b.to.whole << " s + " << b.to.atto << " as";
    EXPECT_EQ(b.in, c.in);
    EXPECT_EQ(b.out, c.out);
    // The type is kept as it was written, so "AIFF" stays in capitals here.
    EXPECT_EQ(b.type, c.type);
}

INSTANTIATE_TEST_SUITE_P(Arguments, BatchCommandLine, ::testing::ValuesIn(batch_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// Refused command lines: each with words its one-line message must hold.
struct refused_case {
    const char *name;
    std::vector<const char *> args;
    // A part of the message that tells this refusal from the others; the rest of its wording may
    // change without touching the row.
    const char *says;
};

// Several rows show at which step a line fails. In "--from -1" the -1 is taken as the value and
// then refused as a number, not as an unknown option. "--from 2 --to 2.0" is refused because the
// ends are compared as numbers, not as text. Seconds take plain decimals only, so 1e2 is refused
// although a course takes 1e3 for its degrees. An empty value after an equals sign counts as a
// value given, so "--from=" is no number rather than a missing value. The whole of --type must be
// a listed name, hence "tar.flac" fails.
const refused_case refused_cases[] = {
    {"unknown_option", {"--bogus"}, "unknown option --bogus"},
    {"unknown_short_option", {"-x", "song.wav"}, "unknown option -x"},
    {"two_files", {"a.wav", "b.wav"}, "one file at a time"},
    {"batch_option_without_twist", {"--left", "song.wav"}, "--left is an option of --twist"},
    {"no_input", {"--twist", "--from", "1", "--to", "2", "-o", "out.wav"}, "needs an input file"},
    {"two_inputs", {"--twist", "--from", "1", "--to", "2", "a.wav", "b.wav", "-o", "out.wav"}, "one input file"},
    {"no_output", {"--twist", "--from", "1", "--to", "2", "in.wav"}, "needs -o OUT.wav"},
    {"empty_output", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", ""}, "-o needs a file name"},
    {"no_from", {"--twist", "--to", "2", "in.wav", "-o", "out.wav"}, "needs --from"},
    {"no_to", {"--twist", "--from", "1", "in.wav", "-o", "out.wav"}, "needs --to"},
    {"value_missing_at_the_end", {"--twist", "in.wav", "-o", "out.wav", "--from"}, "--from needs a value"},
    {"negative_seconds", {"--twist", "--from", "-1", "--to", "2", "in.wav", "-o", "o.wav"}, "not a number of seconds"},
    {"comma_for_point", {"--twist", "--from", "1,5", "--to", "2", "in.wav", "-o", "o.wav"}, "not a number of seconds"},
    {"exponent", {"--twist", "--from", "1e2", "--to", "200", "in.wav", "-o", "o.wav"}, "not a number of seconds"},
    {"not_a_number", {"--twist", "--from", "nan", "--to", "2", "in.wav", "-o", "o.wav"}, "not a number of seconds"},
    {"only_a_point", {"--twist", "--from", ".", "--to", "2", "in.wav", "-o", "o.wav"}, "not a number of seconds"},
    {"to_not_after_from", {"--twist", "--from", "2", "--to", "2.0", "in.wav", "-o", "o.wav"}, "--to must come after --from"},
    {"to_before_from", {"--twist", "--from", "3", "--to", "2", "in.wav", "-o", "o.wav"}, "--to must come after --from"},
    {"no_rotations", {"--twist", "--from", "1", "--to", "2", "--rotations", "0", "in.wav", "-o", "o.wav"}, "from 1 to 8"},
    {"too_many_rotations", {"--twist", "--from", "1", "--to", "2", "--rotations", "9", "in.wav", "-o", "o.wav"}, "from 1 to 8"},
    {"fade_not_offered", {"--twist", "--from", "1", "--to", "2", "--fade", "15", "in.wav", "-o", "o.wav"}, "is not one of 0, 5, 10, 20 and 50"},
    {"fade_without_a_value", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav", "--fade"}, "--fade needs a value"},
    {"course_not_from_0", {"--twist", "--from", "1", "--to", "2", "--course", "0.1:0,1:180", "in.wav", "-o", "o.wav"}, "--course: \"0.1:0,1:180\" is not a course"},
    {"course_not_rising", {"--twist", "--from", "1", "--to", "2", "--course", "0:0,0.6:1,0.5:2,1:3", "in.wav", "-o", "o.wav"}, "is not a course"},
    {"course_of_one_point", {"--twist", "--from", "1", "--to", "2", "--course", "0:0", "in.wav", "-o", "o.wav"}, "is not a course"},
    {"course_empty", {"--twist", "--from", "1", "--to", "2", "--course=", "in.wav", "-o", "o.wav"}, "is not a course"},
    {"course_in_words", {"--twist", "--from", "1", "--to", "2", "--course", "0:zero,1:180", "in.wav", "-o", "o.wav"}, "is not a course"},
    {"fit_takes_no_value", {"--twist", "--from", "1", "--to", "2", "--fit=1", "in.wav", "-o", "o.wav"}, "--fit takes no value"},
    {"fractional_rotations", {"--twist", "--from", "1", "--to", "2", "--rotations", "1.5", "in.wav", "-o", "o.wav"}, "from 1 to 8"},
    {"flag_with_a_value", {"--twist", "--left=yes", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav"}, "--left takes no value"},
    {"scale_zero", {"--scale", "0"}, "--scale: \"0\" is not a whole number from 1 to 4"},
    {"scale_five", {"--scale=5", "song.wav"}, "--scale: \"5\" is not a whole number from 1 to 4"},
    {"scale_not_a_number", {"--scale", "2x"}, "not a whole number from 1 to 4"},
    {"scale_without_a_value", {"song.wav", "--scale"}, "--scale needs a value"},
    {"scale_in_the_batch_mode", {"--twist", "--scale", "2", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav"},
     "--scale is an option of the window, not of --twist"},
    {"unknown_option_first_in_a_bundle", {"-xh"}, "unknown option -x"},
    {"unknown_option_after_a_value_taking_one", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav", "-q"},
     "unknown option -q"},
    {"short_output_without_a_value", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o"}, "-o needs a value"},
    {"short_output_joined_outside_the_batch_mode", {"-oout.wav"}, "-o is an option of --twist"},
    {"empty_value_after_an_equals_sign", {"--twist", "--from=", "--to", "2", "in.wav", "-o", "o.wav"},
     "--from: \"\" is not a number of seconds (such as 1.5)"},
    {"an_option_after_double_dash_is_an_input", {"--twist", "--from", "1", "--to", "2", "-o", "o.wav", "--", "in.wav", "--left"},
     "--twist takes one input file, and the output after -o"},
    {"type_of_a_named_output", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav", "--type", "flac"},
     "--type is for standard output (-o -): a file's extension names its format"},
    {"type_not_known", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "-", "--type", "xyz"},
     "--type: \"xyz\" is not a format to write: wav, flac, aiff, caf, w64, rf64, ogg, opus or mp3"},
    {"type_with_a_folder", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "-", "--type=../flac"},
     "--type: \"../flac\" is not a format to write"},
    {"type_of_two_extensions", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "-", "--type", "tar.flac"},
     "--type: \"tar.flac\" is not a format to write"},
    {"type_empty", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "-", "--type="},
     "--type: \"\" is not a format to write"},
    {"type_without_a_value", {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "-", "--type"}, "--type needs a value"},
    {"type_outside_the_batch_mode", {"--type", "flac", "song.wav"}, "--type is an option of --twist"},
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class RefusedCommandLine : public ::testing::TestWithParam<refused_case> {};

// Checks the line as the user would read it: the parser gives only the reason, and
// usage_error_line puts the program's name before it and the usage with it.
TEST_P(RefusedCommandLine, SaysWhyInOneLineWithTheUsage)
{
    const refused_case &c = GetParam();
    const command_line got = parse(c.args);
    ASSERT_EQ(got.mode, command_line::bad);
    const std::string line = usage_error_line(got.error);
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the line begins with the name.
    EXPECT_EQ(line.rfind("twirlix: ", 0), 0u) << line;
    EXPECT_NE(line.find("usage: twirlix"), std::string::npos) << line;
    // No newline at all may be in it, not even at the end.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RefusedCommandLine, ::testing::ValuesIn(refused_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// --course @FILE takes the points of a course file, as --course POINTS takes them written out;
// a file that is no course is refused with its line at fault.
TEST(CommandLine, CourseFromAFile)
{
    const wavfix::scratch_folder dir;
    twist_course written;
    // Values that are hard on a text format: a third needs 17 significant digits to come back as
    // the same double, and 1e-300 needs an exponent or hundreds of decimals. The comparison at the
    // end is exact, so any rounding on the way through the file would fail.
    for (const course_point p : {course_point{0, 0}, course_point{1.0 / 3.0, -90.5}, course_point{1, 1e-300}})
        written.points[written.count++] = p;
    // An empty string means the file was written; anything else is the reason it was not, and the
    // cases below would have nothing to read.
    ASSERT_EQ(write_course_file(dir.file("course.txt"), written), "");
    const std::string bad_text = std::string(course_file_first_line) + "\n0 0\n0.5 ninety\n1 360\n";
    wavfix::write_file(dir.file("bad.txt"), wavfix::bytes(bad_text.begin(), bad_text.end()));
    // These strings are kept in variables because the table below holds only pointers into them; a
    // temporary would be gone before the loop reads it.
    const std::string at_file = "@" + dir.file("course.txt");
    const std::string joined = "--course=" + at_file;
    const std::string at_bad = "@" + dir.file("bad.txt");
    // This file is not created, so opening it must fail with the system's own words.
    const std::string at_gone = "@" + dir.file("gone.txt");
    const std::string at_folder = "@" + dir.path();
    const struct {
        const char *name;
        std::vector<const char *> options;
        const char *says;  // "" where it is taken
    } cases[] = {
        {"a file", {"--course", at_file.c_str()}, ""},
        {"after an equals sign", {joined.c_str()}, ""},
        {"before --smooth", {"--course", at_file.c_str(), "--smooth"}, ""},
        {"the points given after it count", {"--course", at_file.c_str(), "--course", "0:0,1:90"}, ""},
        {"a bad file", {"--course", at_bad.c_str()}, "--course: bad.txt line 3: \"ninety\" is not a number"},
        {"no file", {"--course", at_gone.c_str()}, "--course: gone.txt: No such file or directory"},
        {"a folder", {"--course", at_folder.c_str()}, ": not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A batch line that is complete and valid by itself, so that whatever is refused is due to
        // the options added after it.
        std::vector<const char *> args = {"--twist", "--from", "1", "--to", "2", "in.wav", "-o", "o.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const command_line got = parse(args);
        // An empty text marks a case that must be taken. The others are done after the message is
        // checked, and go on to the next case since there is no course to compare.
        if (*c.says != '\0') {
            ASSERT_EQ(got.mode, command_line::bad);
            EXPECT_NE(got.error.find(c.says), std::string::npos) << got.error;
            EXPECT_EQ(usage_error_line(got.error).find('\n'), std::string::npos);
            continue;
        }
        ASSERT_EQ(got.mode, command_line::twist) << got.error;
        // Holds for the "--smooth" row too: a course given on the line decides the transition even
        // if --smooth comes after it.
        EXPECT_EQ(got.batch.twist.transition, twist_transition::drawn);
        twist_course given;
        // The only row with four options gives --course twice, and its last option, "0:0,1:90", is
        // what must count. The other rows expect the course written to the file, turned to text
        // and parsed again so that both go through the same parser. Another row with four options
        // would be read the same way, so this test of the size has to change with it.
        ASSERT_TRUE(parse_course(c.options.size() == 4 ? c.options[3] : course_text(written), given));
        EXPECT_EQ(got.batch.twist.course, given);
    }
}

// A value each option that takes one accepts.
const char *a_value_for(option_action action)
{
    // The values have to go together on one line, since a test below gives several at once: 1
    // comes before 2, and flac needs the standard output. An option without a value gets null, so
    // callers ask only where the option has an argument; a new option that takes a value needs a
    // case here.
    switch (action) {
    case option_action::from:
        return "1";
    case option_action::to:
        return "2";
    case option_action::rotations:
        return "3";
    case option_action::fade:
        return "10";
    case option_action::course:
        return "0:0,0.5:-90,1:180";
    case option_action::output:
        return "-";  // the one output --type goes with
    case option_action::type:
        return "flac";
    default:
        return nullptr;
    }
}

// The batch mode refuses to go without each option the table marks required, and goes without
// any other.
TEST(CommandLineOptions, TheBatchModeNeedsTheRequiredOnesOnly)
{
    // Leaves out one batch option at a time and gives the others, so the expected result follows
    // from the table of options and a new entry is covered without a change here.
    for (const cli_option &left_out : command_line_options()) {
        if (!is_batch_option(left_out))
            continue;
        SCOPED_TRACE(std::string("without ") + left_out.name);
        std::vector<const char *> args = {"--twist", "in.wav"};
        for (const cli_option &o : command_line_options()) {
            // The one left out is known by its address, which works because both loops walk the
            // same table of options rather than copies of it.
            if (!is_batch_option(o) || &o == &left_out)
                continue;
            args.push_back(o.name);
            if (o.argument)
                args.push_back(a_value_for(o.action));
        }
        const command_line got = parse(args);
        // The refusal must name the option by its main name in the table: leaving out the output
        // asks for "-o", not for its alias "--output".
        if (left_out.required) {
            ASSERT_EQ(got.mode, command_line::bad);
            EXPECT_NE(got.error.find(std::string("needs ") + left_out.name), std::string::npos) << got.error;
        } else {
            EXPECT_EQ(got.mode, command_line::twist) << got.error;
        }
    }
}

// Every spelling of every option is known, and named as it was written when refused: a batch
// option without --twist, one that takes a value with none after it, a long one that takes none
// given one.
TEST(CommandLineOptions, EverySpellingIsRefusedByItsOwnName)
{
    for (const cli_option &o : command_line_options()) {
        // The alias is null for an option that has only one spelling.
        for (const char *spelled : {o.name, o.alias}) {
            if (!spelled)
                continue;
            const std::string name = spelled;
            SCOPED_TRACE(name);
            const bool long_name = name.rfind("--", 0) == 0;
            if (is_batch_option(o)) {
                // The option gets a value if it takes one and a file otherwise, so the missing
                // --twist is what is wrong with the line.
                const command_line alone = parse({spelled, o.argument ? a_value_for(o.action) : "in.wav"});
                EXPECT_EQ(alone.error, name + " is an option of --twist");
                if (o.argument) {
                    // With nothing after it the option has no value to take, and that is reported
                    // before the missing input or range.
                    EXPECT_EQ(parse({"--twist", spelled}).error, name + " needs a value");
                } else if (long_name) {
                    // The temporary string lives to the end of the whole expression, so the
                    // pointer from c_str() is still good while parse reads it. Short flags are
                    // left out, as they have no form with an equals sign.
                    EXPECT_EQ(parse({"--twist", (name + "=1").c_str()}).error, name + " takes no value");
                }
            } else if (is_window_option(o)) {
                // Counts on the window's options taking a value; one that took none would need a
                // branch of its own here.
                EXPECT_EQ(parse({spelled}).error, name + " needs a value");
            } else if (long_name) {
                // The options left, such as --help, belong to neither mode. Given a value they are
                // refused as unknown, with the whole word quoted, where a batch flag says that it
                // takes no value.
                EXPECT_EQ(parse({(name + "=1").c_str()}).error, "unknown option " + name + "=1");
            }
        }
    }
}

// The manual page as its reader sees it, one line of text per source line: a font macro's
// arguments run together (".BI \\-\\-from " SECONDS"" is "--from SECONDS"), other requests give
// nothing, and the escapes are undone.
std::string manual_line_text(const std::string &line)
{
    std::string text = line;
    if (line.rfind(".", 0) == 0) {
        // Both patterns are static so that they are compiled once and not for each line of the
        // page.
        static const std::regex font_macro(R"(^\.(B|I|BI|BR|IB|IR|RB|RI)(\s+(.*))?$)");
        // The delimiter re is needed because the pattern itself holds a parenthesis followed by a
        // quote, which would end a plain raw string early.
        static const std::regex argument(R"re("([^"]*)"|(\S+))re");
        std::smatch m;
        // Requests that are no font macro, such as .TP or .SH, add no text.
        if (!std::regex_match(line, m, font_macro))
            return std::string();
        // The one-letter macros set their arguments as separate words, while the two-letter ones
        // switch fonts between arguments and put nothing between them. So .B with two words keeps
        // a space, and .BI "\-\-from " SECONDS has only the space inside the quotes.
        const std::string join = m[1].length() == 1 ? " " : "";
        // Needs a name of its own, since the iterator below keeps pointing into it. A macro
        // without arguments leaves it empty, and so the line gives no text.
        const std::string args = m[3];
        text.clear();
        for (std::sregex_iterator a(args.begin(), args.end(), argument), end; a != end; ++a)
            text += (text.empty() ? "" : join) + ((*a)[1].matched ? (*a)[1].str() : (*a)[2].str());
    }
    // Font changes inside a line are dropped first, then escaped hyphens become plain ones, so
    // that an option reads as it is typed.
    text = std::regex_replace(text, std::regex(R"(\\f[RPBI])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The page's text, without its examples: the lines set as they are (.nf to .fi) quote other
// programs, with options of their own.
std::string manual_page_text()
{
    std::ifstream page(TWIRLIX_MANUAL_PAGE);
    // An ASSERT cannot be used in a function that returns a value. If the page does not open, the
    // text stays empty and the caller stops at its own check for the program's name.
    EXPECT_TRUE(page) << TWIRLIX_MANUAL_PAGE;
    std::string text, line;
    bool as_is = false;
    while (std::getline(page, line)) {
        // Both requests only switch the state and add nothing themselves. The lines kept are
        // joined by spaces, so an option at the end of one source line still stands next to its
        // argument on the next.
        if (line == ".nf" || line == ".fi")
            as_is = line == ".nf";
        else if (!as_is)
            text += manual_line_text(line) + " ";
    }
    return text;
}

// Whether `words` stand in the text on their own, not as part of a longer name.
bool says(const std::string &text, const std::string &words)
{
    // The cast matters for bytes above 127, which may be negative as plain char, and isalnum is
    // undefined for those.
    const auto part_of_a_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    // One match inside a longer name does not settle it, so the search goes on one character
    // further: "-h" is first found within "--help", where the dash before it rules it out.
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        const std::size_t after = at + words.size();
        // An equals sign after the words rules them out as well, so "--output=OUT.wav" does not
        // count as naming "--output" without its value. The ends of the text count as borders.
        if ((at == 0 || !part_of_a_name(text[at - 1])) &&
            (after == text.size() || !(part_of_a_name(text[after]) || text[after] == '=')))
            return true;
    }
    return false;
}

TEST(CommandLineOptions, TheManualPageNamesEachWithItsArgumentAndNoOther)
{
    const std::string page = manual_page_text();
    // Guards the checks below: with an empty page the last loop would find no option and pass
    // without having looked at any.
    ASSERT_TRUE(says(page, "twirlix")) << page;
    for (const cli_option &o : command_line_options()) {
        const std::string argument = o.argument ? std::string(" ") + o.argument : "";
        EXPECT_TRUE(says(page, o.name + argument)) << o.name;
        if (o.alias) {
            // A long alias takes its value after an equals sign: "--output=OUT.wav".
            const bool long_alias = std::string(o.alias).rfind("--", 0) == 0;
            // The argument starts with the space that sets it apart from the name; for a long
            // alias that space is cut off and an equals sign put in its place.
            const std::string alias_argument = long_alias && o.argument ? "=" + argument.substr(1) : argument;
            EXPECT_TRUE(says(page, o.alias + alias_argument)) << o.alias;
        }
    }
    // The other direction: finds whatever looks like an option in the page. The character before
    // it must not belong to a name, so the hyphens within "there-and-back" start no match, and the
    // name ends at an equals sign, so "--output=OUT.wav" gives "--output".
    const std::regex option_name(R"((^|[^A-Za-z0-9-])(--?[a-z][a-z-]*))");
    for (std::sregex_iterator m(page.begin(), page.end(), option_name), end; m != end; ++m) {
        const std::string named = (*m)[2];
        bool known = false;
        // The alias is tested for null before it is compared, since comparing a std::string with a
        // null pointer is undefined.
        for (const cli_option &o : command_line_options())
            known = known || named == o.name || (o.alias && named == o.alias);
        EXPECT_TRUE(known) << "the manual page names " << named;
    }
}

// The window cannot load standard input: "-" given to it, as itself or after "--", is refused
// with a reason of its own; any other file, or "-" to the batch mode, is not.
TEST(CommandLine, TheWindowRefusesStandardInputOnly)
{
    // A lone dash parses well as a window's file, so the refusal comes from a second step after
    // the parser. "./-" passes since only the exact word "-" stands for standard input, and
    // "--help -" passes because no window is asked for.
    const struct {
        std::vector<const char *> args;
        bool refused;
    } cases[] = {
        {{"-"}, true},
        {{"--", "-"}, true},
        {{"--scale", "2", "-"}, true},
        {{"./-"}, false},
        {{"song.wav"}, false},
        {{}, false},
        {{"--twist", "--from", "1", "--to", "2", "-", "-o", "-"}, false},
        {{"--help", "-"}, false},
    };
    for (const auto &c : cases) {
        const command_line got = parse(c.args);
        const std::string why = window_refusal(got);
        SCOPED_TRACE(got.file + " " + why);
        if (c.refused) {
            // The reason goes through usage_error_line like the parser's own errors, so it must
            // read well after the program's name.
            EXPECT_EQ(why, "the window needs a file: - (standard input) is read only by --twist (./- names a file called -)");
            const std::string line = usage_error_line(why);
            EXPECT_EQ(line.rfind("twirlix: the window needs a file", 0), 0u) << line;
        } else {
            EXPECT_EQ(why, "");
        }
    }
}

// Each name --type lists is one the save plan knows by its extension, and --type's line in
// --help lists each of them.
TEST(CommandLineOptions, TheTypesAreTheSavePlansExtensions)
{
    const std::string help = help_text();
    const std::size_t line_at = help.find("  --type NAME");
    ASSERT_NE(line_at, std::string::npos) << help;
    // Cuts out the one line, from its start to the next newline. If it were the last line, find
    // would give npos and substr would take all that is left.
    const std::string line = help.substr(line_at, help.find('\n', line_at) - line_at);
    for (const char *name : stream_type_names()) {
        SCOPED_TRACE(name);
        // Asks for the name as a word by itself, so that a longer name holding it does not count.
        EXPECT_TRUE(says(line, name)) << line;
        // Goes from standard input to standard output because --type is refused for an output that
        // has a file name.
        const command_line got = parse({"--twist", "--from", "1", "--to", "2", "-", "-o", "-", "--type", name});
        ASSERT_EQ(got.mode, command_line::twist) << got.error;
        EXPECT_EQ(got.batch.type, name);
    }
}

// --help lists every exit status the program gives, each once, with what it means.
TEST(CommandLineOptions, TheHelpListsTheExitStatuses)
{
    const std::string help = help_text();
    // The newline before the heading makes sure it starts a line and is not a mention within
    // another.
    const std::size_t section = help.find("\nExit status:\n");
    ASSERT_NE(section, std::string::npos) << help;
    const std::string listed = help.substr(section);
    std::vector<int> seen;
    // Each match starts with the newline before its entry and stops short of the one after it,
    // which leaves that one for the next entry. The first entry uses the newline that ends the
    // heading.
    const std::regex status_line(R"(\n  (\d+) +(\S[^\n]*))");
    for (std::sregex_iterator m(listed.begin(), listed.end(), status_line), end; m != end; ++m)
        seen.push_back(std::stoi((*m)[1]));
    std::vector<int> statuses;
    for (const exit_status_meaning &e : exit_statuses())
        statuses.push_back(e.status);
    // Comparing the lists whole checks the order and the number as well, so a status listed twice
    // or left out fails.
    EXPECT_EQ(seen, statuses) << listed;
    EXPECT_EQ(statuses, (std::vector<int>{exit_done, exit_failed, exit_usage, exit_no_window}));
    // A process hands only the low eight bits of its status to the shell, and for -1 those are all
    // ones, hence 255.
    EXPECT_EQ(exit_no_window, 255) << "main's -1 as the shell sees it, as the manual says";
}

// The page's EXIT STATUS section lists each status as a tagged paragraph (".TP", then ".B 2"),
// the program's and no other.
TEST(CommandLineOptions, TheManualPageListsTheExitStatuses)
{
    // Reads the page itself rather than through manual_page_text, which drops the .SH and .TP
    // requests this test goes by.
    std::ifstream page(TWIRLIX_MANUAL_PAGE);
    ASSERT_TRUE(page) << TWIRLIX_MANUAL_PAGE;
    std::string line, previous;
    bool in_section = false;
    std::vector<int> listed;
    while (std::getline(page, line)) {
        // Any section heading sets the state anew, so the next one after EXIT STATUS ends the
        // search.
        if (line.rfind(".SH", 0) == 0)
            in_section = line == ".SH EXIT STATUS";
        else if (in_section && previous == ".TP" && line.rfind(".B ", 0) == 0)
            listed.push_back(std::stoi(line.substr(3)));
        // Set after the checks, so that they still see the line before this one: ".TP" and then
        // ".B 2" gives 2.
        previous = line;
    }
    std::vector<int> statuses;
    for (const exit_status_meaning &e : exit_statuses())
        statuses.push_back(e.status);
    EXPECT_EQ(listed, statuses);
}

// The batch range's ends: floor(seconds * rate), exact for any decimals written, where a
// computation in binary floating point would land a frame short (2.3 * 100 is 229.99999...).
struct seconds_case {
    const char *text;
    int rate;
    uint32_t frame;
};

// In binary floating point 0.29 * 100 also comes out just under 29. 97391.54 * 44100 is
// 4294966914, which is 381 below the largest 32-bit value, while 97392 * 44100 is 4294987200 and
// saturates. Eighteen decimals times the rate can pass 64 bits, as 0.999999999999999999 at 192,000
// Hz is about 1.9 * 10^23 when counted in attoseconds, so the product needs wider arithmetic or
// must be split.
const seconds_case seconds_cases[] = {
    {"0", 44100, 0},
    {"2.3", 100, 230},
    {"0.29", 100, 29},
    {"1.1", 44100, 48510},
    {"4.35", 44100, 191835},
    {"0.000022675736961452", 44100, 1},  // a hair over one frame at 44,100 Hz
    {"0.000022675736961451", 44100, 0},  // a hair under
    {"60", 48000, 2880000},
    {"97391.54", 44100, 4294966914u},
    {"97392", 44100, UINT32_MAX},  // past what 32 bits count: saturates
    {"999999999.999999999999999999", 192000, UINT32_MAX},
};

TEST(Seconds, FrameIsTheFloorOfTheExactProduct)
{
    for (const seconds_case &c : seconds_cases) {
        SCOPED_TRACE(std::string(c.text) + " s at " + std::to_string(c.rate) + " Hz");
        exact_seconds s;
        // Stops if the text is refused, since there would be no seconds to turn into a frame.
        ASSERT_TRUE(parse_seconds(c.text, s));
        EXPECT_EQ(frame_at_seconds(s, c.rate), c.frame);
    }
}

TEST(Seconds, RefusesMoreDigitsThanItKeepsExactly)
{
    // More digits are refused instead of rounded: 18 decimals and 9 digits of whole seconds are
    // the most taken, and the last row of the table above uses both to the full. An empty text is
    // no zero.
    exact_seconds s;
    EXPECT_FALSE(parse_seconds("0.0000226757369614512", s)) << "19 decimals";
    EXPECT_FALSE(parse_seconds("1000000000", s)) << "10 digits of whole seconds";
    EXPECT_FALSE(parse_seconds("", s));
}

TEST(WindowTitle, NamesTheProgramTheFileAndAnUnsavedTwist)
{
    // Only the last part of the path is shown, and a slash at its end does not leave the name
    // empty. Two literals are split before "1.wav" because a hex escape takes in as many hex
    // digits as follow, and the 1 would become part of it.
    const struct {
        const char *path;
        bool unsaved;
        const char *title;
    } cases[] = {
        {"", false, "Twirlix"},
        {"/home/me/song.wav", false, "song.wav \xE2\x80\x94 Twirlix"},
        {"/home/me/song.wav", true, "*song.wav \xE2\x80\x94 Twirlix"},
        {"song.wav", false, "song.wav \xE2\x80\x94 Twirlix"},
        {"/music/caf\xC3\xA9 n\xC2\xBA" "1.wav", false, "caf\xC3\xA9 n\xC2\xBA" "1.wav \xE2\x80\x94 Twirlix"},
        {"/music/folder.wav/", false, "folder.wav \xE2\x80\x94 Twirlix"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(window_title_text(c.path, c.unsaved), c.title) << c.path;
}

}  // namespace
