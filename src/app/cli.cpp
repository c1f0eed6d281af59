// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

#include "course_file.h"
#include "save_plan.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Turns the words of argv into one command_line value, and builds the usage line, the help and the
// refusals from the same option table, so the parser and its texts stay in step.
// parse_command_line walks the arguments and hands each option word to read_long_option or
// read_short_options; these look it up in the table and have apply_option check the value and
// store it in a shared parse_state. Once the words are used up, finish checks the combination and
// fills in the mode. Between these steps an empty string means go on, and any other is the reason
// shown to the user.
const std::vector<cli_option> &command_line_options()
{
    // --help tells of --twist in its text above the list of options, so it has no line there.
    static const std::vector<cli_option> options = {
        {"--twist", nullptr, nullptr, nullptr, option_action::twist, false},
        {"--scale", nullptr, "N", nullptr, option_action::scale, false},
        {"--device", nullptr, "NAME", "play on the ALSA device NAME in this run (by default on the one\n"
                                      "chosen with the device button, else on default); --device help\n"
                                      "lists the devices, one a line, and ends", option_action::device, false},
        {"--from", nullptr, "SECONDS", "where the twist starts, e.g. 1.5", option_action::from, true},
        {"--to", nullptr, "SECONDS", "where it ends (past the end of the sound: at the end)", option_action::to, true},
        {"--rotations", nullptr, "N", "number of rotations, 1 to 8 (default 1)", option_action::rotations, false},
        {"--there-and-back", nullptr, nullptr, "rotation 0-180-0 instead of 0-360", option_action::there_and_back, false},
        {"--left", nullptr, nullptr, "turn to the left instead of the right", option_action::left, false},
        {"--smooth", nullptr, nullptr, "smooth transition instead of linear", option_action::smooth, false},
        {"--course", nullptr, "POINTS", "a drawn course instead: progress:degrees pairs, e.g. 0:0,0.25:90,1:360; or @FILE, a course file", option_action::course, false},
        {"--fade", nullptr, "MS", "fade edges of 0, 5, 10, 20 or 50 ms (default 0)", option_action::fade, false},
        {"--fit", nullptr, nullptr, "keep under full scale: the largest gain up to 1 that clips nothing", option_action::fit, false},
        {"-o", "--output", "OUT.wav", "the file to write (an existing one is replaced); - for standard output", option_action::output, true},
        {"--type", nullptr, "NAME", "what -o - writes: wav (the default), flac, aiff, caf, w64, rf64, ogg, opus or mp3", option_action::type, false},
        {"--help", "-h", nullptr, "this text", option_action::help, false},
        {"--version", nullptr, nullptr, "the version", option_action::version, false},
    };
    return options;
}

const std::vector<exit_status_meaning> &exit_statuses()
{
    static const std::vector<exit_status_meaning> statuses = {
        {exit_done, "done: the window closed, the batch's output written, or the text\nabove or the version shown"},
        {exit_failed, "--twist: an input it cannot read or load, a range that holds no\nframes of the sound, or an output it cannot write"},
        {exit_usage, "a command line that cannot be used (the line on standard error says\nwhy), or - given to the window"},
        {exit_no_window, "the window could not be opened: no display, or none that takes it"},
    };
    return statuses;
}

// Defined by exclusion: an action added to the enum counts as a batch option until it is listed
// here or in is_window_option. The answer decides whether finish refuses it without --twist, which
// help list it goes in, and whether the synopsis shows it.
bool is_batch_option(const cli_option &o)
{
    return o.action != option_action::help && o.action != option_action::version &&
           o.action != option_action::twist && !is_window_option(o);
}

bool is_window_option(const cli_option &o)
{
    return o.action == option_action::scale || o.action == option_action::device;
}

bool is_standard_stream(const std::string &file)
{
    return file == "-";
}

const std::vector<const char *> &stream_type_names()
{
    // These names only feed messages. parse_type asks container_of_extension instead, so adding a
    // name here does not make --type accept it.
    static const std::vector<const char *> names = {"wav", "flac", "aiff", "caf", "w64", "rf64", "ogg", "opus", "mp3"};
    return names;
}

int parse_scale(const char *text)
{
    // The length test refuses "", "04" and "2 " alike. 0 is free to mean refused because it is no
    // valid scale; parse_state also starts from it, for no scale given.
    if (!text || std::strlen(text) != 1 || text[0] < '1' || text[0] > '4')
        return 0;
    return text[0] - '0';
}

