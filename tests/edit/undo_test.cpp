// SPDX-License-Identifier: GPL-3.0-or-later
#include "undo.h"

#include "memory_pages.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint16_t> ramp(size_t frames)
{
    std::vector<uint16_t> v(frames * 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>(i * 7919u);
    return v;
}

// Stands in for a twist: scribbles over the range.
void scribble(std::vector<uint16_t> &v, frame_range r, uint16_t with)
{
    for (size_t i = size_t{r.first} * 2; i < size_t{r.end} * 2; ++i)
        v[i] = static_cast<uint16_t>(v[i] ^ with);
}

}  // namespace

TEST(Undo, StepsBackInReverseOrderToTheOriginalData)
{
    const std::vector<uint16_t> loaded = ramp(1000);
    std::vector<uint16_t> data = loaded;
    undo_history history;
    const frame_range first{100, 600}, second{400, 1000};

    ASSERT_TRUE(history.record(data.data(), first, 7));
    scribble(data, first, 0x1234);
    ASSERT_TRUE(history.record(data.data(), second, 8));  // overlaps the first
    scribble(data, second, 0xF00F);

    frame_range undone{};
    uint64_t tag = 0;
    ASSERT_TRUE(history.undo(data.data(), &undone, &tag));
    EXPECT_EQ(undone.first, second.first);
    EXPECT_EQ(undone.end, second.end);
    EXPECT_EQ(tag, 8u);
    ASSERT_TRUE(history.undo(data.data(), &undone, &tag));
    EXPECT_EQ(undone.first, first.first);
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(data, loaded);
    EXPECT_FALSE(history.undo(data.data(), &undone));  // nothing left
    EXPECT_EQ(data, loaded);
    EXPECT_EQ(history.steps(), 0u);
    // What the undos replaced is kept for redo, and counts against the bound.
    EXPECT_EQ(history.redo_steps(), 2u);
    EXPECT_EQ(history.bytes(), size_t{first.frames() + second.frames()} * 4u);
}

// Undo and redo walk back and forth through the same states, bit for bit, each with its tag.
TEST(Redo, UndoThenRedoReturnsEachStateBitForBit)
{
    const std::vector<uint16_t> loaded = ramp(1000);
    std::vector<uint16_t> data = loaded;
    undo_history history;
    const frame_range first{100, 600}, second{400, 1000};
    ASSERT_TRUE(history.record(data.data(), first, 1));
    scribble(data, first, 0x1234);
    const std::vector<uint16_t> once = data;
    ASSERT_TRUE(history.record(data.data(), second, 2));
    scribble(data, second, 0xF00F);
    const std::vector<uint16_t> twice = data;
    uint64_t tag = 3;  // the data as twisted twice

    struct Step {
        bool redo;
        const std::vector<uint16_t> *data_after;
        frame_range range;
        uint64_t tag_after;
    };
    const Step steps[] = {
        {false, &once, second, 2},  {false, &loaded, first, 1}, {true, &once, first, 2},
        {true, &twice, second, 3},  {false, &once, second, 2},  {true, &twice, second, 3},
    };
    for (const Step &st : steps) {
        frame_range range{};
        ASSERT_TRUE(st.redo ? history.redo(data.data(), &range, &tag) : history.undo(data.data(), &range, &tag));
        EXPECT_EQ(data, *st.data_after) << (st.redo ? "redo" : "undo") << " to tag " << st.tag_after;
        EXPECT_EQ(range.first, st.range.first);
        EXPECT_EQ(range.end, st.range.end);
        EXPECT_EQ(tag, st.tag_after);
    }
    EXPECT_FALSE(history.redo(data.data(), nullptr));  // all redone
    EXPECT_EQ(data, twice);
    EXPECT_EQ(history.bytes(), size_t{first.frames() + second.frames()} * 4u);
}

TEST(Redo, ANewTwistAfterAnUndoDropsTheRedoSteps)
{
    std::vector<uint16_t> data = ramp(300);
    undo_history history;
    const frame_range a{0, 100}, b{100, 200};
    ASSERT_TRUE(history.record(data.data(), a));
    scribble(data, a, 0x5555);
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    ASSERT_EQ(history.redo_steps(), 1u);
    const std::vector<uint16_t> before = data;
    ASSERT_TRUE(history.record(data.data(), b));
    scribble(data, b, 0x3333);
    EXPECT_EQ(history.redo_steps(), 0u);
    EXPECT_EQ(history.bytes(), size_t{b.frames()} * 4u);
    EXPECT_FALSE(history.redo(data.data(), nullptr));
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_EQ(data, before);
}

