#include "commands.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "effect.h"
#include "stereo_field.h"
#include "twirlix.h"
#include "wav_messages.h"
#include "wavfile.h"
#include "window_title.h"
#include "zoom.h"

namespace {

void set_play_label(app_state &app, bool playing)
{
    app.playing = playing;
    std::sprintf(app.numfield[4], "%s", playing ? "stop" : "play");
}

// Gives the held voice back to the library. The voice plays a record that shares the sample's
// data: it goes before the sample can.
void release_voice(app_state &app)
{
    if (app.voice >= 0) {
        deallocate_voice(app.voice);
        app.voice = -1;
    }
    app.heard = {};
    app.voice_sample = SAMPLE{};
}

// Starts a voice on the current sample from `from_frame` on, up to the end of the asked-for
// frames. The voice gets a record of its own that begins at that frame, so the library is only
// ever asked to start at frame 0 and never holds more frames than it can index; a longer stretch
// goes on with a next voice. A looping selection that one voice holds loops in the mixer itself,
// without a gap.
bool start_voice(app_state &app, uint32_t from_frame)
{
    release_voice(app);
    app.heard = window_from(from_frame, app.asked.end);
    app.voice_sample = window_sample(*app.snd, app.heard);
    app.voice = allocate_voice(&app.voice_sample);
    if (app.voice < 0)
        return false;
    if (app.looping && app.heard.first_frame == app.asked.first && app.heard.end_frame() == app.asked.end)
        voice_set_playmode(app.voice, PLAYMODE_LOOP);
    voice_start(app.voice);
    return true;
}

void set_status(app_state &app, const std::string &text)
{
    std::snprintf(app.status, sizeof app.status, "%s", text.c_str());
}

// The stereo field panel shows the selected frames, or the whole sample when none are selected.
void show_field(app_state &app)
{
    if (!app.snd) {
        draw_field(app.field, nullptr, {0, 0});
        return;
    }
    frame_range frames = selected_frames(app);
    if (frames.frames() == 0)
        frames = {0, frames_of(app.snd)};
    draw_field(app.field, static_cast<const uint16_t *>(app.snd->data), frames);
}

void stop_playing(app_state &app)
{
    const bool was_playing = app.playing;
    if (app.voice >= 0)
        voice_stop(app.voice);
    release_voice(app);
    set_play_label(app, false);
    app.looping = false;
    twirlix::head = -1;  // the strip is drawn again without it when the dialog reopens
    show_position(app);  // the position field shows the slider's time again
    if (was_playing)
        show_field(app);  // and the stereo field the selection again (else it shows it still)
}

// Starts playing `frames` of the current sample (a non-empty stretch), looping them or not.
// Says why nothing plays when there is no sound output or no voice.
void start_playing(app_state &app, frame_range frames, bool loop, const std::string &what)
{
    if (!app.no_sound.empty()) {
        set_status(app, "No sound output: " + app.no_sound);
        return;
    }
    set_play_label(app, true);
    app.asked = frames;
    app.looping = loop;
    if (!start_voice(app, frames.first)) {
        set_status(app, "No sound voice is free: nothing plays");
        return;
    }
    set_status(app, what);
}

// The data changed or the selection moved: the strip and the stereo field show them anew.
void redraw_picture(app_state &app)
{
    refresh_view(app);
    show_field(app);
}

// Replaces the current sample, after the new one has been read and accepted.
void take_sample(app_state &app, SAMPLE *snd)
{
    stop_playing(app);
    if (app.snd)
        destroy_sample(app.snd);
    app.snd = snd;
    app.undo.clear();
    app.undo.fit_sample(2 * uint64_t{snd->len});
    app.undo.prepare(2 * uint64_t{snd->len});
    app.version = app.saved_version = ++app.last_version;
    // The whole sample in view, and the last drag's columns select the same part of it, in
    // whatever view they were dragged and whatever view showed until now.
    app.view = whole_view(frames_of(snd));
    app.dragged_view = app.view;
    app.selection = view_selection(app.view, app.dragged.start, app.dragged.stop);
    dump_frames(stdout, snd);
    redraw_picture(app);
    show_position(app);
    std::sprintf(app.numfield[3], "%s          ", format_time(snd->len, snd->freq).c_str());
}

// The last part of a path, as the status line names a file; a folder's path may end in '/'.
std::string shown_name(const char *path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return get_filename(p.c_str());
}

// A command that would drop a twist not yet saved asks first: true when there is none, or when
// the user clicks the command's button (`action`). Keeping the twist is what a stray key gives:
// "Cancel" comes first and has the focus (Return, Space), Esc is neither button, and the action
// has no key of its own.
bool may_drop_twist(app_state &app, const char *question, const char *action)
{
    if (!app.snd || app.version == app.saved_version)
        return true;
    return ask("The twisted sample is not saved.", question, nullptr, "Cancel", action, nullptr, 'c', 0, 0) == 2;
}

bool file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Asks before a save replaces an existing file. Keeping it is what Return and Esc give: "No"
// has the focus, and Esc is neither button.
bool may_replace(const char *name)
{
    return ask(name, "exists already. Overwrite it?", nullptr, "No", "Yes", nullptr, 'n', 'y', 0) == 2;
}

std::string range_text(const app_state &app, frame_range r)
{
    return format_time(r.first, app.snd->freq) + " to " + format_time(r.end, app.snd->freq);
}

}  // namespace

