// SPDX-License-Identifier: GPL-3.0-or-later
// The program's thread waiting for input while a dialog has nothing to do: until the pointer, a
// mouse button, the wheel or a key moves (the library's callbacks say so, from its background
// thread), the window's close button is pressed, a watched descriptor (the MIDI knob's) has
// something to read, or a time passes. A waiting dialog so wakes for what it must answer, and
// otherwise only at the end of the time.
#pragma once
#include <chrono>

namespace input_wait {

// How long a dialog waits for input at the most: while something changes without input (a play:
// the play head, the position field, the stereo field), and at rest.
constexpr std::chrono::milliseconds busy_wait{10};
constexpr std::chrono::milliseconds rest_wait{250};

// Takes the library's mouse callback and low-level keyboard callback, from watch until unwatch,
// after install_mouse and install_keyboard.
void watch();
void unwatch();

// While it is watched, a wait also ends when `descriptor` is readable, after calling
// `on_readable(context)` on the program's thread to read what came (in every dialog, the
// library's boxes too, so that nothing is left to wake the next wait at once). One at a time;
// -1 watches none.
void watch_descriptor(int descriptor, void (*on_readable)(void *), void *context);

// Ends the wait under way, or the next one, at once: for what comes through another callback (the
// window's close button). From any thread.
void note();

// How many times input has come so far: a change since the last look means something moved.
unsigned long inputs();

// On the program's thread, between two updates of a dialog: lets the library's background thread
// send what was drawn (background_thread::hurry), then waits until input comes or `longest` has
// passed, 10 ms at the most for half a second after the last input (what follows a click
// without more input, as the library's wait for a double click, is seen as soon as before).
// Input that came since the last wait ended ends this one at once.
void rest(std::chrono::milliseconds longest);

}  // namespace input_wait