TEST(Redo, TheBoundCoversUndoAndRedoTogether)
{
    // Room for two steps of 100 frames (400 bytes each), not three, whichever side they are on.
    undo_history history(1000);
    std::vector<uint16_t> data = ramp(300);
    const frame_range a{0, 100}, b{100, 200}, c{200, 300};
    ASSERT_TRUE(history.record(data.data(), a));
    scribble(data, a, 0xAAAA);
    ASSERT_TRUE(history.record(data.data(), b));
    scribble(data, b, 0xAAAA);
    ASSERT_TRUE(history.undo(data.data(), nullptr));  // b waits on the redo side
    EXPECT_EQ(history.bytes(), 800u);
    ASSERT_TRUE(history.record(data.data(), c));      // drops b's redo step: a and c fit
    EXPECT_EQ(history.steps(), 2u);
    EXPECT_EQ(history.redo_steps(), 0u);
    EXPECT_LE(history.bytes(), 1000u);
}

TEST(Redo, ClearAndALoadForgetRedoToo)
{
    undo_history history;
    std::vector<uint16_t> data = ramp(10);
    ASSERT_TRUE(history.record(data.data(), frame_range{0, 10}));
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    history.clear();
    EXPECT_EQ(history.redo_steps(), 0u);
    EXPECT_EQ(history.bytes(), 0u);
    EXPECT_FALSE(history.redo(data.data(), nullptr));
}

TEST(Undo, BoundDropsTheOldestStep)
{
    // Room for two steps of 100 frames (400 bytes each), not three.
    undo_history history(1000);
    std::vector<uint16_t> data = ramp(300);
    const frame_range a{0, 100}, b{100, 200}, c{200, 300};
    for (const frame_range &r : {a, b, c}) {
        ASSERT_TRUE(history.record(data.data(), r));
        scribble(data, r, 0xAAAA);
    }
    EXPECT_EQ(history.steps(), 2u);
    EXPECT_LE(history.bytes(), 1000u);
    EXPECT_EQ(history.take_dropped(), 1u) << "the step dropped is counted, for the user to be told";
    EXPECT_EQ(history.take_dropped(), 0u);
    const std::vector<uint16_t> before_undo = data;
    frame_range undone{};
    ASSERT_TRUE(history.undo(data.data(), &undone));
    EXPECT_EQ(undone.first, c.first);
    ASSERT_TRUE(history.undo(data.data(), &undone));
    EXPECT_EQ(undone.first, b.first);
    EXPECT_FALSE(history.undo(data.data(), &undone));
    // Range a was dropped: it keeps its twist.
    for (size_t i = 0; i < 200; ++i)
        EXPECT_EQ(data[i], before_undo[i]);
}

TEST(Undo, StepLargerThanTheBoundCannotBeUndoneAndClearsTheRest)
{
    undo_history history(1000);
    std::vector<uint16_t> data = ramp(1000);
    ASSERT_TRUE(history.record(data.data(), frame_range{0, 10}));
    EXPECT_FALSE(history.record(data.data(), frame_range{0, 251}));  // 1004 bytes
    EXPECT_TRUE(history.empty());
}

TEST(Undo, ClearForgetsEverything)
{
    undo_history history;
    std::vector<uint16_t> data = ramp(10);
    ASSERT_TRUE(history.record(data.data(), frame_range{0, 10}));
    history.clear();
    EXPECT_TRUE(history.empty());
    EXPECT_FALSE(history.undo(data.data(), nullptr));
}