void show_position(app_state &app)
{
    if (app.snd)
        std::sprintf(app.numfield[2], "%s          ",
                     format_time(play_start_frame(app.dlg[row_position].d2, frames_of(app.snd)), app.snd->freq).c_str());
}

bool watch_voice(app_state &app)
{
    if (!app.playing || app.voice < 0 || voice_get_position(app.voice) >= 0)
        return false;
    // A stretch longer than one voice holds goes on with the next; a looping one starts again.
    uint32_t next = app.heard.end_frame();
    if (next >= app.asked.end && app.looping)
        next = app.asked.first;
    if (next < app.asked.end && start_voice(app, next))
        return false;
    const bool whole_rest = app.asked.end == frames_of(app.snd) && !app.looping;
    stop_playing(app);
    set_status(app, whole_rest ? "Played to the end" : "Played " + range_text(app, app.asked));
    return true;
}

void app_open(app_state &app)
{
    for (int i = 0; i < 5; ++i) {
        app.numfield[i] = new char[text_size];
        std::sprintf(app.numfield[i], "field #%d", i + 1);
    }
    app.field = create_bitmap(field_panel_w, field_panel_h);
    draw_field(app.field, nullptr, {0, 0});
    fill_dialog(app);
    app.snd = nullptr;
    set_play_label(app, false);
    app.filename[0] = '\0';
    app.status[0] = '\0';
}

void app_close(app_state &app)
{
    release_voice(app);
    if (app.snd)
        destroy_sample(app.snd);
    app.snd = nullptr;
    if (app.field)
        destroy_bitmap(app.field);
    app.field = nullptr;
    for (char *&buf : app.numfield) {
        delete[] buf;
        buf = nullptr;
    }
}

frame_range selected_frames(const app_state &app)
{
    return app.snd ? app.selection : frame_range{};
}

void on_range(app_state &app)
{
    app.dragged = {twirlix::start, twirlix::stop};
    app.dragged_view = app.view;
    app.selection = view_selection(app.view, twirlix::start, twirlix::stop);
    redraw_picture(app);
    std::sprintf(app.numfield[0], "%d          ", twirlix::start);
    std::sprintf(app.numfield[1], "%d          ", twirlix::stop);
}

void on_play(app_state &app)
{
    const play_press p = on_play_press(app.snd != nullptr, app.playing);
    if (p.action == press_action::none)
        return;
    if (p.action == press_action::stop) {
        stop_playing(app);
        set_status(app, "Stopped");
        return;
    }
    const uint32_t from = play_start_frame(app.dlg[row_position].d2, frames_of(app.snd));
    if (from >= frames_of(app.snd)) {
        set_status(app, frames_of(app.snd) == 0
                            ? "Nothing to play: the sample is empty"
                            : "Nothing to play after the end: move the position slider to the left");
        return;
    }
    start_playing(app, frame_range{from, frames_of(app.snd)}, false,
                  "Playing from " + format_time(from, app.snd->freq));
}