namespace {

// __extension__ keeps a pedantic compiler from complaining about a type that ISO C++ does not
// have.
__extension__ typedef unsigned __int128 u128;

constexpr uint64_t atto_per_second = 1000000000000000000ull;  // 10^18
// Nine digits keep whole below 10^9, which is what bounds the product in frame_at_seconds.
constexpr int max_whole_digits = 9;
// Must match the exponent of atto_per_second: the 18th fraction digit is worth exactly 1 unit, and
// a 19th would be worth 0 and vanish silently.
constexpr int max_fraction_digits = 18;

u128 in_atto(const exact_seconds &s)
{
    // The cast comes before the multiplication because 64 bits would already wrap at 19 whole
    // seconds (19 * 10^18 is above 2^64).
    return static_cast<u128>(s.whole) * atto_per_second + s.atto;
}

// The lengths of fade the dialog offers, in ms.
bool parse_fade(const std::string &text, int &ms)
{
    // Compares spellings, not numbers, so "05" and "5.0" are refused although they equal an
    // offered length. ms is left alone when nothing matches.
    for (const int choice : fade_lengths_ms) {
        if (text == std::to_string(choice)) {
            ms = choice;
            return true;
        }
    }
    return false;
}

bool parse_rotations(const char *text, int &n)
{
    // A single digit is the whole grammar, so the range test needs no number parsing and cannot
    // overflow. n keeps its former value on refusal.
    if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '8')
        return false;
    n = text[0] - '0';
    return true;
}

// An extension the save plan knows, on its own: no folder, no second extension.
bool parse_type(const std::string &text)
{
    // The bare text is tested before "sound." is put in front of it, since "x.flac" would
    // otherwise pass on its last extension and "a/b.wav" would name a folder.
    return !text.empty() && text.find_first_of("./") == std::string::npos &&
           container_of_extension("sound." + text) != 0;
}

// "wav, flac, ... or mp3".
std::string type_names_text()
{
    const std::vector<const char *> &names = stream_type_names();
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ")) + names[i];
    return text;
}

// Matches the whole spelling only, so a shortened "--rot" is unknown. Names and aliases are
// searched alike, which is how both "-o" and "--output" reach the same entry. The pointer goes
// into the static table and stays valid for the rest of the run; nullptr means no such option.
const cli_option *find_option(const std::string &spelling)
{
    for (const cli_option &o : command_line_options())
        if (spelling == o.name || (o.alias && spelling == o.alias))
            return &o;
    return nullptr;
}

// The option that does `action`: the table has one for each.
const cli_option &option_doing(option_action action)
{
    const std::vector<cli_option> &options = command_line_options();
    for (const cli_option &o : options)
        if (o.action == action)
            return o;
    // Reached only if an action has no entry in the table; it gives the reference something to
    // refer to.
    return options.front();
}

std::string name_of(option_action action)
{
    return option_doing(action).name;
}

// "--from SECONDS", or the bare name of an option that takes no value.
std::string with_argument(const cli_option &o)
{
    return o.argument ? std::string(o.name) + " " + o.argument : std::string(o.name);
}

command_line bad(const std::string &why)
{
    command_line c;
    c.mode = command_line::bad;
    c.error = why;
    return c;
}

// Collects what has been read so far, without judging combinations, because options and files may
// come in any order. Repeating an option that takes a value overwrites the earlier one, while
// files pile up so that finish can refuse a second.
struct parse_state {
    std::vector<std::string> files;
    command_line::mode_t asked = command_line::window;  // help or version end the parse at once
    bool twist = false;
    // Separate flags are needed because a time of 0 is a proper value: "--from 0" leaves
    // batch.from just as it is when the option is missing.
    bool have_from = false, have_to = false, have_out = false;
    // Kept as typed, so that a refusal names "--output" to someone who wrote that rather than the
    // table's "-o".
    std::string first_batch_option;
    std::string first_window_option;
    int scale = 0;
    std::string device;
    batch_options batch;
};