TEST(Undo, FittedToTheSampleAWholeTwistIsUndoneAndTheDroppedStepsStorageServesTheNext)
{
    // A sample larger than the bound: fitted to it, a twist over all of it can be undone and
    // redone. A new, smaller step then takes the storage of the redo step it drops.
    undo_history history(1000);
    const std::vector<uint16_t> loaded = ramp(300);  // 1200 bytes
    std::vector<uint16_t> data = loaded;
    history.fit_sample(data.size());
    const frame_range all{0, 300}, part{10, 50};
    ASSERT_TRUE(history.record(data.data(), all, 1));
    scribble(data, all, 0x5A5A);
    const std::vector<uint16_t> twisted = data;
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_EQ(data, loaded);
    ASSERT_TRUE(history.redo(data.data(), nullptr));
    EXPECT_EQ(data, twisted);
    ASSERT_TRUE(history.undo(data.data(), nullptr));

    uint16_t *keep = history.make_step(data.data(), part, 2).fill;
    ASSERT_NE(keep, nullptr);
    std::copy(data.begin() + 2 * part.first, data.begin() + 2 * part.end, keep);
    scribble(data, part, 0x0F0F);
    EXPECT_EQ(history.redo_steps(), 0u);
    EXPECT_EQ(history.bytes(), size_t{part.frames()} * 4u);
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_EQ(data, loaded);
}

TEST(Undo, StorageGotReadyAheadServesTheFirstStepAndGoesWithClear)
{
    // Large enough for storage to be got ready on its own thread (64 MiB and more).
    const frame_range all{0, (32u << 20) / 2 + 6};
    const std::vector<uint16_t> loaded = ramp(all.end);
    std::vector<uint16_t> data = loaded;
    undo_history history;
    const wavfix::scratch_folder folder;
    history.set_folder(folder.path());
    history.prepare(data.size());
    ASSERT_TRUE(history.record(data.data(), all));
    scribble(data, all, 0x3C3C);
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_TRUE(data == loaded);

    history.prepare(data.size());  // a load: got ready, then let go unused
    history.clear();
    EXPECT_TRUE(history.empty());
    history.prepare(data.size());  // and still being got ready when the history goes
}

TEST(Undo, StartingOverForANewSampleForgetsItAllAndItsStorageServesTheNextSample)
{
    // A first sample's twist and undo, then a load: the history starts over for the next
    // sample, of wider frames, whose whole twist takes the storage the last one left; a larger
    // sample after that, which it cannot hold, gets storage of its own.
    const frame_range first_all{0, (32u << 20) / 2 + 6};
    std::vector<uint16_t> data = ramp(first_all.end);
    undo_history history;
    const wavfix::scratch_folder folder;
    history.set_folder(folder.path());
    history.prepare(data.size());
    ASSERT_TRUE(history.record(data.data(), first_all, 1));
    scribble(data, first_all, 0x3C3C);
    ASSERT_TRUE(history.undo(data.data(), nullptr));

    for (const uint32_t frames : {first_all.end / 2 - 3, first_all.end / 2 + 1000}) {
        history.start_over(4);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(history.redo_steps(), 0u);
        EXPECT_FALSE(history.undo(data.data(), nullptr));
        const frame_range all{0, frames};
        std::vector<uint16_t> wide(size_t{frames} * 4);
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<uint16_t>(i * 40503u + frames);
        const std::vector<uint16_t> loaded = wide;
        history.prepare(wide.size());
        ASSERT_TRUE(history.record(wide.data(), all, 2));
        EXPECT_EQ(history.bytes(), size_t{frames} * 8u);
        for (uint16_t &v : wide)
            v ^= 0x5A5A;
        ASSERT_TRUE(history.undo(wide.data(), nullptr));
        EXPECT_TRUE(wide == loaded);
    }
}

// Frames of two 32-bit values (the wider precisions): every unit of a frame goes back and
// forth, and the bound counts eight bytes a frame.
TEST(Undo, WiderFramesGoBackAndForthWhole)
{
    constexpr size_t frames = 1000;
    std::vector<uint16_t> loaded(frames * 4);
    for (size_t i = 0; i < loaded.size(); ++i)
        loaded[i] = static_cast<uint16_t>(i * 7919u);
    std::vector<uint16_t> data = loaded;
    undo_history history(4000);
    history.set_frame_units(4);
    const frame_range r{250, 750};
    ASSERT_TRUE(history.record(data.data(), r));
    for (size_t i = size_t{r.first} * 4; i < size_t{r.end} * 4; ++i)
        data[i] ^= 0x5A5A;
    const std::vector<uint16_t> twisted = data;
    EXPECT_EQ(history.bytes(), size_t{r.frames()} * 8u);
    frame_range changed{};
    ASSERT_TRUE(history.undo(data.data(), &changed));
    EXPECT_EQ(data, loaded);
    ASSERT_TRUE(history.redo(data.data(), &changed));
    EXPECT_EQ(data, twisted);
    EXPECT_FALSE(history.record(data.data(), frame_range{0, 501}));  // 4008 bytes: past the bound
}

