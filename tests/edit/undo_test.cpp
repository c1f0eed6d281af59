#include "undo.h"

#include "memory_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    uint16_t *keep = history.make_step(part, 2);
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

TEST(Undo, TheBoundFollowsTheMemoryAvailable)
{
    // Half of what is available, never below the bound given nor the sample's size.
    const struct {
        uint64_t sample_values, available_bytes, bound_bytes;
    } cases[] = {
        {100, 0, 1000},           // the machine says nothing: the bound given
        {100, 1500, 1000},        // half of it is less than the bound given
        {100, 10'000, 5000},      // half of it
        {4000, 10'000, 8000},     // the sample's size (two bytes a value) is more
    };
    for (const auto &c : cases) {
        undo_history history(1000);
        history.fit_sample(c.sample_values, c.available_bytes);
        EXPECT_EQ(history.bound_bytes(), c.bound_bytes) << c.sample_values << " values, " << c.available_bytes;
    }
    // With room for a dozen steps of 400 bytes, none is dropped.
    undo_history history(1000);
    history.fit_sample(300, 10'000);
    std::vector<uint16_t> data = ramp(300);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(history.record(data.data(), frame_range{0, 100}));
    EXPECT_EQ(history.steps(), 12u);
    EXPECT_EQ(history.take_dropped(), 0u);
    EXPECT_GT(memory_available_bytes(), 0u) << "this machine says what it has";
}
