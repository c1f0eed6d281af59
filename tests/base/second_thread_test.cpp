// SPDX-License-Identifier: GPL-3.0-or-later
// Work on a second thread, and the same work done here when no thread can be started.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "second_thread.h"

namespace {

// Leaves no room for a new thread's stack: new threads ask for stacks far larger than the
// address space left, and larger than any an earlier test's thread left for reuse. For a child
// process only; it exits with 1 when this cannot be done.
void leave_no_room_for_threads()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, std::size_t{256} << 20) != 0 ||
        pthread_setattr_default_np(&attr) != 0) {
        std::fprintf(stderr, "cannot set the stack size of new threads\n");
        ::_exit(1);
    }
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t headroom_bytes = rlim_t{4} << 20;
    const rlim_t size_bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{size_bytes + headroom_bytes, size_bytes + headroom_bytes};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "cannot limit the address space\n");
        ::_exit(1);
    }
}

// Runs in a child process where no thread can start: every piece of work must then be done
// here, once. Exits with 0, or with 1 after saying on stderr what went wrong.
[[noreturn]] void check_work_is_done_here_without_threads()
{
    leave_no_room_for_threads();
    const std::thread::id here = std::this_thread::get_id();
    bool fine = true;
    auto expect = [&](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "%s\n", what);
            fine = false;
        }
    };
    second_thread other;
    int started_runs = 0;
    if (other.start([&] { ++started_runs; })) {
        std::fprintf(stderr, "a thread started after all\n");
        ::_exit(1);
    }
    other.join();
    expect(started_runs == 0, "start ran the work although it gave false");

    int runs = 0;
    std::thread::id ran_at;
    other.run([&] {
        ++runs;
        ran_at = std::this_thread::get_id();
    });
    expect(runs == 1 && ran_at == here, "run did not do the work here, once");

    int here_runs = 0;
    int beside_runs = 0;
    std::thread::id beside_at;
    run_beside([&] { ++here_runs; },
               [&] {
                   ++beside_runs;
                   beside_at = std::this_thread::get_id();
               });
    expect(here_runs == 1 && beside_runs == 1 && beside_at == here, "run_beside did not do both parts here, once");

    int detached_runs = 0;
    std::thread::id detached_at;
    run_detached([&] {
        ++detached_runs;
        detached_at = std::this_thread::get_id();
    });
    expect(detached_runs == 1 && detached_at == here, "run_detached did not do the work here, once");
    ::_exit(fine ? 0 : 1);
}

}  // namespace

TEST(SecondThread, RunBesideDoesEachPartOnceAndTheSecondOnAThreadOfItsOwn)
{
    int here_runs = 0;
    int beside_runs = 0;
    std::thread::id here_at;
    std::thread::id beside_at;
    run_beside(
        [&] {
            ++here_runs;
            here_at = std::this_thread::get_id();
        },
        [&] {
            ++beside_runs;
            beside_at = std::this_thread::get_id();
        });
    EXPECT_EQ(here_runs, 1);
    EXPECT_EQ(beside_runs, 1);
    EXPECT_EQ(here_at, std::this_thread::get_id());
    EXPECT_NE(beside_at, std::this_thread::get_id());
}

TEST(SecondThread, WorkIsFinishedBeforeTheNextStartsAndBeforeTheThreadGoes)
{
    using namespace std::chrono_literals;
    int done = 0;
    {
        second_thread worker;
        worker.run([&] {
            std::this_thread::sleep_for(20ms);
            done = 1;
        });
        worker.run([&] {
            std::this_thread::sleep_for(20ms);
            done = done * 10 + 2;
        });
    }
    EXPECT_EQ(done, 12);
}

TEST(SecondThread, DetachedWorkRunsOnAThreadOfItsOwn)
{
    auto ran_at = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> where = ran_at->get_future();
    run_detached([ran_at] { ran_at->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(where.get(), std::this_thread::get_id());
}

TEST(SecondThread, WithoutThreadsEveryPieceOfWorkIsDoneHere)
{
    EXPECT_EXIT(check_work_is_done_here_without_threads(), ::testing::ExitedWithCode(0), "");
}
