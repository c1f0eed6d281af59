// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "file_replace.h"
#include "path_name.h"
#include "read_fully.h"

std::string settings_path(const char *xdg_config_home, const char *home)
{
    const std::string folder = xdg_folder(xdg_config_home, home, ".config");
    return folder.empty() ? folder : folder + "/settings";
}

std::string settings_path()
{
    return settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

namespace {

// A name that a line of the file holds as it is: not empty, no control character.
bool one_line_name(const std::string &name)
{
    return !name.empty() &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

settings read_settings(const std::string &path)
{
    settings s;
    // Only as much of it as any settings file holds: a link to a device or a FIFO, or a file
    // that never ends, cannot keep the program from starting.
    std::string text;
    read_start_of_file(path, settings_most_bytes, text);
    std::istringstream in(text);
    std::string line;
    const std::string device_key = "device=";
    while (std::getline(in, line)) {
        if (line == "view=peaks")
            s.peaks_view = true;
        else if (line == "view=classic")
            s.peaks_view = false;
        else if (line.compare(0, 5, "knob=") == 0)
            s.knob = controller_from_text(line.substr(5));
        else if (line.compare(0, device_key.size(), device_key) == 0 && one_line_name(line.substr(device_key.size())))
            s.device = line.substr(device_key.size());
    }
    return s;
}

namespace {

// Makes the folders of `path` (all but its last part), as mkdir -p does.
std::string make_folders(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return folder + ": " + std::strerror(errno);
    }
    return "";
}

}  // namespace

std::string write_settings(const std::string &path, const settings &s)
{
    if (path.empty())
        return "no folder for settings: neither XDG_CONFIG_HOME nor HOME is set";
    std::string failure = make_folders(path);
    if (!failure.empty())
        return failure;
    file_replacement file;
    if (const int err = file.begin(path.c_str()))
        return path + ": " + file_replacement::failure_text(err);
    std::string text = std::string("view=") + (s.peaks_view ? "peaks" : "classic") + "\n";
    if (s.knob.known())
        text += "knob=" + controller_text(s.knob) + "\n";
    if (one_line_name(s.device))
        text += "device=" + s.device + "\n";
    if (!write_fully(file.fd(), text.data(), text.size(), 0))
        return path + ": " + std::strerror(errno);
    if (const int err = file.commit())
        return path + ": " + file_replacement::failure_text(err);
    return std::string();
}
