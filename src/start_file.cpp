#include "start_file.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "picture.h"
#include "twirlix.h"
#include "wavfile.h"
#include "window_title.h"

namespace {

// The last part of a path, as the status line names a file.
std::string shown_name(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return get_filename(p.c_str());
}

}  // namespace

std::string selector_path(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

void load_at_start(app_state &app, const std::string &path)
{
    const std::string kept = selector_path(path);
    if (kept.size() < sizeof app.filename)
        std::snprintf(app.filename, sizeof app.filename, "%s", kept.c_str());
    const std::string name = shown_name(path);
    wav_load loaded = read_wav(path.c_str());
    if (!loaded.sample) {
        alert(loaded.why.c_str(), loaded.detail.c_str(), nullptr, "OK", nullptr, KEY_ENTER, 0);
        std::snprintf(app.status, sizeof app.status, "%s", ("Refused " + name + ": " + loaded.brief).c_str());
        return;
    }
    SAMPLE *snd = loaded.sample;
    app.snd = snd;
    app.undo.clear();
    app.version = app.saved_version = ++app.last_version;
    dump_frames(stdout, snd);
    draw_picture(twirlix::bmp, static_cast<const uint16_t *>(snd->data), static_cast<uint32_t>(snd->len));
    show_position(app);
    std::sprintf(app.numfield[3], "%s          ", format_time(snd->len, snd->freq).c_str());
    std::string text = "Loaded " + name + ": " + std::to_string(snd->freq) + " Hz, " + format_time(snd->len, snd->freq);
    if (loaded.header_frames > snd->len)
        text += " (cut short: read " + std::to_string(snd->len) + " of the header's " +
                std::to_string(loaded.header_frames) + " frames)";
    std::snprintf(app.status, sizeof app.status, "%s", text.c_str());
    update_window_title(path.c_str(), false);
}
