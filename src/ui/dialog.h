// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog: its rows, the table that fills them, the texts they show, the keys that stand
// for buttons, and the message boxes.
#pragma once
#include <allegro.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "effect.h"
#include "meter_panel.h"
#include "strip_view.h"

// Rows of the main dialog, each named at its index in the table (main_dialog::fill, whose build
// fails when a row of the table is not at its name's index). The command loop dispatches on the
// row that closed the dialog.
enum row {
    row_view = 0,
    row_position = 1,
    row_play = 2,
    row_load = 3,
    row_save = 4,
    row_help = 5,
    row_about = 6,
    row_quit = 7,
    row_rotation_label = 8,
    row_rotation_full = 9,  // "0-360"
    row_rotation_half = 10, // "0-180-0"
    row_direction_label = 11,
    row_dir_right = 12,
    row_dir_left = 13,
    row_transition_label = 14,
    row_linear = 15,
    row_smooth = 16,
    row_start_label = 17,
    row_stop_label = 18,
    row_position_label = 19,
    row_length_label = 20,
    row_start_field = 21,
    row_stop_field = 22,
    row_position_field = 23,
    row_length_field = 24,
    row_twist = 25,
    row_rotations_label = 26,
    row_rotations_scale = 27,
    row_rotations = 28,
    row_idle = 29,          // invisible: rests until input while idle, watches the voice, takes the keys
    row_undo = 30,
    row_status = 31,
    row_overview = 32,      // under the strip: where the view lies, while zoomed in
    row_selection_length = 33,
    row_selection_ends = 34,
    row_view_time = 35,
    row_stereo_panel = 36,  // the stereo field panel: goniometer, correlation and peaks
    row_preview = 37,       // beside "Do the Twist": loops the selection as the twist would make it
    row_fade_label = 38,
    row_fade_scale = 39,
    row_fade = 40,          // the slider of fade edges
    row_fit = 41,           // "keep under full scale"
    row_drawn = 42,         // "drawn", the third transition: the course drawn over the selection
    row_redo = 43,          // beside "undo": takes an undo back, as Ctrl+Y
    row_ruler = 44,         // under the position slider: the view's times
    row_device = 45,        // beside "play": the box of the sound devices, as D
    row_meters = 46,        // right of the stereo field: the level meters, while a voice plays
    row_end = 47,           // terminator
    row_count
};

// Commands of keys that have no row of their own: run gives them as it gives a row's index.
enum key_command {
    key_play_selection = row_count + 1,  // Shift+Space
    key_loop_selection,                  // L
    key_redo,                            // Ctrl+Y, Ctrl+Shift+Z, as the row "redo"
    key_zoom_in,                         // Ctrl+1
    key_zoom_out,                        // Ctrl+3
    key_fit_selection,                   // Ctrl+E
    key_whole_view,                      // Ctrl+F
    key_peaks_view,                      // W: the peaks view or the classic picture
    key_typed_times,                     // Ctrl+T, or a double click on the selection's times
    key_select_all,                      // Ctrl+A
    key_preview,                         // P, as the row "preview"
    key_headroom,                        // H: what the twist would clip, on the status line
    key_add_marker,                      // M: a marker at the play position
    key_perform,                         // R: while previewing, a performance, or its take kept
    key_write_course,                    // Ctrl+K: the drawn course written to a course file
    key_read_course,                     // Ctrl+J: a course file read in as the drawn course
};

constexpr int esc_result = -1;  // what the dialog gives when Esc closed it

constexpr int text_size = 256;

// The texts of the rows that show numbers and states, each in a buffer of its own that its row
// points at.
struct dialog_texts {
    char start[text_size];       // the selection's first column
    char stop[text_size];        // and the column past its end
    char position[text_size];    // the time at the position slider, or being played
    char length[text_size];      // the sample's length
    char play_label[text_size];  // "play" or "stop"
    char status[text_size];      // the status line under the dialog
};

// What the open dialog asks of the rest of the program. The dialog itself knows nothing of the
// sample or the voices: its idle row and its position slider call these.
class dialog_events {
public:
    // Called while the dialog waits: follow what plays, take a turn of the wheel, and draw what
    // changed. True while something changes without input (a play): called again in about
    // 10 ms. Else the dialog rests until input comes, 250 ms at the most.
    virtual bool idle() = 0;
    // The position slider moved.
    virtual void position_moved() = 0;

protected:
    ~dialog_events() = default;
};

class main_dialog {
public:
    main_dialog() = default;
    main_dialog(const main_dialog &) = delete;
    main_dialog &operator=(const main_dialog &) = delete;

    // Fills the table: the rows point at the texts, the strip's view and texts, the stereo
    // panel's bitmap, the level meters, and `events` for the idle row and the slider. The numeric
    // rows show "field #1" .. "field #4" until a command writes them.
    void fill(dialog_events &events, strip_view &view, BITMAP *panel);

    // Runs the dialog until a row closes it, or a key or the window's close button stands in for
    // a button; returns that row (row_idle never), a key_command, or esc_result. The keys are
    // taken while it runs.
    int run();

