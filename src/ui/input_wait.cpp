// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_wait.h"

#include <allegro.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "background_thread.h"

namespace input_wait {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto lively_for = std::chrono::milliseconds(500);  // after input: 10 ms waits

std::mutex mutex;
std::condition_variable came;
unsigned long count = 0;       // under `mutex`: inputs so far
clock::time_point last_input;  // under `mutex`: when the last came
unsigned long count_seen = 0;  // the program's thread's own: the count when its last wait ended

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
    mouse_callback = mouse_moved;
    keyboard_lowlevel_callback = key_moved;
}

void unwatch()
{
    keyboard_lowlevel_callback = nullptr;
    mouse_callback = nullptr;
}

void note()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        last_input = clock::now();
    }
    came.notify_all();
}

unsigned long inputs()
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

void rest(std::chrono::milliseconds longest)
{
    background_thread::hurry();
    std::unique_lock<std::mutex> lock(mutex);
    if (clock::now() - last_input < lively_for)
        longest = std::min(longest, busy_wait);
    came.wait_for(lock, longest, [] { return count != count_seen; });
    count_seen = count;
}

}  // namespace input_wait
