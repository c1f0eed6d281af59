/*
 * Turns the argument list into one command_line value and does the exact arithmetic on seconds
 * that the batch mode shares. Options are gathered in a single pass, in whatever order they come;
 * the rules that tie them together are checked only after it, because --twist may follow the
 * options that depend on it. Mistakes come back as a value with mode `bad` and a reason, so
 * nothing here prints or exits. Times stay integers throughout, as whole seconds and a fraction,
 * and are joined into one 128-bit number to be compared or turned into frames.
 */
#include "cli.h"

#include <cstring>
#include <vector>

namespace {

// __extension__ keeps a pedantic build from warning about a type that is not standard C++.
__extension__ typedef unsigned __int128 u128;

constexpr uint64_t atto_per_second = 1000000000000000000ull;  // 10^18
constexpr int max_whole_digits = 9;
constexpr int max_fraction_digits = 18;

u128 in_atto(const exact_seconds &s)
{
    // The cast must come before the product: 19 s is already 1.9 * 10^19 units, more than 64 bits
    // hold.
    return static_cast<u128>(s.whole) * atto_per_second + s.atto;
}

bool parse_rotations(const char *text, int &n)
{
    // The length test turns away "12" and "08" as well as an empty value.
    if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '8')
        return false;
    n = text[0] - '0';
    return true;
}

// The options that only the batch mode takes.
bool is_batch_option(const std::string &name)
{
    // A name listed here also needs its branch in parse_command_line, and a place in takes_value
    // if a value follows it; otherwise it is accepted and does nothing.
    static const char *const names[] = {"--from", "--to", "--rotations", "--there-and-back",
                                        "--left", "--smooth", "-o", "--output"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

bool takes_value(const std::string &name)
{
    return name == "--from" || name == "--to" || name == "--rotations" || name == "-o" || name == "--output";
}

command_line bad(const std::string &why)
{
    command_line c;
    c.mode = command_line::bad;
    c.error = why;
    return c;
}

}  // namespace

bool parse_seconds(const char *text, exact_seconds &out)
{
    if (!text)
        return false;
    // Parsing goes into a local, so `out` keeps its old value when the text is refused.
    exact_seconds s;
    int whole_digits = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Leading zeros count as digits too. The limit keeps the whole part below 10^9, which the
        // 128-bit products rely on.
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
            // Each digit is worth a tenth of the one before: ".25" adds 2 * 10^17, then 5 * 10^16.
            // The 18th digit is worth 1, so the digit limit also stops the scale from reaching 0.
            scale /= 10;
            s.atto += static_cast<uint64_t>(*p - '0') * scale;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and an empty
    // text do not. Whatever follows the number, even a space, refuses it.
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

// Multiplying before dividing keeps the fraction until the last step: 1.5 s at 11025 Hz is
// 16537.5, which gives frame 16537. A rate of zero or less gives frame 0.
uint32_t frame_at_seconds(const exact_seconds &s, int rate_hz)
{
    if (rate_hz <= 0)
        return 0;
    // At most about 10^27 * 2^31: well within 128 bits.
    const u128 frame = in_atto(s) * static_cast<u128>(rate_hz) / atto_per_second;
    return frame > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frame);
}

command_line parse_command_line(int argc, const char *const argv[])
{
    std::vector<std::string> files;
    bool twist = false;
    bool have_from = false, have_to = false, have_out = false;
    std::string first_batch_option;
    batch_options b;
    bool options_end = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does everything after "--".
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // Help and version end the parsing at once, so mistakes later on the line go unreported,
        // while one earlier has already been returned.
        if (arg == "--help" || arg == "-h") {
            command_line c;
            c.mode = command_line::help;
            return c;
        }
        if (arg == "--version") {
            command_line c;
            c.mode = command_line::version;
            return c;
        }
        // "--name=value" or "--name value".
        std::string name = arg, value;
        bool inline_value = false;
        const std::size_t eq = arg.find('=');
        // Only long options are split, and at the first "=": "--output=a=b" names the file "a=b",
        // while "-o=x" stays whole and is refused as unknown.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        if (name == "--twist" && !inline_value) {
            twist = true;
            continue;
        }
        if (!is_batch_option(name))
            return bad("unknown option " + arg);
        // Kept for the message when the line ends without --twist, which cannot be known yet.
        if (first_batch_option.empty())
            first_batch_option = name;
        if (takes_value(name)) {
            if (!inline_value) {
                if (i + 1 >= argc)
                    return bad(name + " needs a value");
                // The next argument is taken as the value even if it starts with a dash, and
                // stepping over it keeps the loop from reading it again as a file or an option.
                value = argv[++i];
            }
            if (name == "--from" || name == "--to") {
                // An option given twice overwrites its earlier value, so the last one counts.
                exact_seconds &s = name == "--from" ? b.from : b.to;
                if (!parse_seconds(value.c_str(), s))
                    return bad(name + ": \"" + value + "\" is not a number of seconds (such as 1.5)");
                (name == "--from" ? have_from : have_to) = true;
            } else if (name == "--rotations") {
                if (!parse_rotations(value.c_str(), b.twist.n))
                    return bad("--rotations: \"" + value + "\" is not a whole number from 1 to 8");
            } else {
                // An empty value can come from "--output=" or from an empty argument.
                if (value.empty())
                    return bad(name + " needs a file name");
                b.out = value;
                have_out = true;
            }
        } else if (inline_value) {
            return bad(name + " takes no value");
        } else if (name == "--there-and-back") {
            b.twist.full_turn = false;
        } else if (name == "--left") {
            b.twist.right = false;
        } else if (name == "--smooth") {
            b.twist.linear = false;
        }
    }

    // Without --twist the window opens, so a stray batch option is an error here, not something to
    // ignore.
    if (!twist) {
        if (!first_batch_option.empty())
            return bad(first_batch_option + " is an option of --twist");
        if (files.size() > 1)
            return bad("one file at a time");
        command_line c;
        c.file = files.empty() ? std::string() : files[0];
        return c;
    }
    if (files.empty())
        return bad("--twist needs an input file");
    if (files.size() > 1)
        return bad("--twist takes one input file, and the output after -o");
    if (!have_out)
        return bad("--twist needs -o OUT.wav");
    // When both are missing, --from is the one named.
    if (!have_from || !have_to)
        return bad(std::string("--twist needs ") + (have_from ? "--to" : "--from"));
    // Equal times are refused as well. This compares the times as written; whether any frames lie
    // between them depends on the rate, which run_batch checks once the file is loaded.
    if (compare_seconds(b.from, b.to) >= 0)
        return bad("--to must come after --from");
    b.in = files[0];
    command_line c;
    c.mode = command_line::twist;
    c.batch = b;
    return c;
}

