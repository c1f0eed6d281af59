// The command line: what the program is asked to do before anything else starts.
//
//   twirlix [FILE]                         the window, with FILE loaded
//   twirlix --help | --version             a text on standard output
//   twirlix --twist --from SECONDS --to SECONDS [--rotations N] [--there-and-back] [--left]
//           [--smooth] IN.wav -o OUT.wav   the batch mode: one twist, no window
#pragma once
#include <cstdint>
#include <string>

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
    std::string in;
    std::string out;
    exact_seconds from;
    exact_seconds to;
    twist_options twist;  // the dialog's choices as it first opens, changed by the options
};

struct command_line {
    enum mode_t { window, help, version, twist, bad } mode = window;
    std::string file;     // window: the file to load at the start, empty for none
    batch_options batch;  // twist: what the batch mode does
    std::string error;    // bad: why, in a few words (the usage line follows it)
};

command_line parse_command_line(int argc, const char *const argv[]);

// The one line for standard error after a bad command line: the reason and the usage.
std::string usage_error_line(const std::string &reason);

// --help's text and --version's line, each ending in a newline.
std::string help_text();
std::string version_text();
