// SPDX-License-Identifier: GPL-3.0-or-later
// The state that the view object and the effect share with the command loop, and the view's
// dialog procedure. Only twirlix.cpp writes the state: the strip's view and the command loop
// tell it what to show, and take what the procedure noted, through the small functions below.
#pragma once
#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "course_edit.h"
#include "effect.h"
#include "frames.h"
#include "strip_markers.h"

class twirlix {
public:
    static BITMAP *bmp;  // the waveform picture, 700 x 100, at the screen's depth
    static int start;    // selected range, in view columns: 0 <= start <= stop <= 700
    static int stop;     // 700 is the boundary past the last column: the end of the sample

    // Makes the picture `bmp`, `columns` x `rows` at the screen's depth, once the screen is set.
    static void make_picture(int columns, int rows);
    // The band over the strip: view columns `start_column` .. `stop_column` (as `start`, `stop`).
    static void select(int start_column, int stop_column);
    // Nothing plays: the strip is drawn next without the play head.
    static void drop_head();
    // The markers the strip draws over the picture, band and course, from its next drawing on.
    static void show_markers(std::vector<strip_marker> shown);

    // A turn of the mouse wheel over the strip, noted by proc for the command loop: notches up
    // (positive) or down, the view column under the pointer, and whether Ctrl was held (zoom)
    // or not (scroll).
    struct wheel_turn {
        int notches = 0;
        int column = 0;
        bool zoom = false;
    };
    // Whether a turn waits to be taken, and the turn taken: the strip notes the next one afresh.
    static bool wheel_turned() { return wheel.notches != 0; }
    static wheel_turn take_wheel();

    // What the last press on the strip did, noted by proc for the command loop. `start` and
    // `stop` hold the columns of the band it leaves.
    enum class gesture_kind {
        drag,        // a new range between where the button went down and where it came up
        move_first,  // the band's first end dragged (the press lay within 3 columns of it)
        move_end,    // the band's other end dragged
        click,       // no motion: an empty range at `column`
        shift_click, // Shift held: the nearer end moves to `column`; the band stays as it was
        course,      // the drawn course was shaped (`course`); the selection stays as it was
        marker_click,   // a click on a marker's label (`marker`); the selection stays as it was
        marker_remove,  // a right click on a marker's label (`marker`); the selection stays
    };
    struct strip_gesture {
        gesture_kind kind = gesture_kind::drag;
        int column = 0;  // where the button came up, 0 .. 700
        std::size_t marker = 0;  // for a marker's gesture: its cue point's index (strip_marker::cue)
    };
    static strip_gesture last_gesture() { return gesture; }

    // The drawn course over the selection: shown while the view says so, scaled for its number
    // of rotations, between the view columns where the selection begins and ends. A press near
    // the line adds a point there and drags it, a press on a point drags it (the ends only up
    // and down), a right click on a point removes it; the points are then the ones shaped. While
    // a point is dragged, the function set by set_shaping (when one is) is called with its
    // `ctx` at each move, so that what is heard can follow.
    static void show_course(bool shown);
    static void set_course_rotations(int n);
    static void place_course(double first_x, double end_x);
    static void straighten_course();  // the straight line again
    static void set_course(const twist_course &points);  // these points, as if shaped
    static const twist_course &shaped_course() { return course; }
    static void set_shaping(void (*fn)(void *ctx), void *ctx);

    // Dialog procedure of the view strip: draws the picture with the selection band, the
    // markers and the play head, turns a press into start/stop and `gesture` (a press on a
    // marker's label into its click or right click), closing the dialog when the button is
    // released, and notes turns of the wheel in `wheel`.
    static int proc(int msg, DIALOG *d, int c);

    // Moves the play head of the strip `d` to view column `column` (-1: takes it away): the
    // column it leaves gets its picture and band back.
    static void move_head(const DIALOG *d, int column);

    // Twists the frames `range` of the 16-bit `snd` in place with all of `opt` (its rotation,
    // direction, transition or drawn course, rotations; the caller works the range out once,
    // from the selection, and keeps it for undo). Returns how many values were clamped to 0 or
    // 65535. `keep`, when given, gets the range's values as they were (the undo step's storage).
    static uint64_t twist(SAMPLE *snd, frame_range range, const twist_options &opt, uint16_t *keep = nullptr);

private:
    // What proc does with each message it answers.
    static int draw(const DIALOG *d);
    static int press(DIALOG *d);
    static int turn_wheel(const DIALOG *d, int notches);
    // A press that drags the band, from screen column `anchor_x` (the end kept) and
    // `pressed_x` where the button went down: follows it until the button comes up, the band
    // drawn as it goes, and returns the last screen column seen while the button was down.
    // `moved`: the pointer reached another column.
    static int drag_band(const DIALOG *d, int anchor_x, int pressed_x, bool &moved);
    // A press on the course (the pointer at strip pixel x, y): a right click on a point removes
    // it, a press on a point or near the line drags a point. True when the press was the
    // course's.
    static bool shape_course(DIALOG *d, int x, int y);
    // The drawn course: its line over the selection, clipped to the strip, and a small square on
    // each point; `left_x` .. `right_x` are the screen columns drawn (within the strip).
    static void draw_course(const DIALOG *d, int left_x, int right_x);
    // The whole strip: picture, band, course, markers.
    static void draw_strip(const DIALOG *d, int band_left_x, int band_right_x);
    // A press on a marker's label (strip pixel x, y): waits for the button to come up and notes
    // the click or right click in `gesture`. False when no marker's label lies there.
    static bool press_marker(int x, int y);

    static int head;  // the play head's view column, 0 .. 699, or -1 while nothing plays
    static wheel_turn wheel;
    static strip_gesture gesture;
    static bool course_shown;
    static course_lane lane;
    static twist_course course;
    static void (*shaping)(void *ctx);
    static void *shaping_ctx;
    static std::vector<strip_marker> markers;
};

// The range a drag leaves, in view columns: both ends (screen x) ordered, clamped into the view
// x .. x + w and measured from x.
struct view_range {
    int start;
    int stop;
};
view_range range_from_drag(int anchor_x, int release_x, int view_x, int view_w);
