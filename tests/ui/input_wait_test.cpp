// SPDX-License-Identifier: GPL-3.0-or-later
// The window's wait: it lasts its time while nothing comes, and ends at once for a note() or for
// a watched descriptor with something to read, which it hands to the reader first; a descriptor
// that can never be read again is no longer watched.
#include "input_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct pipe_reader {
    int ends[2] = {-1, -1};
    int reads = 0;
    char last = 0;
    static void read_one(void *self)
    {
        auto *p = static_cast<pipe_reader *>(self);
        if (::read(p->ends[0], &p->last, 1) == 1)
            ++p->reads;
    }
};

// How long a rest of `longest` took, in milliseconds.
long long rest_ms(milliseconds longest)
{
    const auto start = clock_type::now();
    input_wait::rest(longest);
    return std::chrono::duration_cast<milliseconds>(clock_type::now() - start).count();
}

}  // namespace

TEST(InputWait, RestsUntilNoteOrAWatchedDescriptorHasSomethingToRead)
{
    pipe_reader knob;
    ASSERT_EQ(::pipe(knob.ends), 0);
    input_wait::watch_descriptor(knob.ends[0], pipe_reader::read_one, &knob);

    // Nothing comes: the whole time (at least), and nothing is read.
    EXPECT_GE(rest_ms(milliseconds(150)), 145);
    EXPECT_EQ(knob.reads, 0);

    // Something was there before the wait, or comes during it: the wait ends long before its
    // time, and the reader took it.
    ASSERT_EQ(::write(knob.ends[1], "a", 1), 1);
    EXPECT_LT(rest_ms(milliseconds(5000)), 2500);
    EXPECT_EQ(knob.reads, 1);
    EXPECT_EQ(knob.last, 'a');
    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(::write(knob.ends[1], "b", 1), 1);
    });
    EXPECT_LT(rest_ms(milliseconds(5000)), 2500);
    later.join();
    EXPECT_EQ(knob.reads, 2);
    EXPECT_EQ(knob.last, 'b');
    EXPECT_GE(rest_ms(milliseconds(150)), 145) << "what was read does not end the next wait";

    // The descriptor's other end closes: the wait that sees it ends, and the descriptor is no
    // longer watched, so the next one lasts its time.
    ::close(knob.ends[1]);
    rest_ms(milliseconds(150));
    EXPECT_GE(rest_ms(milliseconds(150)), 145);
    EXPECT_EQ(knob.reads, 2);
    ::close(knob.ends[0]);

    // A note from another thread ends a wait too (and the waits after it are short for a while:
    // this comes last).
    std::thread noted([] {
        std::this_thread::sleep_for(milliseconds(50));
        input_wait::note();
    });
    EXPECT_LT(rest_ms(milliseconds(5000)), 2500);
    noted.join();
    // A note while no wait goes on ends the next wait at once, and only that one: once the
    // waits are long again (half a second after the last note), the one after it lasts its time.
    input_wait::note();
    EXPECT_LT(rest_ms(milliseconds(5000)), 2500);
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_GE(rest_ms(milliseconds(150)), 145);
    input_wait::watch_descriptor(-1, nullptr, nullptr);
}