// Does what the option asks, with its value (empty for one that takes none). Returns why the
// value is refused, or "" when it is taken.
std::string apply_option(const cli_option &o, const std::string &name, const std::string &value, parse_state &st)
{
    twist_options &twist = st.batch.twist;
    switch (o.action) {
    case option_action::help:
        st.asked = command_line::help;
        break;
    case option_action::version:
        st.asked = command_line::version;
        break;
    case option_action::twist:
        st.twist = true;
        break;
    case option_action::scale:
        st.scale = parse_scale(value.c_str());
        if (st.scale == 0)
            return name + ": \"" + value + "\" is not a whole number from 1 to 4";
        break;
    case option_action::device:
        if (value.empty())
            return name + " needs a device's name (" + name + " " + device_list_word + " lists them)";
        // The word wins over any device of that name. Setting asked stops the parse after this
        // option, so the list is shown even when --twist came earlier.
        if (value == device_list_word)
            st.asked = command_line::devices;
        st.device = value;
        break;
    case option_action::from:
    case option_action::to: {
        // Both ends share this code, and the flag picks which time and which have_ field are
        // written. Their order is not compared here, since the other end may not have been read
        // yet.
        const bool from = o.action == option_action::from;
        if (!parse_seconds(value.c_str(), from ? st.batch.from : st.batch.to))
            return name + ": \"" + value + "\" is not a number of seconds (such as 1.5)";
        (from ? st.have_from : st.have_to) = true;
        break;
    }
    case option_action::rotations:
        if (!parse_rotations(value.c_str(), twist.n))
            return name + ": \"" + value + "\" is not a whole number from 1 to 8";
        break;
    case option_action::there_and_back:
        twist.full_turn = false;
        break;
    case option_action::left:
        twist.right = false;
        break;
    case option_action::smooth:  // a course, given before or after, is the transition still
        if (twist.transition != twist_transition::drawn)
            twist.transition = twist_transition::smooth;
        break;
    case option_action::course:
        // A leading @ makes the rest of the value a file's path; without it the value itself holds
        // the points. The emptiness test lets an empty value fall through to the refusal below.
        if (!value.empty() && value[0] == '@') {
            const course_read read = read_course_file(value.substr(1));
            if (!read.why.empty())
                return name + ": " + read.why;
            twist.course = read.course;
        } else if (!parse_course(value, twist.course) || twist.course.count == 0) {
            return name + ": \"" + value + "\" is not a course: progress:degrees pairs from 0 to 1, rising, 2 to " +
                   std::to_string(course_points_max);
        }
        // Set whatever was there before, so --smooth followed by --course ends as drawn; the test
        // in the smooth case gives the same result for the other order.
        twist.transition = twist_transition::drawn;
        break;
    case option_action::fade:
        if (!parse_fade(value, twist.fade_ms))
            return name + ": \"" + value + "\" is not one of 0, 5, 10, 20 and 50 (ms)";
        break;
    case option_action::fit:
        twist.fit = true;
        break;
    case option_action::output:
        if (value.empty())
            return name + " needs a file name";
        st.batch.out = value;
        st.have_out = true;
        break;
    case option_action::type:
        // Only the name is checked here. Whether --type fits the output is left to finish, because
        // -o may come later on the line.
        if (!parse_type(value))
            return name + ": \"" + value + "\" is not a format to write: " + type_names_text();
        st.batch.type = value;
        break;
    }
    return std::string();
}

// Keeps the first batch option and the first window option named, for finish() to refuse.
void note_option(const cli_option &o, const std::string &name, parse_state &st)
{
    if (is_batch_option(o) && st.first_batch_option.empty())
        st.first_batch_option = name;
    if (is_window_option(o) && st.first_window_option.empty())
        st.first_window_option = name;
}

// Reads the long option argv[i], and its value from argv[i + 1] when it takes one and was not
// given it after an equals sign. Returns why the command line is refused, or "" to go on.
std::string read_long_option(int argc, const char *const argv[], int &i, parse_state &st)
{
    const std::string arg = argv[i];
    // "--name=value" or "--name value".
    std::string name = arg, value;
    bool inline_value = false;
    // Splits at the first equals sign only, so "--output=a=b.wav" names the file "a=b.wav".
    const std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inline_value = true;
    }
    const cli_option *o = find_option(name);
    // The options that choose the mode are known only as they are, without a value.
    if (!o || (inline_value && !is_batch_option(*o) && !is_window_option(*o)))
        return "unknown option " + arg;
    // Noted before the value is checked; this does no harm, as a refused value ends the parse
    // before finish looks at the note.
    note_option(*o, name, st);
    if (!o->argument)
        return inline_value ? name + " takes no value" : apply_option(*o, name, value, st);
    // Tests the flag and not whether value is empty: "--output=" was given an empty value and must
    // not swallow the next argument.
    if (!inline_value) {
        if (i + 1 >= argc)
            return name + " needs a value";
        // Takes the next word whatever it looks like, which is what lets "-" follow --output. In
        // "--from --to 3" the word "--to" becomes the value and is refused as a number. i is the
        // caller's loop index, so moving it here keeps the word from being read again as a file.
        value = argv[++i];
    }
    return apply_option(*o, name, value, st);
}

