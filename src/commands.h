// The application's state and the commands that the dialog's rows and keys stand for.
#pragma once
#include <allegro.h>

#include <cstdint>
#include <string>

#include "dialog.h"
#include "playback.h"
#include "twirlix.h"
#include "undo.h"
#include "wavfile.h"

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
    frame_range asked{};       // the frames the latest start plays: from the slider, or the selection
    bool looping = false;      // the selection plays over and over until stopped
    std::string no_sound;      // why there is no sound output; empty when there is
    char filename[path_size];  // the file selector's path, kept from one use to the next
    undo_history undo;
    // Each state of the sample's data has a number of its own (an undo gives the number back);
    // the data as last loaded or saved are saved_version.
    uint64_t version = 0;
    uint64_t saved_version = 0;
    uint64_t last_version = 0;
    bool converted = false;    // the sample was converted to 16-bit stereo when it was loaded
    wav_tags tags;             // the loaded file's text tags, written again by save
    frame_range view{};        // the frames the strip shows: the whole sample after a load
    // The selection, in frames, ends even: what the twist, play-the-selection and undo take.
    // Read through selected_frames. The columns of the drag that made it (start/stop fields)
    // and the view it was made in, where the band keeps exactly those columns.
    frame_range selection{};
    view_range dragged{};
    frame_range dragged_view{};
    BITMAP *field = nullptr;   // the stereo field panel that row_field shows
    // The rows under the strip: the view's part of the sample while zoomed in, the selection's
    // length and ends while there is one.
    char view_text[64] = "";
    char selection_length_text[64] = "";
    char selection_ends_text[64] = "";
};

// The sample's length in frames; every accepted sample's length fits 32 bits.
inline uint32_t frames_of(const SAMPLE *snd)
{
    return static_cast<uint32_t>(snd->len);
}

// The selected frames (first frame and the one past the end, both even); an empty range when
// nothing is selected or no sample is loaded.
frame_range selected_frames(const app_state &app);

// Gives the state its text buffers and first texts; app_close releases the voice, the sample and
// the buffers.
void app_open(app_state &app);
void app_close(app_state &app);

// Commands of keys that have no row of their own: the command loop gets them from run_dialog
// as it gets a row's index.
enum key_command {
    key_play_selection = row_count + 1,  // Shift+Space
    key_loop_selection,                  // L
    key_redo,                            // Ctrl+Y, Ctrl+Shift+Z
    key_zoom_in,                         // Ctrl+1
    key_zoom_out,                        // Ctrl+3
    key_fit_selection,                   // Ctrl+E
    key_whole_view,                      // Ctrl+F
    key_wheel,                           // the wheel turned over the strip (taken in place)
};

// The commands, each run when its row (or key) closed the dialog.
void on_range(app_state &app);  // a drag ended: the fields show the range
void on_play(app_state &app);
void on_play_selection(app_state &app, bool loop);
void on_redo(app_state &app);
void on_load(app_state &app);
// Loads the file app.filename names, as load does once a file is chosen: the question before a
// conversion, the refusal's message, the console dump, picture, fields, status line and title.
void load_chosen(app_state &app);
void on_save(app_state &app);
void on_twist(app_state &app);
void on_undo(app_state &app);
void on_help();
void on_about();
bool on_quit(app_state &app);   // true when the program may end

// While the dialog waits: when the voice has played to its end, goes on with the next voice of
// a stretch longer than one holds (or from the start of a looping selection), or turns the
// button back to "play". True when the label and status line changed.
bool watch_voice(app_state &app);

// The frame being played, or -1 when nothing plays.
int64_t playing_frame(const app_state &app);

// While a voice plays: the stereo field panel shows the last 40 ms heard before `frame`.
void show_heard_field(app_state &app, int64_t frame);

// The position field shows the time at the position slider's frame.
void show_position(app_state &app);
