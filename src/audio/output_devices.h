// SPDX-License-Identifier: GPL-3.0-or-later
// The sound devices the program can play on: ALSA's PCMs as the system lists them (its
// configuration's "default", "pulse", "pipewire" or "jack" where their plugins are there, each
// card's "hw:" and "plughw:"), by name with what ALSA says of each.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The device that plays when none is chosen: whatever the system's ALSA configuration makes its
// default.
constexpr const char *default_device_name = "default";

struct output_device {
    std::string name;         // what snd_pcm_open takes: "default", "hw:CARD=PCH,DEV=0"
    std::string description;  // one line, "" when ALSA says nothing of it
};

// One entry of ALSA's list of PCMs as it gives it (snd_device_name_hint): its NAME, its DESC (of
// one or more lines) and its IOID ("Output", "Input", or "" for a device of both ways).
struct device_hint {
    std::string name;
    std::string description;
    std::string direction;
};

// The devices that play among `hints`, in their order, each once: "default" first (added when
// the list leaves it out, as ALSA's own lists do where its configuration gives it no
// description), the ones for input only left out, each description's lines joined by ", ".
std::vector<output_device> playable_devices(const std::vector<device_hint> &hints);

// The devices this system's ALSA lists now, as playable_devices makes them.
std::vector<output_device> output_devices();

// The index of the device called `name` in `devices`; one named nowhere in them is added at the
// end (a name given on the command line, or remembered, that ALSA does not list), so that a
// list of them can show it chosen.
std::size_t index_with(std::vector<output_device> &devices, const std::string &name);

// A line for each device, its name first and its description in a column two blanks past the
// longest name: "default     ALSA's default output"; a device without one, its name alone.
std::vector<std::string> device_lines(const std::vector<output_device> &devices);