std::string usage_error_line(const std::string &reason)
{
    return "twirlix: " + reason +
           " (usage: twirlix [FILE.wav] | twirlix --twist --from SECONDS --to SECONDS [--rotations N]"
           " [--there-and-back] [--left] [--smooth] IN.wav -o OUT.wav | twirlix --help | twirlix --version)";
}

std::string help_text()
{
    // The limits and defaults told here are set elsewhere, such as 1 to 8 in parse_rotations, and
    // must be changed together with them.
    return "Usage: twirlix [FILE.wav]\n"
           "       twirlix --twist --from SECONDS --to SECONDS [OPTIONS] IN.wav -o OUT.wav\n"
           "       twirlix --help | --version\n"
           "\n"
           "Twirlix turns part of a 16-bit stereo WAV around the listener. Without --twist it\n"
           "opens its window, with FILE.wav loaded if one is given.\n"
           "\n"
           "Batch mode (no window, no display needed): --twist twists the frames from\n"
           "floor(FROM x rate) to floor(TO x rate), each made even, of IN.wav and writes the\n"
           "result, with IN.wav's tags, to OUT.wav. It prints one line and exits 0; on any\n"
           "error it prints one line to standard error, exits non-zero and writes nothing.\n"
           "  --from SECONDS      where the twist starts, e.g. 1.5\n"
           "  --to SECONDS        where it ends (past the end of the sound: at the end)\n"
           "  --rotations N       number of rotations, 1 to 8 (default 1)\n"
           "  --there-and-back    rotation 0-180-0 instead of 0-360\n"
           "  --left              turn to the left instead of the right\n"
           "  --smooth            smooth transition instead of linear\n"
           "  -o OUT.wav          the file to write (an existing one is replaced)\n"
           "\n"
           "  -h, --help          this text\n"
           "  --version           the version\n";
}

std::string version_text()
{
    // TWIRLIX_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    return "twirlix " TWIRLIX_VERSION "\n";
}
