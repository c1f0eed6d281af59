// SPDX-License-Identifier: GPL-3.0-or-later
// Markers: adding and removing cue points in a list (their numbers, their order, a frame marked
// twice), the label each shows, and the document's markers: unsaved after a change until the
// next save or load, written as cue points by a WAV save and kept in the document by any other.
#include "document.h"
#include "markers.h"
#include "save_plan.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t data_id = 0x61746164;  // "data", little-endian

cue_marker cue_at(int32_t id, uint32_t frame, const std::string &name = "")
{
    return {id, frame, data_id, 0, 0, frame, name};
}

// The frames and numbers of a list, in its order.
std::vector<std::pair<uint32_t, int32_t>> frames_and_ids(const std::vector<cue_marker> &cues)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (const cue_marker &c : cues)
        out.emplace_back(marker_frame(c), c.id);
    return out;
}

struct add_case {
    const char *name;
    std::vector<cue_marker> before;
    uint32_t frame;
    marker_added expected;
    std::vector<std::pair<uint32_t, int32_t>> after;  // frames and numbers
};

const add_case add_cases[] = {
    {"to none", {}, 500, {0, true}, {{500, 1}}},
    {"after the last", {cue_at(1, 100), cue_at(2, 200)}, 300, {2, true}, {{100, 1}, {200, 2}, {300, 3}}},
    {"before the first", {cue_at(4, 100), cue_at(2, 200)}, 50, {0, true}, {{50, 5}, {100, 4}, {200, 2}}},
    {"between", {cue_at(1, 100), cue_at(7, 300)}, 200, {1, true}, {{100, 1}, {200, 8}, {300, 7}}},
    {"on a marked frame", {cue_at(1, 100), cue_at(2, 200)}, 200, {1, false}, {{100, 1}, {200, 2}}},
    {"at frame 0", {cue_at(3, 100)}, 0, {0, true}, {{0, 4}, {100, 3}}},
};

TEST(MarkerEdits, AddNumbersOnePastTheHighestInFrameOrder)
{
    for (const add_case &c : add_cases) {
        SCOPED_TRACE(c.name);
        std::vector<cue_marker> cues = c.before;
        const marker_added got = add_marker(cues, c.frame);
        EXPECT_EQ(got.index, c.expected.index);
        EXPECT_EQ(got.added, c.expected.added);
        EXPECT_EQ(frames_and_ids(cues), c.after);
        const cue_marker &added = cues[got.index];
        EXPECT_EQ(marker_frame(added), c.frame);
        if (c.expected.added) {
            // As a WAV's cue chunk holds a point of the data chunk.
            EXPECT_EQ(added.position, c.frame);
            EXPECT_EQ(added.chunk_id, data_id);
            EXPECT_EQ(added.chunk_start, 0);
            EXPECT_EQ(added.block_start, 0);
            EXPECT_TRUE(added.name.empty());
        }
    }
}

TEST(MarkerEdits, RemoveTakesOnlyTheOneAtItsIndex)
{
    std::vector<cue_marker> cues = {cue_at(1, 100, "Intro"), cue_at(2, 200), cue_at(3, 300, "Verse")};
    EXPECT_FALSE(remove_marker(cues, 3));
    EXPECT_EQ(cues.size(), 3u);
    EXPECT_TRUE(remove_marker(cues, 1));
    EXPECT_EQ(frames_and_ids(cues), (std::vector<std::pair<uint32_t, int32_t>>{{100, 1}, {300, 3}}));
    EXPECT_EQ(cues[1].name, "Verse");
    EXPECT_TRUE(remove_marker(cues, 0));
    EXPECT_TRUE(remove_marker(cues, 0));
    EXPECT_TRUE(cues.empty());
    EXPECT_FALSE(remove_marker(cues, 0));
}

TEST(MarkerEdits, LabelIsTheNameElseTheNumber)
{
    EXPECT_EQ(marker_label(cue_at(12, 5, "Chorus")), "Chorus");
    EXPECT_EQ(marker_label(cue_at(12, 5)), "12");
    // An AIFF marker's frame is its offset: libsndfile gives its play-order position as 0.
    cue_marker aiff = cue_at(1, 0);
    aiff.frame_offset = 4410;
    EXPECT_EQ(marker_frame(aiff), 4410u);
}

// A document of a short 16-bit WAV written with a cue point named "Verse" at frame 1,000.
class DocumentMarkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string in = dir.file("in.wav");
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *sf = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        file_meta meta;
        meta.cues = {cue_at(1, 1000)};
        write_file_meta(sf, SF_FORMAT_WAV, meta);
        const std::vector<short> values(2 * 44100, 1000);
        ASSERT_EQ(sf_writef_short(sf, values.data(), 44100), 44100);
        sf_close(sf);
        wav_load loaded = read_wav(in.c_str());
        ASSERT_TRUE(loaded.sound) << loaded.why;
        doc.take(std::move(loaded));
    }
    void TearDown() override { doc.close(); }

    // Saves to `name` as its extension says and reads the cue points back.
    std::vector<cue_marker> saved_cues(const std::string &name)
    {
        const std::string path = dir.file(name);
        const save_plan plan = plan_save(path, doc.form(), doc.frames(), doc.rate_hz(), doc.kind(), false);
        EXPECT_EQ(doc.save_as(path, plan), "");
        doc.mark_saved(plan.major, plan.subformat, path, true);
        const wav_load back = read_wav(path.c_str());
        EXPECT_TRUE(back.sound) << back.why;
        return back.meta.cues;
    }

    wavfix::scratch_folder dir;
    document doc;
};

TEST_F(DocumentMarkers, AChangeIsUnsavedUntilTheSaveThatWritesIt)
{
    ASSERT_EQ(doc.meta().cues.size(), 1u);
    EXPECT_FALSE(doc.unsaved());
    EXPECT_FALSE(doc.add_marker(1000).added) << "frame 1,000 is marked already";
    EXPECT_FALSE(doc.unsaved());
    EXPECT_FALSE(doc.remove_marker(5));
    EXPECT_FALSE(doc.unsaved());

    const marker_added m = doc.add_marker(30000);
    EXPECT_TRUE(m.added);
    EXPECT_EQ(m.index, 1u);
    EXPECT_TRUE(doc.unsaved());
    EXPECT_TRUE(doc.only_markers_unsaved());
    EXPECT_EQ(frames_and_ids(saved_cues("two.wav")),
              (std::vector<std::pair<uint32_t, int32_t>>{{1000, 1}, {30000, 2}}));
    EXPECT_FALSE(doc.unsaved());

    EXPECT_TRUE(doc.remove_marker(0));
    EXPECT_TRUE(doc.unsaved());
    EXPECT_EQ(frames_and_ids(saved_cues("one.wav")), (std::vector<std::pair<uint32_t, int32_t>>{{30000, 2}}));
    EXPECT_FALSE(doc.unsaved());
}

TEST_F(DocumentMarkers, ASaveWithoutRoomForCuesKeepsThemInTheDocument)
{
    doc.add_marker(20000);
    EXPECT_TRUE(saved_cues("out.flac").empty());
    EXPECT_FALSE(doc.unsaved());
    EXPECT_EQ(frames_and_ids(doc.meta().cues), (std::vector<std::pair<uint32_t, int32_t>>{{1000, 1}, {20000, 2}}));
    // A twist with a marker change: the data are unsaved too.
    doc.add_marker(40000);
    twist_options opt;
    doc.twist({0, 2000}, opt);
    EXPECT_TRUE(doc.unsaved());
    EXPECT_FALSE(doc.only_markers_unsaved());
}

}  // namespace