void on_play_selection(app_state &app, bool loop)
{
    if (!app.snd)
        return;
    if (app.playing) {
        stop_playing(app);
        set_status(app, "Stopped");
        return;
    }
    // The frames the twist would take: what is heard is what a twist changes.
    const frame_range range = selected_frames(app);
    if (range.frames() == 0) {
        set_status(app, "Nothing to play: drag across the strip to select a range");
        return;
    }
    start_playing(app, range, loop, (loop ? "Looping " : "Playing ") + range_text(app, range));
}

void show_heard_field(app_state &app, int64_t frame)
{
    const uint64_t window_frames = static_cast<uint64_t>(app.snd->freq) * 40 / 1000;
    const uint32_t end = static_cast<uint32_t>(frame);
    const uint32_t first = end > window_frames ? static_cast<uint32_t>(end - window_frames) : 0;
    draw_field(app.field, static_cast<const uint16_t *>(app.snd->data), {first, end});
}

int64_t playing_frame(const app_state &app)
{
    if (!app.playing || app.voice < 0)
        return -1;
    const int position = voice_get_position(app.voice);
    if (position < 0)
        return -1;
    return int64_t{app.heard.first_frame} + position;
}

namespace {

// Before a file is converted to 16-bit stereo: what it is and what it becomes. Convert is the
// first button (Return); Cancel and Esc keep everything as it was.
bool may_convert(const std::string &name, const wav_kind &kind)
{
    const std::string what = wav_messages::convert_what(name, kind);
    const std::string question = wav_messages::convert_question(kind);
    return ask(what.c_str(), question.c_str(), nullptr, "Convert", "Cancel", nullptr, 0, 'c', 0) == 1;
}

}  // namespace

void on_load(app_state &app)
{
    if (!may_drop_twist(app, "Load another sample all the same?", "Load"))
        return;
    if (!file_select_ex("Load a sample", app.filename, "WAV", path_size, 200, 300))
        return;
    load_chosen(app);
}