TEST(Undo, TheBoundIsInBytesAndDoesNotFollowTheMemory)
{
    // The bound given, never below the sample's size, whatever memory the machine has.
    const struct {
        uint64_t sample_values, bound_bytes;
    } cases[] = {
        {100, 1000},   // the sample is smaller: the bound given
        {500, 1000},   // the sample is the bound's size
        {4000, 8000},  // the sample's size (two bytes a value) is more
    };
    for (const auto &c : cases) {
        undo_history history(1000);
        history.fit_sample(c.sample_values);
        EXPECT_EQ(history.bound_bytes(), c.bound_bytes) << c.sample_values << " values";
    }
    EXPECT_EQ(undo_history().bound_bytes(), undo_history::default_bound_bytes);
    // With room for a dozen steps of 400 bytes, none is dropped.
    undo_history history(5000);
    history.fit_sample(300);
    std::vector<uint16_t> data = ramp(300);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(history.record(data.data(), frame_range{0, 100}));
    EXPECT_EQ(history.steps(), 12u);
    EXPECT_EQ(history.take_dropped(), 0u);
    EXPECT_GT(memory_available_bytes(), 0u) << "this machine says what it has";
}

namespace {

// Data of `frames` frames of `units` 16-bit units each, every unit its own.
std::vector<uint16_t> wide_ramp(size_t frames, unsigned units)
{
    std::vector<uint16_t> v(frames * units);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>(i * 40503u + (i >> 16));
    return v;
}

void scribble_units(std::vector<uint16_t> &v, frame_range r, unsigned units, uint16_t with)
{
    for (size_t i = size_t{r.first} * units; i < size_t{r.end} * units; ++i)
        v[i] = static_cast<uint16_t>(v[i] ^ (with + i));
}

// The names in `folder` but . and ..
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

// Steps past the memory bound live on the disk: undo and redo walk through the same states bit
// for bit, for frames of 16-bit stereo and of the wider forms, with every step on the disk or
// the first in memory and the second on the disk. The steps are long enough for several parts
// and blocks, and end within a block. The folder is made 0700 and keeps no name of a file.
TEST(UndoOnDisk, StepsPastTheMemoryBoundGoBackAndForthBitForBit)
{
    constexpr uint32_t frames = 2'600'003;
    const frame_range first{5, 2'000'001}, second{1'000'000, frames};
    for (const unsigned units : {2u, 4u}) {
        for (const bool first_in_memory : {false, true}) {
            SCOPED_TRACE(std::to_string(units) + " units a frame, the first step " +
                         (first_in_memory ? "in memory" : "on the disk"));
            const wavfix::scratch_folder scratch;
            const std::string folder = scratch.path() + "/cache/twirlix";
            const std::vector<uint16_t> loaded = wide_ramp(frames, units);
            std::vector<uint16_t> data = loaded;
            undo_history history;
            history.set_frame_units(units);
            history.set_folder(folder);
            const size_t first_bytes = size_t{first.frames()} * units * 2;
            history.set_memory_bound(first_in_memory ? first_bytes : 0);
            ASSERT_TRUE(history.record(data.data(), first, 1)) << history.why_not();
            scribble_units(data, first, units, 0x1234);
            const std::vector<uint16_t> once = data;
            const undo_history::kept_step kept = history.make_step(data.data(), second, 2);
            ASSERT_TRUE(kept.kept) << history.why_not();
            EXPECT_EQ(kept.fill, nullptr) << "a step on the disk is written by make_step itself";
            scribble_units(data, second, units, 0xF00F);
            const std::vector<uint16_t> twice = data;
            EXPECT_EQ(history.memory_bytes(), first_in_memory ? first_bytes : 0u);
            EXPECT_EQ(history.bytes(), first_bytes + size_t{second.frames()} * units * 2);

            struct turn {
                bool redo;
                const std::vector<uint16_t> *data_after;
                frame_range range;
                uint64_t tag_after;
            };
            const turn turns[] = {
                {false, &once, second, 2}, {false, &loaded, first, 1}, {true, &once, first, 2},
                {true, &twice, second, 3}, {false, &once, second, 2},  {true, &twice, second, 3},
            };
            uint64_t tag = 3;
            for (const turn &t : turns) {
                frame_range range{};
                ASSERT_TRUE(t.redo ? history.redo(data.data(), &range, &tag) : history.undo(data.data(), &range, &tag))
                    << history.why_not();
                EXPECT_TRUE(data == *t.data_after) << (t.redo ? "redo" : "undo") << " to tag " << t.tag_after;
                EXPECT_EQ(range.first, t.range.first);
                EXPECT_EQ(range.end, t.range.end);
                EXPECT_EQ(tag, t.tag_after);
            }
            EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << "each file is unlinked once open";
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

TEST(UndoOnDisk, TheBoundInBytesDropsTheOldestStepsAndSaysSo)
{
    // Room for two steps of 100 frames (400 bytes each) on the disk, not three.
    const wavfix::scratch_folder folder;
    undo_history history(1000);
    history.set_folder(folder.path());
    history.set_memory_bound(0);
    std::vector<uint16_t> data = ramp(300);
    std::vector<std::vector<uint16_t>> states{data};
    for (const frame_range r : {frame_range{0, 100}, frame_range{100, 200}, frame_range{50, 150}}) {
        ASSERT_TRUE(history.record(data.data(), r)) << history.why_not();
        scribble(data, r, 0xAAAA);
        states.push_back(data);
    }
    EXPECT_EQ(history.steps(), 2u);
    EXPECT_EQ(history.bytes(), 800u);
    EXPECT_EQ(history.memory_bytes(), 0u);
    EXPECT_EQ(history.take_dropped(), 1u) << "the step dropped is counted, for the user to be told";
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_EQ(data, states[2]);
    ASSERT_TRUE(history.undo(data.data(), nullptr));
    EXPECT_EQ(data, states[1]);
    EXPECT_FALSE(history.undo(data.data(), nullptr)) << "the first step was dropped";
    EXPECT_EQ(history.why_not(), "") << "nothing to undo is no failure";
}

// A step the disk cannot take (no folder for its file, or a write that fails: here the file
// size limit stands in for a full disk) is not undoable, with the reason; the history is
// cleared, the data are untouched, and once the disk takes steps again they are undone as ever.
TEST(UndoOnDisk, AStepTheDiskCannotTakeIsNotUndoableWithTheReason)
{
    struct case_t {
        const char *name;
        bool folder_is_a_file;
        bool small_file_limit;
        const char *reason;
    };
    const case_t cases[] = {
        {"the folder is a file", true, false, "is not a folder"},
        {"the disk takes no more", false, true, "File too large"},
    };
    const frame_range small{0, 100}, large{0, 100'000};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        const wavfix::scratch_folder scratch;
        const std::string folder = scratch.path() + "/twirlix";
        if (c.folder_is_a_file)
            std::fclose(std::fopen(folder.c_str(), "w"));
        undo_history history;
        history.set_folder(folder);
        history.set_memory_bound(400);  // the small step in memory, the large one on the disk
        std::vector<uint16_t> data = ramp(large.end);
        ASSERT_TRUE(history.record(data.data(), small, 1));
        scribble(data, small, 0x5555);
        const std::vector<uint16_t> before = data;

        rlimit was{};
        ::getrlimit(RLIMIT_FSIZE, &was);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.small_file_limit) {
            const rlimit small_limit{64 * 1024, was.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_limit), 0);
        }
        const undo_history::kept_step kept = history.make_step(data.data(), large, 2);
        ::setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_FALSE(kept.kept);
        EXPECT_EQ(kept.fill, nullptr);
        EXPECT_EQ(history.why_not().rfind("cannot be undone: ", 0), 0u) << history.why_not();
        EXPECT_NE(history.why_not().find(c.reason), std::string::npos) << history.why_not();
        EXPECT_TRUE(history.empty()) << "the older steps no longer lead back";
        EXPECT_EQ(history.bytes(), 0u);
        EXPECT_TRUE(data == before) << "the data are the history's to keep, not to change";

        if (c.folder_is_a_file)
            std::remove(folder.c_str());
        ASSERT_TRUE(history.record(data.data(), large, 3)) << history.why_not();
        scribble(data, large, 0x0F0F);
        ASSERT_TRUE(history.undo(data.data(), nullptr)) << history.why_not();
        EXPECT_TRUE(data == before);
        EXPECT_EQ(history.memory_bytes(), 0u);
    }
}
