// The main dialog: its rows, the table that fills them, and the keys that stand for buttons.
#pragma once
#include <allegro.h>

struct app_state;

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
    row_overview = 32,      // under the strip: where the view lies, while zoomed in
    row_selection_length = 33,
    row_selection_ends = 34,
    row_view_time = 35,
    row_field = 36,         // the stereo field panel: goniometer, correlation and peaks
    row_end = 37,           // terminator
    row_count
};

constexpr int esc_result = -1;  // what the dialog gives when Esc closed it

// Fills app.dlg with the main dialog's table; the rows point at app's text buffers.
void fill_dialog(app_state &app);

// Runs the dialog until a row closes it, or a key or the window's close button stands in for a
// button; returns that row (row_idle never), or esc_result.
int run_dialog(app_state &app);

// A message box of `count` lines of text and an "OK" button, which Return, Space and Esc also
// close; for more lines than the library's alert holds.
void show_message(const char *const lines[], int count);

// The library's alert3 (lines of text, up to three buttons and their keys), with the keyboard
// focus kept on the first button even while the pointer lies over the box: Return and Space
// answer with it. 1, 2 or 3 for the button chosen; 3 also for Esc.
int ask(const char *line1, const char *line2, const char *line3, const char *button1, const char *button2,
        const char *button3, int key1, int key2, int key3);

// The keys for the buttons (Space play/stop, Ctrl+O, Ctrl+S, Ctrl+Z), the view's keys (Ctrl+1,
// Ctrl+3, Ctrl+E, Ctrl+F) and the window's close
// button as "quit": taken while run_dialog runs, from install_command_keys to remove_command_keys.
void install_command_keys();
void remove_command_keys();
