// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_wait.h"

#include <allegro.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "background_thread.h"

namespace input_wait {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto lively_for = std::chrono::milliseconds(500);  // after input: 10 ms waits

std::mutex mutex;
unsigned long count = 0;       // under `mutex`: inputs so far
clock::time_point last_input;  // under `mutex`: when the last came
unsigned long count_seen = 0;  // the program's thread's own: the count when its last wait ended

// What note() writes to so that a wait under way ends: made once, on the first use, which
// watch() makes before the first callback can come; not as the program starts, when it would
// take the number of a standard stream the program was started without, which the batch mode
// must find closed. Without it (the system refused one) a wait ends at its time.
int wake()
{
    static const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

// Empties wake() of the notes it holds: the count says what came, and a note already counted must
// not end the next wait.
void take_wakes()
{
    uint64_t wakes = 0;
    if (wake() >= 0 && ::read(wake(), &wakes, sizeof wakes) < 0) {
        // None there: nothing to take.
    }
}

// The program's thread's own: the descriptor watched beside wake(), and what reads it.
int watched = -1;
void (*read_watched)(void *) = nullptr;
void *watched_context = nullptr;

void mouse_moved(int)
{
    note();
}

void key_moved(int)
{
    note();
}

}  // namespace

void watch()
{
    wake();
    mouse_callback = mouse_moved;
    keyboard_lowlevel_callback = key_moved;
}

void unwatch()
{
    keyboard_lowlevel_callback = nullptr;
    mouse_callback = nullptr;
}

void watch_descriptor(int descriptor, void (*on_readable)(void *), void *context)
{
    watched = descriptor;
    read_watched = on_readable;
    watched_context = context;
}

void note()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        last_input = clock::now();
    }
    const uint64_t one = 1;
    if (wake() >= 0 && ::write(wake(), &one, sizeof one) < 0) {
        // The counter is full of wakes no wait took yet: the next wait ends at once all the same.
    }
}

unsigned long inputs()
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

void rest(std::chrono::milliseconds longest)
{
    background_thread::hurry();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (clock::now() - last_input < lively_for)
            longest = std::min(longest, busy_wait);
        if (count != count_seen) {
            count_seen = count;
            take_wakes();
            return;
        }
    }
    // A note() from here on writes to wake(), which ends the poll at once.
    pollfd descriptors[2] = {{wake(), POLLIN, 0}, {watched, POLLIN, 0}};
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(longest.count(), 0));
    if (::poll(descriptors, 2, ms) > 0) {
        if (descriptors[0].revents & POLLIN)
            take_wakes();
        if ((descriptors[1].revents & POLLIN) && read_watched)
            read_watched(watched_context);
        else if (descriptors[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            watched = -1;  // it will never have anything to read: it would only end every wait at once
    }
    std::lock_guard<std::mutex> lock(mutex);
    count_seen = count;
}

}  // namespace input_wait
