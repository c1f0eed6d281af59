// SPDX-License-Identifier: GPL-3.0-or-later
// What the program remembers between runs: a small text file of "name=value" lines
// (view=peaks or view=classic; knob=CC 74 on channel 1 once a knob was learned; device=NAME
// once a sound device was chosen),
// $XDG_CONFIG_HOME/twirlix/settings (by default ~/.config/twirlix/settings).
#pragma once
#include <cstddef>
#include <string>

#include "knob_learning.h"

struct settings {
    bool peaks_view = false;  // the strip draws each column's peaks, not one frame a column
    knob_controller knob;     // the MIDI knob's learned controller, none while none was learned
    std::string device;       // the sound device chosen to play on ("device=NAME"); "" for none
};

// The settings file's path from the environment's XDG_CONFIG_HOME (when it is an absolute
// path) or HOME; "" when neither gives one.
std::string settings_path(const char *xdg_config_home, const char *home);
std::string settings_path();  // from this process's environment

// The most of a settings file that is read: far more than the program ever writes.
constexpr std::size_t settings_most_bytes = 4096;

// The settings in the file at `path`; the defaults for what it does not say (or when it is
// missing, unreadable or not a regular file). Lines it does not know are passed over, and so is
// what lies past its first settings_most_bytes.
settings read_settings(const std::string &path);

// Writes `s` to `path` whole (its folders made as needed), replacing the file only once the new
// one is written: its view, its knob once one was learned, and its device when one was chosen
// (a name with a control character in it, which no line could hold, is left out). Returns an
// empty string, else the reason.
std::string write_settings(const std::string &path, const settings &s);