    dialog_texts texts;
    // The level meters' row's own state and bitmap: what plays is measured into it, and a click
    // on a lit clip mark clears it while the dialog runs.
    meter_panel &meters() { return meters_; }

    const DIALOG &row(int index) const { return rows_[index]; }
    // Draws rows again while the dialog stays open, under a pointer_hidden.
    void draw(std::initializer_list<int> rows);
    // Draws the position field. Its text is padded with blanks that reach under the left edge of
    // "Do the Twist", so the button is drawn again over it.
    void draw_position();

    // The effect's options as the radio buttons, the sliders of rotations and fade edges and the
    // check box set them (with "drawn", the course is the strip's: strip_view::course).
    twist_options twist_choice() const;
    // The transition "drawn" and the rotation "0-360" chosen, as a click on them would (the
    // rows drawn again by the caller). True when the rotation was "0-180-0".
    bool choose_drawn_course();
    // The transition's radio buttons choose `transition`.
    void set_transition(twist_transition transition);
    // The position slider, in view columns (0 .. 700).
    int position_columns() const { return rows_[row_position].d2; }
    void set_position_columns(int columns) { rows_[row_position].d2 = columns; }

    void set_status(const std::string &text);
    void set_play_label(bool playing);

private:
    DIALOG rows_[row_count];
    meter_panel meters_;
};

// While it lives, the library's pointer is off the screen, so that drawing under it leaves no
// patch of what was there before.
class pointer_hidden {
public:
    pointer_hidden() { scare_mouse(); }
    ~pointer_hidden() { unscare_mouse(); }
    pointer_hidden(const pointer_hidden &) = delete;
    pointer_hidden &operator=(const pointer_hidden &) = delete;
};

// Takes the keys for the buttons (Space play/stop, D the sound device, Ctrl+O, Ctrl+S, Ctrl+Z,
// Ctrl+Y, T for "Do the Twist"), the view's keys, M for a marker, R for a performance, Ctrl+K
// and Ctrl+J for the course file, and the window's close button ("quit") from the library, from install_command_keys to
// remove_command_keys; main_dialog::run acts on them.
void install_command_keys();
void remove_command_keys();

// The box for typing the selection's ends: "from" and "to" fields editing `from` and `to`
// (buffers of `size` bytes), their texts opening selected so that typing replaces them
// (typed_over_field.h), the keys going to "to" when `focus_to`, and under them `problem` when
// the last try was refused. True when Return or "Select" closed it, false for "Cancel" or
// Esc.
bool ask_times(char *from, char *to, int size, const char *problem, bool focus_to);

// A box titled `title` with a list of `lines` (as many as fit on the screen shown at a time, the
// others a scroll away), the line `chosen` selected, and "OK" and "Cancel" under it: the arrow
// keys, Home, End, PgUp and PgDn move the selection, Return, "OK" or a double click choose it.
// The index of the line chosen, or -1 for "Cancel" or Esc.
int choose_from_list(const char *title, const std::vector<std::string> &lines, int chosen);

// The invisible row that makes a modal box rest as the main dialog does: while the box has
// nothing to do, it waits for input (input_wait::rest), 250 ms at the most. Every box of the
// program's own carries one (show_pages, ask_times, ask and tell); the library's file selector
// (choose_file) carries the library's own, whose rest is made the same wait while it runs.
int rest_proc(int msg, DIALOG *d, int c);

// Turns the whole window white: a file selector or message box can leave marks on the window's
// background, which no row repaints.
void clear_window();

// A page of a box of pages: its heading and `count` lines of text under it.
struct message_page {
    const char *heading;
    const char *const *lines;
    int count;
};

// A box of `count` pages (at most 16, each of at most 24 lines), one shown at a time: its heading
// with "page N of M" beside it and a line under both, its lines a third of a line apart, and the
// buttons "< PgUp", "PgDn >" and "OK". PgDn or "PgDn >" shows the next page, PgUp or "< PgUp"
// the one before; Return, Space and Esc close the box (the keys stay on "OK"). The box keeps the
// size of its largest page, centred on the screen.
void show_pages(const message_page pages[], int count);

// A question box as the library's alert3 lays it out (up to three lines of text centred, up to
// three buttons side by side and their keys), its lines 12 rows apart where the alert's touch,
// with the keyboard focus kept on the first button even while the pointer lies over the box:
// Return and Space answer with it. It carries the row that rests. 1, 2 or 3 for the button
// chosen; 3 also for Esc.
int ask(const char *line1, const char *line2, const char *line3, const char *button1, const char *button2,
        const char *button3, int key1, int key2, int key3);

// A message box of up to three lines with an "OK" button, which Return also answers.
void tell(const char *line1, const char *line2, const char *line3 = nullptr);

// The library's file selector titled `title`, starting from and writing back `path` (a buffer of
// `path_bytes`), listing the files of `extensions` ("wav;flac"), 200 x 400 in the middle of the
// window, drawn in the spaced font (spaced_font.h). False when it was cancelled.
bool choose_file(const char *title, char *path, const char *extensions, int path_bytes);

// The window library and its version, for the about box: "Allegro 4.4.3".
std::string toolkit_version();
