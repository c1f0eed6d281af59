// The strip's view of the sample: which frames it shows, the commands that zoom and scroll it,
// the play head's view, and the rows that say where the view and the selection lie in time.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "commands.h"

// Shows app.view: draws the picture of its frames, puts the selection's band on its columns in
// the view (the dragged columns while the view is the one they were dragged in) and writes the
// texts of the view and the selection.
void refresh_view(app_state &app);

// The zoom and scroll keys (key_zoom_in .. key_whole_view) and a turn of the wheel over the
// strip (key_wheel, as twirlix::wheel noted it; taken while the dialog stays open): the view
// changes, and the rows that show it are to be drawn again.
void on_view_command(app_state &app, int command);

// While a voice plays `frame`: when it lies outside the view, the view moves on, keeping its
// width: to the next page when the frame lies there, else to start at the frame. True when the
// view moved, and the strip, the overview and the view's text need drawing again.
bool follow_frame(app_state &app, uint32_t frame);

// Dialog procedures of the rows under the strip: the overview band (where the view lies in the
// whole sample, drawn only while zoomed in; dp3 is the app_state) and a row of text that clears
// its box before drawing, so a shorter text leaves nothing behind.
int overview_proc(int msg, DIALOG *d, int c);
int time_text_proc(int msg, DIALOG *d, int c);
