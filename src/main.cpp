// Twirlix: entry point, start-up, the dialog table, the command loop and its handlers.
#include <allegro.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "effect.h"
#include "picture.h"
#include "playback.h"
#include "twirlix.h"
#include "undo.h"
#include "wavfile.h"

namespace {

// Rows of the main dialog. The command loop dispatches on the row that closed the dialog.
enum row {
    row_view = 0,
    row_position = 1,
    row_play = 2,
    row_load = 3,
    row_save = 4,
    row_help = 5,
    row_about = 6,
    row_quit = 7,
    row_rotation_full = 9,  // "0-360"; row 10 is "0-180-0"
    row_dir_right = 12,     // "right"; row 13 is "left"
    row_linear = 15,        // "linear"; row 16 is "smooth"
    row_start_field = 21,
    row_stop_field = 22,
    row_position_field = 23,
    row_length_field = 24,
    row_twist = 25,
    row_rotations = 28,
    row_idle = 29,          // invisible: rests while idle, watches the voice, takes the keys
    row_undo = 30,
    row_status = 31,
    row_end = 32,           // terminator
    row_count
};

constexpr int esc_result = -1;
// The file selector's path buffer, in bytes. The selector keeps a path whole up to two bytes
// short of its buffer (it saves room for a closing '/'), and its own working buffers hold 1024
// bytes: this size lets through every path the selector itself can hold, up to 1022 characters.
constexpr int path_size = 1024;
constexpr int text_size = 256;

// Everything the command loop works on. main owns it; the dialog's own procedures reach it
// through the rows' dp3.
struct app_state {
    DIALOG dlg[row_count];
    char *numfield[5];         // start, stop, position, length fields; the play/stop label
    char status[text_size];    // the status line under the dialog
    SAMPLE *snd = nullptr;     // the current sample
    bool playing = false;
    int voice = -1;            // the voice of the latest start, -1 when none is held
    voice_window heard{};      // the stretch of snd that the voice plays
    SAMPLE voice_sample{};     // the voice's record of that stretch: snd's data, not a copy
    char filename[path_size];  // the file selector's path, kept from one use to the next
    undo_history undo;
    // Each state of the sample's data has a number of its own (an undo gives the number back);
    // the data as last loaded or saved are saved_version.
    uint64_t version = 0;
    uint64_t saved_version = 0;
    uint64_t last_version = 0;
};

// A key that stands for a button, or the window's close button standing for "quit": noted by
// the library's callbacks and acted on by the idle row.
std::atomic<int> pending_command{0};
std::atomic<bool> keys_active{false};

int key_callback(int key)
{
    if (!keys_active.load())
        return key;
    const int scancode = key >> 8;
    const bool ctrl = (key_shifts & KB_CTRL_FLAG) != 0;
    int command = 0;
    if (scancode == KEY_SPACE && !ctrl)
        command = row_play;
    else if (ctrl && scancode == KEY_O)
        command = row_load;
    else if (ctrl && scancode == KEY_S)
        command = row_save;
    else if (ctrl && scancode == KEY_Z)
        command = row_undo;
    if (command == 0)
        return key;
    pending_command.store(command);
    return 0;  // swallowed: the focused control must not see it as well
}

void close_button_pressed()
{
    pending_command.store(row_quit);
}

// The sample's length in frames; every accepted sample's length fits 32 bits.
uint32_t frames_of(const SAMPLE *snd)
{
    return static_cast<uint32_t>(snd->len);
}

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

// Starts a voice on the current sample from `from_frame` on. The voice gets a record of its own
// that begins at that frame, so the library is only ever asked to start at frame 0 and never
// holds more frames than it can index; a sample longer than that goes on with a next voice.
bool start_voice(app_state &app, uint32_t from_frame)
{
    release_voice(app);
    app.heard = window_from(from_frame, frames_of(app.snd));
    app.voice_sample = window_sample(*app.snd, app.heard);
    app.voice = allocate_voice(&app.voice_sample);
    if (app.voice < 0)
        return false;
    voice_start(app.voice);
    return true;
}

void show_position(app_state &app)
{
    if (app.snd)
        std::sprintf(app.numfield[2], "%s          ",
                     format_time(play_start_frame(app.dlg[row_position].d2, frames_of(app.snd)), app.snd->freq).c_str());
}

void set_status(app_state &app, const std::string &text)
{
    std::snprintf(app.status, sizeof app.status, "%s", text.c_str());
}

// The invisible row: rests on idle messages so that a waiting dialog leaves the processor
// alone, turns the button back to "play" when the voice has played to its end, and closes the
// dialog on behalf of a button whose key was pressed.
int idle_proc(int msg, DIALOG *d, int)
{
    if (msg != MSG_IDLE)
        return D_O_K;
    app_state &app = *static_cast<app_state *>(d->dp3);
    if (pending_command.load() != 0)
        return D_CLOSE;
    if (app.playing && app.voice >= 0 && voice_get_position(app.voice) < 0) {
        if (app.heard.end_frame() < frames_of(app.snd) && start_voice(app, app.heard.end_frame()))
            return D_O_K;  // a sample longer than one voice holds: the next one goes on
        release_voice(app);
        set_play_label(app, false);
        set_status(app, "Played to the end");
        scare_mouse();
        object_message(&app.dlg[row_play], MSG_DRAW, 0);
        object_message(&app.dlg[row_status], MSG_DRAW, 0);
        unscare_mouse();
    }
    rest(10);
    return D_O_K;
}

// The position slider's callback: the position field follows the slider while it moves.
int position_moved(void *dp3, int)
{
    app_state &app = *static_cast<app_state *>(dp3);
    if (app.snd) {
        show_position(app);
        scare_mouse();
        object_message(&app.dlg[row_position_field], MSG_DRAW, 0);
        unscare_mouse();
    }
    return D_O_K;
}

// The status line: clears its whole row before drawing, so a shorter text leaves nothing behind.
int status_proc(int msg, DIALOG *d, int)
{
    if (msg == MSG_DRAW) {
        rectfill(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
        gui_textout_ex(screen, static_cast<const char *>(d->dp), d->x + 10, d->y + 2, d->fg, d->bg, FALSE);
    }
    return D_O_K;
}

void fill_dialog(app_state &app)
{
    const int white = makecol(255, 255, 255);
    char **numfield = app.numfield;
    void *const ctx = &app;
    static char rot_scale[] = "1   2   3   4   5   6   7   8";
    const DIALOG rows[row_count] = {
        // proc          x    y    w    h    fg bg     key flags       d1   d2 dp                                 dp2                          dp3
        {twirlix::proc,  10,  10,  700, 100, 0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     nullptr},
        {d_slider_proc,  10,  120, 700, 20,  0, white, 0, 0,          700, 0, nullptr,                           (void *)position_moved,      ctx},
        {d_button_proc,  10,  160, 50,  20,  0, white, 0, D_EXIT,     0,   0, numfield[4],                       nullptr,                     nullptr},
        {d_button_proc,  70,  160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"load",                    nullptr,                     nullptr},
        {d_button_proc,  130, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"save",                    nullptr,                     nullptr},
        {d_button_proc,  190, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"help",                    nullptr,                     nullptr},
        {d_button_proc,  250, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"about",                   nullptr,                     nullptr},
        {d_button_proc,  310, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"quit",                    nullptr,                     nullptr},
        {d_text_proc,    10,  200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Rotation",                nullptr,                     nullptr},
        {d_radio_proc,   10,  210, 50,  20,  0, white, 0, D_SELECTED, 0,   0, (void *)"0-360",                   nullptr,                     nullptr},
        {d_radio_proc,   10,  230, 50,  20,  0, white, 0, 0,          0,   0, (void *)"0-180-0",                 nullptr,                     nullptr},
        {d_text_proc,    100, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Direction",               nullptr,                     nullptr},
        {d_radio_proc,   100, 210, 50,  20,  0, white, 0, D_SELECTED, 1,   0, (void *)"right",                   nullptr,                     nullptr},
        {d_radio_proc,   100, 230, 50,  20,  0, white, 0, 0,          1,   0, (void *)"left",                    nullptr,                     nullptr},
        {d_text_proc,    190, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Transition",              nullptr,                     nullptr},
        {d_radio_proc,   190, 210, 50,  20,  0, white, 0, D_SELECTED, 2,   0, (void *)"linear",                  nullptr,                     nullptr},
        {d_radio_proc,   190, 230, 50,  20,  0, white, 0, 0,          2,   0, (void *)"smooth",                  nullptr,                     nullptr},
        {d_rtext_proc,   370, 160, 50,  20,  0, white, 0, 0,          0,   0, (void *)"start:",                  nullptr,                     nullptr},
        {d_rtext_proc,   370, 180, 50,  20,  0, white, 0, 0,          0,   0, (void *)"stop:",                   nullptr,                     nullptr},
        {d_rtext_proc,   370, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"position:",               nullptr,                     nullptr},
        {d_rtext_proc,   370, 220, 50,  20,  0, white, 0, 0,          0,   0, (void *)"length:",                 nullptr,                     nullptr},
        {d_text_proc,    430, 160, 50,  20,  0, white, 0, 0,          0,   0, numfield[0],                       nullptr,                     nullptr},
        {d_text_proc,    430, 180, 50,  20,  0, white, 0, 0,          0,   0, numfield[1],                       nullptr,                     nullptr},
        {d_text_proc,    430, 200, 50,  20,  0, white, 0, 0,          0,   0, numfield[2],                       nullptr,                     nullptr},
        {d_text_proc,    430, 220, 50,  20,  0, white, 0, 0,          0,   0, numfield[3],                       nullptr,                     nullptr},
        {d_button_proc,  550, 160, 150, 60,  0, white, 0, D_EXIT,     0,   0, (void *)"Do the Twist",            nullptr,                     nullptr},
        {d_text_proc,    10,  260, 250, 20,  0, white, 0, 0,          0,   0, (void *)"Number of rotations",     nullptr,                     nullptr},
        {d_text_proc,    10,  270, 300, 20,  0, white, 0, 0,          0,   0, rot_scale,                         nullptr,                     nullptr},
        {d_slider_proc,  9,   280, 232, 20,  0, white, 0, 0,          7,   0, nullptr,                           nullptr,                     nullptr},
        {idle_proc,      0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     ctx},
        {d_button_proc,  550, 230, 150, 20,  0, white, 0, D_EXIT,     0,   0, (void *)"undo",                    nullptr,                     nullptr},
        {status_proc,    0,   310, 800, 12,  0, white, 0, 0,          0,   0, app.status,                        nullptr,                     nullptr},
        {nullptr,        0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     nullptr},
    };
    for (int i = 0; i < row_count; ++i)
        app.dlg[i] = rows[i];
}

// ---- The handlers --------------------------------------------------------------------------

void on_play(app_state &app)
{
    const play_press p = on_play_press(app.snd != nullptr, app.playing);
    if (p.action == press_action::none)
        return;
    const uint32_t from = play_start_frame(app.dlg[row_position].d2, frames_of(app.snd));
    if (p.action == press_action::start && from >= frames_of(app.snd)) {
        set_status(app, frames_of(app.snd) == 0
                            ? "Nothing to play: the sample is empty"
                            : "Nothing to play after the end: move the position slider to the left");
        return;
    }
    set_play_label(app, p.playing);
    if (p.action == press_action::stop) {
        if (app.voice >= 0)
            voice_stop(app.voice);
        release_voice(app);
        set_status(app, "Stopped");
        return;
    }
    if (!start_voice(app, from)) {
        set_status(app, "No sound voice is free: nothing plays");
        return;
    }
    set_status(app, "Playing from " + format_time(from, app.snd->freq));
}

void redraw_picture(app_state &app)
{
    draw_picture(twirlix::bmp, static_cast<const uint16_t *>(app.snd->data), frames_of(app.snd));
}

// Replaces the current sample, after the new one has been read and accepted.
void take_sample(app_state &app, SAMPLE *snd)
{
    if (app.playing) {
        if (app.voice >= 0)
            voice_stop(app.voice);
        set_play_label(app, false);
    }
    release_voice(app);
    if (app.snd)
        destroy_sample(app.snd);
    app.snd = snd;
    app.undo.clear();
    app.version = app.saved_version = ++app.last_version;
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
// the user answers with the command's button (`action`, its key its first letter).
bool may_drop_twist(app_state &app, const char *question, const char *action)
{
    if (!app.snd || app.version == app.saved_version)
        return true;
    return alert("The twisted sample is not saved.", question, nullptr, action, "Cancel", action[0] | 0x20, 'c') == 1;
}

void on_load(app_state &app)
{
    if (!may_drop_twist(app, "Load another sample all the same?", "Load"))
        return;
    if (!file_select_ex("Load a sample", app.filename, "WAV", path_size, 200, 300))
        return;
    wav_load loaded = read_wav(app.filename);
    const std::string name = shown_name(app.filename);
    if (!loaded.sample) {
        alert(loaded.why.c_str(), loaded.detail.c_str(), nullptr, "OK", nullptr, KEY_ENTER, 0);
        set_status(app, "Refused " + name + ": " + loaded.brief);
        return;
    }
    take_sample(app, loaded.sample);
    set_status(app, "Loaded " + name + ": " + std::to_string(app.snd->freq) + " Hz, " +
                        format_time(app.snd->len, app.snd->freq));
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
    return alert3(name, "exists already. Overwrite it?", nullptr, "No", "Yes", nullptr, 'n', 'y', 0) == 2;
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
    const std::string failure = save_wav(app.snd, app.filename);
    if (!failure.empty()) {
        alert("Cannot save the sample:", failure.c_str(), nullptr, "OK", nullptr, KEY_ENTER, 0);
        set_status(app, std::string("Not saved ") + name + ": " + failure);
        return;
    }
    app.saved_version = app.version;
    set_status(app, std::string("Saved ") + name);
}

std::string range_text(const app_state &app, frame_range r)
{
    return format_time(r.first, app.snd->freq) + " to " + format_time(r.end, app.snd->freq);
}

void on_twist(app_state &app)
{
    if (!app.snd)
        return;
    const frame_range range = twist_range(frames_of(app.snd), twirlix::start, twirlix::stop);
    if (range.frames() == 0) {
        set_status(app, frames_of(app.snd) == 0
                            ? "Nothing to twist: the sample is empty"
                            : "Nothing to twist: drag across the strip to select a range");
        return;
    }
    const bool undoable = app.undo.record(static_cast<const uint16_t *>(app.snd->data), range, app.version);
    app.version = ++app.last_version;
    const DIALOG *dlg = app.dlg;
    const uint64_t clipped = twirlix::twist(app.snd, range, dlg[row_rotation_full].flags & D_SELECTED,
                                            dlg[row_dir_right].flags & D_SELECTED,
                                            dlg[row_linear].flags & D_SELECTED, dlg[row_rotations].d2 + 1);
    redraw_picture(app);
    std::string text = "Twisted " + range_text(app, range) + ": " + std::to_string(clipped) +
                       (clipped == 1 ? " value clipped" : " values clipped");
    if (!undoable)
        text += " (too large to undo)";
    set_status(app, text);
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
}

void on_help()
{
    alert("Load a WAV, drag across the strip to select, pick the options,",
          "press Do the Twist and play from the slider; undo, then save.",
          "Keys: Space play/stop, Ctrl+O load, Ctrl+S save, Ctrl+Z undo.", "OK", nullptr, KEY_ENTER, 0);
}

void on_about()
{
    char allegro_line[160];
    char sndfile_version[64];
    sf_command(nullptr, SFC_GET_LIB_VERSION, sndfile_version, sizeof sndfile_version);
    std::snprintf(allegro_line, sizeof allegro_line, "Allegro %s, %s", ALLEGRO_VERSION_STR, sndfile_version);
    alert("Twirlix " TWIRLIX_VERSION, "A stereo twister for 16-bit WAV files", allegro_line, "OK", nullptr,
          KEY_ENTER, 0);
}

// Turns the whole window white. The pointer is hidden meanwhile: the library keeps the pixels
// under it and would otherwise put back a patch of what was there before.
void clear_window()
{
    scare_mouse();
    clear_to_color(screen, makecol(255, 255, 255));
    unscare_mouse();
}

int no_graphics()
{
    if (allegro_error[0] == '\0')
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "No display could be opened.");
    allegro_message("Unable to set the graphics mode\n%s\n", allegro_error);
    return -1;
}

}  // namespace

int main(int, const char *[])
{
    // Autodetected system, the C runtime's errno and atexit, checked against the headers'
    // version (the installed library refuses to run a program that names an older one).
    // Without a system driver (no display) the library cannot even take the keyboard, so that
    // ends the program the same way as a refused graphics mode.
    if (allegro_init() != 0)
        return no_graphics();
    install_keyboard();
    install_mouse();
    install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, "");
    // The library halves every voice unless told otherwise; one voice plays at a time here, so
    // it plays at the file's own level and the mixer never clips it.
    set_volume_per_voice(0);
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 550, 0, 0) != 0)
        return no_graphics();
    twirlix::bmp = create_bitmap(700, 100);
    draw_picture(twirlix::bmp, nullptr, 0);  // an empty strip until the first load
    show_mouse(screen);
    clear_window();

    static app_state app;
    for (int i = 0; i < 5; ++i) {
        app.numfield[i] = new char[text_size];
        std::sprintf(app.numfield[i], "field #%d", i + 1);
    }
    fill_dialog(app);
    app.snd = nullptr;
    set_play_label(app, false);
    app.filename[0] = '\0';
    app.status[0] = '\0';
    keyboard_callback = key_callback;
    set_close_button_callback(close_button_pressed);

    int com;
    bool quit = false;
    do {
        keys_active.store(true);
        com = do_dialog(app.dlg, -1);
        keys_active.store(false);
        if (com == row_idle)
            com = pending_command.exchange(0);
        switch (com) {
        case row_view:
            std::sprintf(app.numfield[0], "%d          ", twirlix::start);
            std::sprintf(app.numfield[1], "%d          ", twirlix::stop);
            break;
        case row_play:
            on_play(app);
            break;
        case row_load:
            on_load(app);
            break;
        case row_save:
            on_save(app);
            break;
        case row_help:
            on_help();
            break;
        case row_about:
            on_about();
            break;
        case row_twist:
            on_twist(app);
            break;
        case row_undo:
            on_undo(app);
            break;
        case row_quit:
            quit = may_drop_twist(app, "Quit all the same?", "Quit");
            break;
        case esc_result:
        default:
            break;
        }
        // A file selector or message box can leave marks on the window's white background,
        // which no row repaints: start the next drawing of the dialog from a clean window.
        if (com == row_load || com == row_save || com == row_help || com == row_about ||
            (com == row_quit && !quit))
            clear_window();
    } while (!quit);

    set_close_button_callback(nullptr);
    keyboard_callback = nullptr;
    release_voice(app);
    if (app.snd)
        destroy_sample(app.snd);
    for (char *buf : app.numfield)
        delete[] buf;
    allegro_exit();
    return 0;
}
END_OF_MAIN()
