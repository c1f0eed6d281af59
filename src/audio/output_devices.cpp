// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

// A description's lines, as one: "HDA Intel PCH, ALC892 Analog".
std::string one_line(const std::string &text)
{
    std::string line;
    std::size_t from = 0;
    // The <= lets the loop take the piece after the last newline too, where substr at text.size()
    // gives "". That pass leaves `from` at text.size() + 1, which ends the loop, so an empty text
    // takes one pass and gives "".
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(from, end - from);
        if (!part.empty())
            line += (line.empty() ? "" : ", ") + part;
        from = end + 1;
    }
    return line;
}

bool listed(const std::vector<output_device> &devices, const std::string &name)
{
    return std::any_of(devices.begin(), devices.end(), [&](const output_device &d) { return d.name == name; });
}

// A hint's value, "" for none, freed as ALSA asks.
std::string hint_value(const void *hint, const char *id)
{
    // ALSA returns a malloc'd string that the caller must free, or null where the hint has no such
    // id; free accepts null as well.
    char *value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

}  // namespace

std::vector<output_device> playable_devices(const std::vector<device_hint> &hints)
{
    std::vector<output_device> devices;
    devices.push_back({default_device_name, "ALSA's default output"});
    for (const device_hint &h : hints) {
        if (h.name.empty() || h.direction == "Input")
            continue;
        const std::string description = one_line(h.description);
        // The list's own "default" adds no second entry: it can at most replace the description of
        // the one put in front above, and an empty description leaves the stock text standing.
        if (h.name == default_device_name) {
            if (!description.empty())
                devices.front().description = description;
            continue;
        }
        if (!listed(devices, h.name))
            devices.push_back({h.name, description});
    }
    return devices;
}

std::vector<output_device> output_devices()
{
    std::vector<device_hint> hints;
    void **list = nullptr;
    // Card -1 asks for the hints of all cards, and a null pointer ends the list. If the call
    // fails, `hints` stays empty and the result is "default" alone.
    if (snd_device_name_hint(-1, "pcm", &list) == 0 && list) {
        for (void **h = list; *h; ++h)
            hints.push_back({hint_value(*h, "NAME"), hint_value(*h, "DESC"), hint_value(*h, "IOID")});
        snd_device_name_free_hint(list);
    }
    return playable_devices(hints);
}

std::size_t index_with(std::vector<output_device> &devices, const std::string &name)
{
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return i;
    // Added at the end, the new entry leaves the indices of the others as they were.
    devices.push_back({name, "not in ALSA's list"});
    return devices.size() - 1;
}

std::vector<std::string> device_lines(const std::vector<output_device> &devices)
{
    std::size_t name_width = 0;
    for (const output_device &d : devices)
        name_width = std::max(name_width, d.name.size());
    std::vector<std::string> lines;
    for (const output_device &d : devices) {
        std::string line = d.name;
        // name_width is at least this name's size, so the unsigned count cannot wrap. Beside
        // "hw:CARD=PCH,DEV=0" (17 characters), "default" (7) gets 17 + 2 - 7 = 12 blanks.
        if (!d.description.empty())
            line += std::string(name_width + 2 - d.name.size(), ' ') + d.description;
        lines.push_back(line);
    }
    return lines;
}