// Reads the short options bundled in argv[i] ("-h", "-oOUT.wav", "-ho OUT.wav"): each letter an
// option, until one that takes a value, which is the rest of the word, else argv[i + 1].
// Returns why the command line is refused, or "" to go on.
std::string read_short_options(int argc, const char *const argv[], int &i, parse_state &st)
{
    const std::string arg = argv[i];
    // Starts after the dash. For "-oOUT.wav" the first letter finds -o and the value is "OUT.wav";
    // for "-ho OUT.wav" the h asks for the help and the loop returns before it sees the o.
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const std::string name = std::string("-") + arg[at];
        const cli_option *o = find_option(name);
        if (!o)
            return "unknown option " + name;
        note_option(*o, name, st);
        if (!o->argument) {
            const std::string why = apply_option(*o, name, std::string(), st);
            // An empty why with asked changed also returns: the caller reads asked and ends the
            // parse, so the letters left in the bundle are never looked at.
            if (!why.empty() || st.asked != command_line::window)
                return why;
            continue;
        }
        // No equals sign is stripped in the short form: "-o=x.wav" names a file "=x.wav".
        std::string value = arg.substr(at + 1);
        if (value.empty()) {
            if (i + 1 >= argc)
                return name + " needs a value";
            value = argv[++i];
        }
        return apply_option(*o, name, value, st);
    }
    return std::string();
}

// What the arguments ask for, once all of them are read.
command_line finish(const parse_state &st)
{
    const std::string twist = name_of(option_action::twist);
    // Without --twist the window is meant, so a batch option is an error even if its value was
    // good. Having no file is fine here and gives an empty name.
    if (!st.twist) {
        if (!st.first_batch_option.empty())
            return bad(st.first_batch_option + " is an option of " + twist);
        if (st.files.size() > 1)
            return bad("one file at a time");
        command_line c;
        c.file = st.files.empty() ? std::string() : st.files[0];
        c.scale = st.scale;
        c.device = st.device;
        return c;
    }
    if (!st.first_window_option.empty())
        return bad(st.first_window_option + " is an option of the window, not of " + twist);
    const std::string from = name_of(option_action::from), to = name_of(option_action::to);
    const cli_option &output = option_doing(option_action::output);
    if (st.files.empty())
        return bad(twist + " needs an input file");
    if (st.files.size() > 1)
        return bad(twist + " takes one input file, and the output after " + output.name);
    if (!st.have_out)
        return bad(twist + " needs " + with_argument(output));
    // When both times are missing, --from is the one named; --to is named once --from is there.
    if (!st.have_from || !st.have_to)
        return bad(twist + " needs " + (st.have_from ? to : from));
    // Compared exactly, so 1.5 and 1.50 are equal and refused. Passing does not promise any
    // frames: two times less than a frame apart can still give an empty range, which only shows
    // once the rate is known.
    if (compare_seconds(st.batch.from, st.batch.to) >= 0)
        return bad(to + " must come after " + from);
    if (!st.batch.type.empty() && !is_standard_stream(st.batch.out))
        return bad(name_of(option_action::type) + " is for standard output (" + output.name +
                   " -): a file's extension names its format");
    command_line c;
    c.mode = command_line::twist;
    c.batch = st.batch;
    // The input is the one batch field no option sets; it comes from the files, whose count was
    // checked above.
    c.batch.in = st.files[0];
    return c;
}

// The batch mode's command line after "twirlix ": each option it needs with its argument, and
// the others each in brackets, or all as one "[OPTIONS]". The input file comes just before the
// output.
std::string twist_synopsis(bool every_option)
{
    // With every_option false this gives "--twist --from SECONDS --to SECONDS [OPTIONS] IN.wav -o
    // OUT.wav". The words follow the table's order, so moving an entry there changes the usage
    // line.
    std::string line = name_of(option_action::twist);
    bool others_said = false;
    for (const cli_option &o : command_line_options()) {
        if (!is_batch_option(o))
            continue;
        if (o.action == option_action::output)
            line += " IN.wav";
        if (o.required)
            line += " " + with_argument(o);
        else if (every_option)
            line += " [" + with_argument(o) + "]";
        else if (!others_said)
            line += " [OPTIONS]";
        // Updated after the choice above, so the first optional entry still prints "[OPTIONS]" and
        // later ones, such as --type, print nothing.
        others_said = others_said || !o.required;
    }
    return line;
}

