// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what the program is asked to do before anything else starts.
//
//   twirlix [FILE]                         the window, with FILE loaded
//   twirlix [--device NAME] [FILE]         the same, playing on the sound device NAME
//   twirlix --help | --version             a text on standard output
//   twirlix --device help                  the sound devices, one a line, on standard output
//   twirlix --twist --from SECONDS --to SECONDS [--rotations N] [--there-and-back] [--left]
//           [--smooth] [--fade MS] [--fit] IN.wav -o OUT.wav [--type NAME]
//                                          the batch mode: one twist, no window; "-" for IN.wav
//                                          reads standard input, for OUT.wav writes standard output
//
// Options are read as getopt_long reads them: "--name VALUE" or "--name=VALUE", "-o VALUE" or
// "-oVALUE", short options without a value bundled ("-h..."), "--" ending the options.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "effect.h"

// A number of seconds as written, kept exactly: whole seconds and the fraction in units of
// 10^-18 s, so that floor(seconds * rate) is exact whatever decimals were given.
struct exact_seconds {
    uint64_t whole = 0;
    uint64_t atto = 0;  // 0 .. 10^18 - 1
};

// Reads "12", "1.5", ".25" or "90.000001" (at most 9 digits before the point and 18 after; no
// sign, no exponent). False for anything else.
bool parse_seconds(const char *text, exact_seconds &out);

// -1, 0 or 1 as a is below, equal to or above b.
int compare_seconds(const exact_seconds &a, const exact_seconds &b);

// floor(seconds * rate_hz), saturated at UINT32_MAX.
uint32_t frame_at_seconds(const exact_seconds &s, int rate_hz);

struct batch_options {
    std::string in;    // "-": standard input
    std::string out;   // "-": standard output
    std::string type;  // out "-": the format to write, an extension save_plan.h knows ("flac");
                       //   empty for WAV
    exact_seconds from;
    exact_seconds to;
    twist_options twist;  // the dialog's choices as it first opens, changed by the options
};

struct command_line {
    enum mode_t { window, help, version, devices, twist, bad } mode = window;
    std::string file;     // window: the file to load at the start, empty for none
    int scale = 0;        // window: how many times larger to draw it, 1 to 4; 0: as the screen asks
    std::string device;   // window: the sound device to play on, empty for the remembered one
    batch_options batch;  // twist: what the batch mode does
    std::string error;    // bad: why, in a few words (the usage line follows it)
};

command_line parse_command_line(int argc, const char *const argv[]);

// What an option asks for: the first three choose the mode, scale and device only the window takes
// (device "help" chooses the mode that lists the devices), the others only the batch mode takes.
enum class option_action {
    help, version, twist, scale, device, from, to, rotations, there_and_back, left, smooth, course, fade, fit, output, type
};

// One option as the parser, the usage line, --help and the manual page's test all know it.
struct cli_option {
    const char *name;      // the spelling the usage line and --help show
    const char *alias;     // another spelling, or nullptr: --help lists a short one before the name,
                           // a long one is left to the manual page
    const char *argument;  // the value it takes, as the usage line calls it, or nullptr for none
    const char *help;      // its line in --help, or nullptr when the text above the list tells of it
    option_action action;
    bool required;  // the batch mode cannot do without it
};

// Every option, in the order the usage line and --help list them.
const std::vector<cli_option> &command_line_options();

// Whether only the batch mode takes the option (all but those that choose the mode and the
// window's own).
bool is_batch_option(const cli_option &o);
// Whether only the window takes it.
bool is_window_option(const cli_option &o);

// What --device takes in place of a device's name to list the devices.
constexpr const char *device_list_word = "help";

// Whether a file named on the command line is "-", standard input as the input and standard
// output as the output.
bool is_standard_stream(const std::string &file);

// The names --type takes, as its line in --help lists them: "wav", "flac"... Each is an extension
// the save plan knows (container_of_extension), as are "aif", "aifc" and "oga", which it takes too.
const std::vector<const char *> &stream_type_names();

// Why the window cannot start as the command line asks, or "" when it can: "-" (standard input)
// is no file the window can load.
std::string window_refusal(const command_line &c);

// The scale a text asks for: a whole number from 1 to 4, else 0.
int parse_scale(const char *text);

// The one line for standard error after a bad command line: the reason and the usage.
std::string usage_error_line(const std::string &reason);

// The program's exit statuses: main's and the batch mode's, as --help and the manual page list
// them.
constexpr int exit_done = 0;          // the window closed, the batch's output written, a text shown
constexpr int exit_failed = 1;        // the batch mode could not use a file or the range
constexpr int exit_usage = 2;         // a command line that cannot be used
constexpr int exit_no_window = 255;   // no display, or none that opens the window

struct exit_status_meaning {
    int status;
    const char *meaning;  // for --help: lines after the first start with a newline
};

// Every exit status, in the order --help lists them.
const std::vector<exit_status_meaning> &exit_statuses();

// --help's text and --version's line, each ending in a newline.
std::string help_text();
std::string version_text();
