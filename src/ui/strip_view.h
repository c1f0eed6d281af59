// SPDX-License-Identifier: GPL-3.0-or-later
// The strip's view of the sample: which frames it shows, the selection, the band and the play
// head over the picture, and the texts that say where the view and the selection lie in time.
// It alone tells the class twirlix what the strip shows (the picture, the band, the course's
// place, the markers in view), through its small functions, and takes what the strip's own procedure noted there (the
// columns of a drag, a gesture, a turn of the wheel).
#pragma once
#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "document.h"
#include "frames.h"
#include "twirlix.h"
#include "twist_plan.h"

// What changes the view, besides a load and the play head.
enum class view_change {
    zoom_in,
    zoom_out,
    fit_selection,
    whole,
    wheel,  // the turn of the wheel the strip noted (twirlix::take_wheel), taken here
};

// The characters of the library's 8-pixel font that a row of the times under the fields (220
// pixels, up to the fade edges' texts) holds.
constexpr std::size_t time_text_chars = 27;

// The selection's ends, from frame `first` to frame `end`, as the row under the fields shows
// them: "from 0:52.500 to 2:37.500"; where that is longer than the row holds (both ends past 100
// minutes), "100:00.000 to 182:51.428", then "1000:00.000-1001:00.000".
std::string selection_ends_line(uint64_t first, uint64_t end, int rate_hz);

class strip_view {
public:
    explicit strip_view(const document &doc) : doc_(doc) {}
    strip_view(const strip_view &) = delete;
    strip_view &operator=(const strip_view &) = delete;

    // At start-up, once the screen is set: the picture, as an empty strip until the first load.
    void create_picture();

    // A sample was loaded: the whole of it in view, and the last drag's columns select the same
    // part of it, in whatever view they were dragged and whatever view showed until now.
    void show_loaded();
    // A press on the strip ended (twirlix::last_gesture says how): a drag selects the frames of its
    // columns in this view; a drag from an end of the band moves that end, the other one kept
    // exactly; a click empties the selection and puts the play position at its frame; a
    // Shift+click moves the nearer end to its frame. A click on a marker's label puts the play
    // position at the marker's frame, a right click there asks for the marker to go; neither
    // changes the selection.
    struct press_outcome {
        view_range columns;       // the band's columns now
        bool positioned;          // a click: play from `position_frame`
        uint32_t position_frame;  // the frame under the clicked column, or the marker's
        bool on_marker = false;   // the press was on a marker's label: the selection stays
        int removed_marker = -1;  // a right click on a marker: its index in the document's cues
    };
    press_outcome take_press();
    // Selects exactly `frames` (both ends even, within the sample) and fits the view to them
    // (typed times), or selects the whole sample, the view kept (Ctrl+A). Returns the band's
    // columns.
    view_range select_frames(frame_range frames);
    view_range select_all();

    // The strip draws each column's peaks and loudness (true), or one frame a column.
    void set_peaks_view(bool peaks) { peaks_ = peaks; }
    bool peaks_view() const { return peaks_; }
    // The data changed: the picture and the texts are made anew.
    void redraw();
    // The markers changed (one added or removed): the strip shows them as they are now.
    void show_markers();
    // While previewing, the picture shows `range` as `plan` would twist it, in the view chosen,
    // until clear_preview; both redraw.
    void show_preview(const twist_plan &plan, frame_range range);
    void clear_preview();

    // The drawn course over the selection: shown while `drawn` (the transition chosen), scaled
    // for `n` rotations. The course is kept until the selection changes (or a load), which
    // makes it the straight line again; the strip's procedure shapes it.
    void show_course(bool drawn, int n);
    const twist_course &course() const { return twirlix::shaped_course(); }
    // The course over the selection is `points` (a valid course), as if shaped there.
    void set_course(const twist_course &points);

    // The selected frames (first frame and the one past the end, both even): what the twist,
    // play-the-selection and undo take. Empty when nothing is selected or no sample is loaded.
    frame_range selected() const;
    frame_range view() const { return view_; }
    uint32_t whole_frames() const { return doc_.frames(); }
    int rate_hz() const { return doc_.rate_hz(); }
    bool zoomed_in() const;

    // Zooms or scrolls. True when the view changed and the rows that show it are to be drawn
    // again (a turn of the wheel is taken even without a sample).
    bool change(view_change what);

    // While a voice plays `frame`: when it lies outside the view, the view moves on, keeping its
    // width: to the next page when the frame lies there, else to start at the frame. True when
    // the view moved and the strip, the overview and the view's text need drawing again (the play
    // head is then taken off: the strip is drawn anew without it).
    bool follow(uint32_t frame);
    // Draws the play head of the strip's row `strip` over the column of `frame` (a frame in view).
    void move_head(const DIALOG &strip, uint32_t frame);
    // Nothing plays: the strip is drawn next without the play head.
    void drop_head();

    // The texts under the strip, for the dialog's rows: the view's part of the sample while
    // zoomed in; the selection's length and ends while there is one.
    char *view_text() { return view_text_; }
    char *selection_length_text() { return selection_length_text_; }
    char *selection_ends_text() { return selection_ends_text_; }

private:
    view_range band_columns() const;
    view_range select_exactly(frame_range frames);
    void write_texts();
    uint32_t zoom_centre() const;
    void place_course();

    const document &doc_;
    frame_range view_{};        // the frames the strip shows: the whole sample after a load
    // The selection in frames, the columns of the drag that made it and the view it was made
    // in, where the band keeps exactly those columns.
    frame_range selection_{};
    view_range dragged_{};
    frame_range dragged_view_{};
    bool peaks_ = false;
    bool course_drawn_ = false;
    frame_range course_selection_{};  // the selection the course was shaped over
    bool previewing_ = false;
    twist_plan preview_plan_{};
    frame_range preview_range_{};
    char view_text_[64] = "";
    char selection_length_text_[64] = "";
    char selection_ends_text_[64] = "";
};

// Dialog procedures of the rows under the strip: the overview band (where the view lies in the
// whole sample, drawn only while zoomed in; dp3 is the strip_view) and a row of text that clears
// its box before drawing, so a shorter text leaves nothing behind, and with d1 non-zero closes the
// dialog on a double click.
int overview_proc(int msg, DIALOG *d, int c);
int time_text_proc(int msg, DIALOG *d, int c);