// The window's command line after "twirlix ": the options the text of --help tells of (those
// without a line of their own) in brackets, then the file. --device, which a run seldom needs
// (the device box remembers its choice), has its line in the list instead.
std::string window_synopsis()
{
    std::string line;
    for (const cli_option &o : command_line_options())
        if (is_window_option(o) && !o.help)
            line += "[" + with_argument(o) + "] ";
    return line + "[FILE.wav]";
}

// "  --from SECONDS      where the twist starts, e.g. 1.5", for each option of the one kind
// that has a line of its own (a help of more lines indented under its first).
std::string help_lines(bool batch)
{
    constexpr std::size_t label_width = 20;
    std::string lines;
    for (const cli_option &o : command_line_options()) {
        // A call with batch false lists what is left: the window's options, --help and --version.
        // Entries with a null help, --twist and --scale, are skipped either way.
        if (!o.help || is_batch_option(o) != batch)
            continue;
        // Gives "-h, --help" for the help, but only "-o OUT.wav" for the output, whose alias is
        // the long spelling.
        const bool short_alias = o.alias && std::strncmp(o.alias, "--", 2) != 0;
        std::string label = short_alias ? std::string(o.alias) + ", " + with_argument(o) : with_argument(o);
        // Pads to 20 columns, or by one space if the label is longer, so the label and its help
        // never touch.
        label.resize(std::max(label.size() + 1, label_width), ' ');
        std::string help = o.help;
        // The indent is the padded label plus the two spaces put before it, 22 for --device.
        // Searching on from at + 1 steps past the newline just handled; from at it would be found
        // for ever.
        for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, 2 + label.size(), ' ');
        lines += "  " + label + help + "\n";
    }
    return lines;
}

// "  2    a command line that cannot be used...", each line after a meaning's first indented
// under it.
std::string exit_status_lines()
{
    constexpr std::size_t label_width = 5;
    std::string lines;
    for (const exit_status_meaning &e : exit_statuses()) {
        std::string label = std::to_string(e.status);
        label.resize(std::max(label.size() + 1, label_width), ' ');
        std::string meaning = e.meaning;
        // Indents by the fixed width, which equals the padded label for a status of up to four
        // digits.
        for (std::size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1))
            meaning.insert(at + 1, 2 + label_width, ' ');
        lines += "  " + label + meaning + "\n";
    }
    return lines;
}

}  // namespace

bool parse_seconds(const char *text, exact_seconds &out)
{
    if (!text)
        return false;
    exact_seconds s;
    int whole_digits = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Counts digits rather than size, so ten digits are refused even when the leading ones are
        // zeros.
        if (++whole_digits > max_whole_digits)
            return false;
        s.whole = s.whole * 10 + static_cast<uint64_t>(*p - '0');
    }
    int fraction_digits = 0;
    if (*p == '.') {
        uint64_t scale = atto_per_second;
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            if (++fraction_digits > max_fraction_digits)
                return false;
            // Each digit is worth a tenth of the one before. For ".25", scale goes to 10^17 and
            // then 10^16, and atto becomes 2 * 10^17 + 5 * 10^16. No rounding takes place, unlike
            // with a double.
            scale /= 10;
            s.atto += static_cast<uint64_t>(*p - '0') * scale;
        }
    }
    // Anything left over, such as a sign, a space or an exponent, ends in a refusal. One digit on
    // either side is enough: "12." and ".5" pass, "." and "" do not. out is written only after
    // this, so a refusal leaves it as it was.
    if (*p != '\0' || whole_digits + fraction_digits == 0)
        return false;
    out = s;
    return true;
}

