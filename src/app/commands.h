// SPDX-License-Identifier: GPL-3.0-or-later
// The program's state, one unit for each concern, and the commands that the dialog's rows and
// keys stand for, which coordinate those units:
//   document       the sample's data, tags, form, undo and redo, whether it is saved, and the
//                  file it came from (its path and identity, and a journal's source);
//   player         the voices and what they play;
//   strip_view     which frames the strip shows, the selection, the band and the play head;
//   stereo_panel   the stereo field panel;
//   main_dialog    the rows, their texts, the keys and the level meters with their clip marks;
//   unsaved_work   the unsaved operations, on the disk, for a start after a crash to replay,
//                  and what the last save left for an undo past it;
//   knob           the MIDI knob: the sequencer client and its learned controller.
// The commands sit in files by what they coordinate: commands.cpp the loop, what the rows show
// and the selection; app_load_save.cpp loading, saving and the file the document came from, and
// the course file; app_play.cpp playing and previewing; app_perform.cpp a performance over the
// preview; app_edit.cpp twisting, undoing and redoing; app_recover.cpp the journal and recovery;
// app_knob.cpp the knob; app_help.cpp the help and about texts.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialog.h"
#include "document.h"
#include "journal.h"
#include "knob.h"
#include "performance_input.h"
#include "performance_take.h"
#include "unsaved_work.h"
#include "player.h"
#include "stereo_panel.h"
#include "strip_view.h"
#include "twist_plan.h"

// The file selector's path buffer, in bytes. The selector keeps a path whole up to two bytes
// short of its buffer (it saves room for a closing '/'), and its own working buffers hold 1024
// bytes: this size lets through every path the selector itself can hold, up to 1022 characters.
constexpr int path_size = 1024;

// A performance while the selection loops in preview: where its angle comes from, the blocks
// noted so far, and the angle the loop turns by now.
struct performance {
    std::unique_ptr<performance_input> input;
    std::optional<performance_take> take;  // none while no performance goes on
    double degrees = 0;
    bool on() const { return take.has_value(); }
};

// The file selectors' paths, each kept from one use to the next: the sound's (load and save),
// and the course file's (Ctrl+K and Ctrl+J).
struct selector_paths {
    char sound[path_size] = "";
    char course[path_size] = "";
};

class application final : public dialog_events {
public:
    application() = default;
    application(const application &) = delete;
    application &operator=(const application &) = delete;

    // Once the screen is set: the settings, the picture, the stereo panel, the dialog and its
    // keys. The sound plays on `device` (--device), else on the one the settings remember, else
    // on ALSA's default.
    void open(const std::string &device = "");
    // Gives back the keys and releases the voice, the sample and the panel, before the library
    // shuts down.
    void close();

    // After a run that did not end cleanly: offers to replay its journal, and does so when the
    // user chooses Recover. True when a document was recovered (`file_argument`, a file named on
    // the command line, is then not loaded, and the status line says so).
    bool offer_recovery(const std::string &file_argument = "");

    // Loads `path` (from the command line) as load does with a chosen file: the same loader,
    // message box on a refusal, console dump, picture, fields, status line and title. The file
    // selector then starts from the file's path.
    void load_at_start(const std::string &path);

    // The command loop: runs the dialog and carries out the command that closed it, until a
    // quit is confirmed.
    void run();

private:
    // What the dialog asks while it stays open.
    bool idle() override;
    void position_moved() override;

    // Carries out one command (a row or a key_command); false when the program is to end.
    bool carry_out(int command);

    void on_press();  // a press on the strip ended: the fields show the range
    void show_selection(view_range columns);
    void on_typed_times();
    void on_select_all();
    void on_peaks_view();
    void on_play();
    void on_play_selection(bool loop);
    void on_preview();
    void on_choose_device();
    void preview(frame_range range);
    void preview_options_changed();
    twist_options chosen() const;
    void take_choice();
    void course_shaped();
    void show_preview_forecast();
    void on_headroom();
    void on_perform();
    std::unique_ptr<performance_input> performance_source();
    void begin_performance();
    void perform_step();
    twist_plan performance_plan(double degrees) const;
    void keep_take();
    void drop_take();
    void on_load();
    void load_chosen();
    bool on_save();  // true when the sound was saved
    bool document_changed_at(const char *path) const;
    void on_write_course();
    void on_read_course();
    void choose_course_file_from_sound_folder();
    void on_twist();
    void on_undo_or_redo(bool redo);
    void on_add_marker();
    void remove_marker(std::size_t index);
    bool on_quit();  // true when the program may end
    void open_knob(knob_controller remembered);
    void close_knob();
    void follow_knob();

    bool may_drop_twist(const char *before);
    // Writes what a change of the document did (from state `from`) to the journal, beginning it
    // at the first change since the load or the last save. "" or, when it could not, what the
    // status line adds.
    std::string journal_change(journal_op op, uint64_t from);
    bool recover(found_journal &found);
    // Before a command changes the data or the journal: waits for the frames being written.
    void settle_journal();
    // True while the journal writes frames on its thread; says so once they are written.
    bool follow_catching_up();
    // The status line once they are written: the undo's, and that they are, or why not.
    void show_caught_up(const std::string &failure);
    void start_playing(frame_range frames, bool loop, const std::string &what);
    void stop_playing();
    void show_loaded();
    void redraw_picture();
    void show_panel();
    void show_heard(int64_t frame);
    void show_levels(int64_t frame);
    void show_position();
    void show_unsaved();
    std::string range_text(frame_range r) const;
    bool follow_playing();

    main_dialog dialog_;
    document doc_;
    player player_;
    strip_view view_{doc_};
    stereo_panel panel_;
    selector_paths paths_;
    unsaved_work work_;
    // While the journal writes an undo's frames on its thread: the status line before
    // unsaved_work::catching_up_text, which the idle row completes once they are written.
    std::string catching_up_status_;
    knob knob_;
    uint32_t position_frame_ = 0;    // where "play" starts: the slider's frame, or a clicked one
    std::chrono::steady_clock::time_point playing_shown_{};  // when follow_playing last drew the panel
    // The options the dialog showed at the last look, and what a preview plays with them.
    twist_options choice_seen_{};
    twist_plan preview_plan_{};
    // The twisted frames just heard while previewing, for the stereo field and the level meters.
    std::vector<unsigned char> preview_scratch_;
    performance performance_;
};