void load_chosen(app_state &app)
{
    const std::string name = shown_name(app.filename);
    // The header first: a file to convert is asked about before any of its data is read, and
    // before the current sample goes.
    wav_source source = open_wav(app.filename);
    if (source.ok() && source.kind().converted() && !may_convert(name, source.kind()))
        return;
    wav_load loaded = read_wav(std::move(source));
    if (!loaded.sample) {
        ask(loaded.why.c_str(), loaded.detail.c_str(), nullptr, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
        set_status(app, wav_messages::fit_status("Refused " + name + ": " + loaded.brief, name));
        return;
    }
    take_sample(app, loaded.sample);
    app.converted = loaded.kind.converted();
    app.tags = std::move(loaded.tags);
    std::string text = app.converted ? wav_messages::converted(name, loaded.kind, loaded.clamped)
                                     : "Loaded " + name + ": " + std::to_string(app.snd->freq) + " Hz, " +
                                           format_time(app.snd->len, app.snd->freq);
    if (loaded.header_frames > app.snd->len)
        text += " (cut short: read " + std::to_string(app.snd->len) + " of the header's " +
                std::to_string(loaded.header_frames) + " frames)";
    set_status(app, wav_messages::fit_status(text, name));
    update_window_title(app.filename, false);
}

void on_save(app_state &app)
{
    if (!app.snd)
        return;
    // "No" to replacing a file leads back to the selector, to choose another name.
    do {
        if (!file_select_ex("Save the sample", app.filename, "WAV", path_size, 200, 300))
            return;
        // A name typed without an extension gets ".wav" (the selector itself may have added
        // ".WAV", its filter's spelling, to a new name).
        char *ext = get_extension(app.filename);
        if (ext[0] == '\0' && std::strlen(app.filename) + 4 < path_size)
            std::strcat(app.filename, ".wav");
        else if (std::strcmp(ext, "WAV") == 0 && !file_exists(app.filename))
            std::strcpy(ext, "wav");
    } while (file_exists(app.filename) && !may_replace(get_filename(app.filename)));
    const char *name = get_filename(app.filename);
    const std::string failure = save_wav(app.snd, app.filename, app.tags);
    if (!failure.empty()) {
        ask("Cannot save the sample:", failure.c_str(), nullptr, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
        set_status(app, wav_messages::fit_status(std::string("Not saved ") + name + ": " + failure, name));
        return;
    }
    app.saved_version = app.version;
    set_status(app, wav_messages::fit_status(std::string("Saved ") + name + (app.converted ? " (16-bit)" : ""), name));
    update_window_title(app.filename, false);
}

void on_twist(app_state &app)
{
    if (!app.snd)
        return;
    const frame_range range = selected_frames(app);
    if (range.frames() == 0) {
        set_status(app, frames_of(app.snd) == 0
                            ? "Nothing to twist: the sample is empty"
                            : "Nothing to twist: drag across the strip to select a range");
        return;
    }
    // The undo step is filled by the twist itself, block by block as it goes.
    uint16_t *keep = app.undo.make_step(range, app.version);
    const bool undoable = keep != nullptr;
    app.version = ++app.last_version;
    const DIALOG *dlg = app.dlg;
    const uint64_t clipped = twirlix::twist(app.snd, range, dlg[row_rotation_full].flags & D_SELECTED,
                                            dlg[row_dir_right].flags & D_SELECTED,
                                            dlg[row_linear].flags & D_SELECTED, dlg[row_rotations].d2 + 1, keep);
    redraw_picture(app);
    std::string text = "Twisted " + range_text(app, range) + ": " + std::to_string(clipped) +
                       (clipped == 1 ? " value clipped" : " values clipped");
    if (!undoable)
        text += " (too large to undo)";
    set_status(app, text);
    update_window_title(nullptr, app.version != app.saved_version);
}

void on_undo(app_state &app)
{
    frame_range undone{};
    if (!app.snd || !app.undo.undo(static_cast<uint16_t *>(app.snd->data), &undone, &app.version)) {
        set_status(app, "Nothing to undo");
        return;
    }
    redraw_picture(app);
    set_status(app, "Undid the twist of " + range_text(app, undone));
    update_window_title(nullptr, app.version != app.saved_version);
}

void on_redo(app_state &app)
{
    frame_range redone{};
    if (!app.snd || !app.undo.redo(static_cast<uint16_t *>(app.snd->data), &redone, &app.version)) {
        set_status(app, "Nothing to redo");
        return;
    }
    redraw_picture(app);
    set_status(app, "Redid the twist of " + range_text(app, redone));
    update_window_title(nullptr, app.version != app.saved_version);
}

void on_help()
{
    static const char *const lines[] = {
        "Load a WAV, drag across the strip to select, pick the options,",
        "press Do the Twist and play from the slider; undo, then save.",
        "",
        "Keys: Space play/stop from the slider, Shift+Space play the selection,",
        "L loop the selection, Ctrl+O load, Ctrl+S save, Ctrl+Z undo,",
        "Ctrl+Y (or Ctrl+Shift+Z) redo. Zoom: Ctrl+wheel over the strip, Ctrl+1 in,",
        "Ctrl+3 out, Ctrl+E fit the selection, Ctrl+F the whole; (Shift+)wheel scrolls.",
        "",
        "To compare, loop the selection with L and switch with Ctrl+Z and",
        "Ctrl+Y: the loop plays the data in place, so each change is heard at once.",
        "",
        "The end of the range: 0-360 with an odd number of rotations ends with",
        "both channels inverted, so the sound jumps back right after the range",
        "(a click on a sustained sound); 0-180-0, and even numbers, end where",
        "they began.",
        "",
        "Below the buttons: the stereo field of the selection (of the whole",
        "sample when none is selected, of what is heard while playing). L = R",
        "stands upright, L = -R lies flat; a negative correlation marks material",
        "that cancels when summed to mono.",
    };
    show_message(lines, sizeof lines / sizeof lines[0]);
}

void on_about()
{
    char allegro_line[160];
    char sndfile_version[64];
    sf_command(nullptr, SFC_GET_LIB_VERSION, sndfile_version, sizeof sndfile_version);
    std::snprintf(allegro_line, sizeof allegro_line, "Allegro %s, %s", ALLEGRO_VERSION_STR, sndfile_version);
    ask("Twirlix " TWIRLIX_VERSION, "A stereo twister for 16-bit WAV files", allegro_line, "OK", nullptr, nullptr,
        KEY_ENTER, 0, 0);
}

bool on_quit(app_state &app)
{
    return may_drop_twist(app, "Quit all the same?", "Quit");
}