int compare_seconds(const exact_seconds &a, const exact_seconds &b)
{
    const u128 x = in_atto(a), y = in_atto(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

uint32_t frame_at_seconds(const exact_seconds &s, int rate_hz)
{
    // A negative rate would turn into a huge unsigned number in the cast below.
    if (rate_hz <= 0)
        return 0;
    // At most about 10^27 * 2^31: well within 128 bits.
    const u128 frame = in_atto(s) * static_cast<u128>(rate_hz) / atto_per_second;
    // 1.5 s at 44100 Hz gives 66150. At 48000 Hz the limit is met after about 89478 s; a plain
    // cast would wrap a late time round to an early frame.
    return frame > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frame);
}

command_line parse_command_line(int argc, const char *const argv[])
{
    parse_state st;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty word are too short to be options and count as files. Because
        // options_end is tested first, a second "--" is a file name as well.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            st.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const std::string why = arg.compare(0, 2, "--") == 0 ? read_long_option(argc, argv, i, st)
                                                             : read_short_options(argc, argv, i, st);
        if (!why.empty())
            return bad(why);
        // The first request for a text or the device list decides, and later words go unread:
        // "--help --bogus" shows the help, while "--bogus --help" is refused.
        if (st.asked != command_line::window) {
            command_line c;
            c.mode = st.asked;
            return c;
        }
    }
    return finish(st);
}

std::string usage_error_line(const std::string &reason)
{
    // No newline is added, so the caller has to end the line. The synopsis lists every batch
    // option here, where --help shortens them to "[OPTIONS]".
    return "twirlix: " + reason + " (usage: twirlix " + window_synopsis() + " | twirlix " + twist_synopsis(true) + " | twirlix " +
           name_of(option_action::help) + " | twirlix " + name_of(option_action::version) + ")";
}

std::string help_text()
{
    // Option names and arguments are mostly taken from the table, so a renamed option changes here
    // too; the running text still spells out some, such as --from and -o in the examples, and
    // needs care by hand.
    const std::string twist = name_of(option_action::twist);
    const cli_option &type = option_doing(option_action::type);
    return "Usage: twirlix " + window_synopsis() + "\n"
           "       twirlix " + twist_synopsis(false) + "\n"
           "       twirlix " + name_of(option_action::help) + " | " + name_of(option_action::version) + " | " +
           name_of(option_action::device) + " " + device_list_word + "\n"
           "\n"
           "Twirlix turns part of a stereo sound around the listener. It opens mono and stereo\n"
           "WAV (with RF64 and broadcast WAV), W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus and MP3\n"
           "files, twists 24-bit, 32-bit and float ones at their own precision, and saves a\n"
           "file back as it came, or under a new name in the format its extension names.\n"
           "\n"
           "Without " + twist + " it opens its window, with FILE.wav (any of those) loaded if one\n"
           "is given, drawn " + with_argument(option_doing(option_action::scale)) + " times larger (1 to 4; by default 2 or 3 on a\n"
           "screen of 144 or 240 dpi and more, as its Xft.dpi resource or its size says, or\n"
           "as TWIRLIX_SCALE says; never larger than the screen).\n"
           "\n"
           "Batch mode (no window, no display needed): " + twist + " twists the frames from\n"
           "floor(FROM x rate) to floor(TO x rate), each made even, of IN.wav and writes the\n"
           "result, with IN.wav's tags, to OUT.wav, in the format its extension names. IN.wav\n"
           "- reads standard input; OUT.wav - writes standard output, as WAV unless " + with_argument(type) + "\n"
           "says otherwise. It prints one line (to standard error when the sound goes to\n"
           "standard output); on any error it prints one line to standard error and writes\n"
           "nothing.\n" +
           help_lines(true) + "\n" + help_lines(false) +
           "\n"
           "An option's value follows it (--from 1.5, -o OUT.wav) or is joined to it\n"
           "(--from=1.5, -oOUT.wav); -- ends the options, so that a file may start with -.\n"
           "\n"
           "Exit status:\n" + exit_status_lines();
}

std::string window_refusal(const command_line &c)
{
    // parse_command_line accepts "-" as the window's file and leaves the mode at window, so this
    // has to be asked separately before the file is loaded. "./-" passes because only the exact
    // text "-" counts as the stream.
    if (c.mode != command_line::window || !is_standard_stream(c.file))
        return std::string();
    return "the window needs a file: - (standard input) is read only by " + name_of(option_action::twist) +
           " (./- names a file called -)";
}

std::string version_text()
{
    // TWIRLIX_VERSION is joined to its neighbours as adjacent literals, so the macro has to expand
    // to a quoted string.
    return "twirlix " TWIRLIX_VERSION "\n";
}
