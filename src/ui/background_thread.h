// SPDX-License-Identifier: GPL-3.0-or-later
// The library's background thread, which reads the window's events from the X server and sends
// it what was drawn, made to rest. The library's own thread wakes every millisecond to see
// whether 10 ms have passed since it last called its functions (the X event handler, which
// sends what was drawn, waits for the server's answer and takes the events), so a window at rest
// still woke 1,000 times a second. This one is handed to the library in place of its own and
// calls the same functions: every 10 ms for half a second after anything came from the server or
// the program hurried it, at once when something comes from the server, and otherwise every
// 250 ms.
#pragma once

namespace background_thread {

// Puts this thread in place of the library's own: before allegro_init, which starts it.
void take_over();

// The program's thread drew something, or rests now: the library's functions run soon, so that
// what was drawn reaches the window, and every 10 ms for the next half second.
void hurry();

}  // namespace background_thread
