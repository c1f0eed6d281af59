// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_thread.h"

#include <allegro.h>
// The library's own declarations for its X window (the connection to the server) and for the
// background manager it runs on Unix (struct bg_manager, _bg_man_pthreads).
#include <xalleg.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace background_thread {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto tick = std::chrono::milliseconds(10);       // the library's own period
constexpr auto busy_for = std::chrono::milliseconds(500);  // ticking after the server spoke
constexpr int rest_ms = 250;                                // else at least this often

constexpr int most_functions = 16;  // as many as the library's own manager takes

// The functions the library asks to have called, and its way of holding them off ("interrupts"
// disabled): while `held` is above 0 none is called. Under `mutex`.
std::mutex mutex;
std::condition_variable released;
bg_func functions[most_functions];
int function_count = 0;  // the highest used entry + 1
std::atomic<int> held{0};  // written under `mutex`

std::thread thread;
std::atomic<bool> alive{false};
std::atomic<bool> any_function{false};
int wake_fd = -1;  // an eventfd: hurry() and exit() write to it

bool on_the_thread()
{
    return std::this_thread::get_id() == thread.get_id();
}

void call_functions()
{
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [] { return held == 0; });
    for (int i = 0; i < function_count; ++i)
        if (functions[i])
            functions[i](1);
}

// The connection to the X server, once the library has opened it and registered the handler
// that reads it; else -1.
int server_fd()
{
    return any_function.load() && _xwin.display ? ConnectionNumber(_xwin.display) : -1;
}

void run()
{
    // Signals go to the program's own thread, as with the library's thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    clock::time_point last_call = clock::now();
    clock::time_point busy_until = last_call + busy_for;
    bool server_usable = true;
    while (alive.load()) {
        const clock::time_point now = clock::now();
        int timeout_ms = rest_ms;
        if (now < busy_until) {
            const auto left = last_call + tick - now;
            timeout_ms = left.count() > 0 ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()) : 0;
        }
        const int fd = server_usable ? server_fd() : -1;
        pollfd watched[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(watched, fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(tick);  // should not happen: tick as the library did
        if (ready > 0 && (watched[0].revents & POLLIN)) {
            uint64_t count;
            if (read(wake_fd, &count, sizeof count) < 0) {
                // Nothing to do: the next write wakes the thread again.
            }
        }
        if (ready > 0 && fd >= 0 && watched[1].revents) {
            if (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                server_usable = false;  // ticking on the clock from here on
            busy_until = clock::now() + busy_for;
        }
        if (!alive.load())
            break;
        call_functions();
        last_call = clock::now();
    }
}

void wake()
{
    if (wake_fd < 0)
        return;
    const uint64_t one = 1;
    if (write(wake_fd, &one, sizeof one) < 0) {
        // The counter is full: the thread is woken already.
    }
}

// The manager's entries, as the library calls them.

int start()
{
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        return -1;
    for (bg_func &f : functions)
        f = nullptr;
    function_count = 0;
    held = 0;
    any_function.store(false);
    alive.store(true);
    thread = std::thread(run);
    return 0;
}

void stop()
{
    if (!alive.exchange(false))
        return;
    wake();
    // The X event handler ends the program from this thread when the window is closed without
    // a callback of the program's: the thread cannot wait for itself then.
    if (on_the_thread())
        thread.detach();
    else
        thread.join();
    close(wake_fd);
    wake_fd = -1;
}

void hold()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++held;
}

void release()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (--held == 0)
        released.notify_all();
}

int holding()
{
    return held.load();
}

int add_function(bg_func f)
{
    std::lock_guard<std::mutex> lock(mutex);
    int i = 0;
    while (i < most_functions && functions[i])
        ++i;
    if (i == most_functions)
        return -1;
    functions[i] = f;
    if (i == function_count)
        ++function_count;
    any_function.store(true);
    return 0;
}

int remove_function_held(bg_func f)
{
    int i = 0;
    while (i < function_count && functions[i] != f)
        ++i;
    if (i == function_count)
        return -1;
    functions[i] = nullptr;
    if (i + 1 == function_count)
        do
            --function_count;
        while (function_count > 0 && !functions[function_count - 1]);
    any_function.store(function_count > 0);
    return 0;
}

int remove_function(bg_func f)
{
    // From a function being called (the X event handler ending the program), the thread holds
    // the lock already.
    if (on_the_thread())
        return remove_function_held(f);
    std::lock_guard<std::mutex> lock(mutex);
    return remove_function_held(f);
}

}  // namespace

void take_over()
{
    _bg_man_pthreads.multi_threaded = TRUE;
    _bg_man_pthreads.init = start;
    _bg_man_pthreads.exit = stop;
    _bg_man_pthreads.register_func = add_function;
    _bg_man_pthreads.unregister_func = remove_function;
    _bg_man_pthreads.enable_interrupts = release;
    _bg_man_pthreads.disable_interrupts = hold;
    _bg_man_pthreads.interrupts_disabled = holding;
}

void hurry()
{
    if (alive.load())
        wake();
}

}  // namespace background_thread
