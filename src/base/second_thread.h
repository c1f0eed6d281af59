// SPDX-License-Identifier: GPL-3.0-or-later
// Work put on a thread of its own where one can be started, and done here where none can: a
// machine out of threads still gets every result, only later.
#pragma once
#include <sys/resource.h>

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

// A thread that runs one piece of work and is joined before it goes, so that the work never
// outlives what it points at.
class second_thread {
public:
    second_thread() = default;
    second_thread(const second_thread &) = delete;
    second_thread &operator=(const second_thread &) = delete;
    ~second_thread() { join(); }

    // Starts a copy of `work` on a new thread, after waiting for the work before. False, with
    // nothing run, when no thread can be started.
    template <class Work>
    bool start(const Work &work)
    {
        join();
        try {
            thread_ = std::thread(work);
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    }

    // Starts `work` on a new thread, or runs it here, before returning, when none can start.
    template <class Work>
    void run(const Work &work)
    {
        if (!start(work))
            work();
    }

    // Waits for the work started, if any.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// Runs `beside` on a new thread and `here` on this one at the same time, and returns when both
// are done; both run here, one after the other, when no thread can be started. The two must not
// touch the same data.
template <class Here, class Beside>
void run_beside(const Here &here, const Beside &beside)
{
    second_thread other;
    other.run(beside);
    here();
    other.join();
}

// Runs `work` on a thread that nobody waits for, or here when none can be started (nor the
// thread's copy of `work` made): for work the caller need not see finished, such as a close that
// may take long or memory given back.
//
// The thread runs at the lowest priority (nice 19, a thread's own on Linux): it takes the cores
// that the work the user waits for leaves idle, and gives them back whenever that work wants
// them. On two cores, the pages of the last hour given back (0.13 s of a core) no longer slow
// the load and the twist that come next, and are given back while the save waits for the disk.
template <class Work>
void run_detached(const Work &work)
{
    try {
        std::thread([work] {
            ::setpriority(PRIO_PROCESS, 0, 19);
            work();
        }).detach();
    } catch (const std::exception &) {
        work();
    }
}

// Runs work(0) .. work(parts - 1) (job_parts says how many) at the same time, each but the last
// on a thread of its own and the last here, and returns when all are done; a part that gets no
// thread runs here. The parts must not touch the same data.
template <class Work>
void run_parts(unsigned parts, const Work &work)
{
    if (parts <= 1) {
        work(0u);
        return;
    }
    std::unique_ptr<second_thread[]> others(new second_thread[parts - 1]);
    for (unsigned k = 0; k + 1 < parts; ++k)
        others[k].run([&work, k] { work(k); });
    work(parts - 1);
    for (unsigned k = 0; k + 1 < parts; ++k)
        others[k].join();
}
