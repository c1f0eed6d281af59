// SPDX-License-Identifier: GPL-3.0-or-later
// Text tags and the file's other information: what libsndfile reads comes back from the loader,
// and a save writes it again, so that a round trip keeps every one the container has room for.
#include "save_plan.h"
#include "wavfile.h"

#include "sound_fixtures.h"
#include "tag_pairs.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace wavfix;

namespace {

// Writes 50 frames with `tags` through libsndfile, as another program would.
void write_tagged(const std::string &path, const wav_tags &tags)
{
    // Opening for writing takes the rate, channel count and format from here; the braces zero the
    // remaining fields.
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // A failed ASSERT returns from this helper only, not from the test that called it. The caller
    // goes on to read the file, and its own check on the load then stops it.
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // The texts are set before any audio is written, so that libsndfile can put them in the
    // header.
    for (const wav_tag &t : tags)
        ASSERT_EQ(sf_set_string(sf, t.type, t.text.c_str()), 0) << t.type;
    const std::vector<int16_t> v = signal(50);
    // The count is in frames, so 50 takes 100 values from v.
    ASSERT_EQ(sf_writef_short(sf, v.data(), 50), 50);
    sf_close(sf);
}

struct tags_case {
    const char *name;
    wav_tags tags;  // in SF_STR_* order, as the loader gives them
};

// The software text already names libsndfile, so it must come back unchanged after two writes,
// with no second mention added. In the UTF-8 title the literal is split before "1", because a hex
// escape takes in every hex digit that follows and would swallow it.
const tags_case tags_cases[] = {
    {"none", {}},
    {"title_artist_comment", {{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "The Band"}, {SF_STR_COMMENT, "take 3"}}},
    {"every_kind_a_wav_keeps",
     {{SF_STR_TITLE, "Song"},
      {SF_STR_COPYRIGHT, "(c) 2026 The Band"},
      // libsndfile names itself in the software tag of a file it writes
      {SF_STR_SOFTWARE, "Recorder 2 (libsndfile-1.2.0)"},
      {SF_STR_ARTIST, "The Band"},
      {SF_STR_COMMENT, "mixed twice"},
      {SF_STR_DATE, "2026-12-15"},
      {SF_STR_ALBUM, "Spins"},
      {SF_STR_TRACKNUMBER, "7"},
      {SF_STR_GENRE, "Electronic"}}},
    {"utf8_and_long_text",
     {{SF_STR_TITLE, "Caf\xC3\xA9 \xE2\x80\x94 n\xC2\xBA" "1"}, {SF_STR_COMMENT, std::string(300, 'c')}}},
};

// Lets GoogleTest name the row in a failure; it must share a namespace with tags_case to be found.
void PrintTo(const tags_case &c, std::ostream *os) { *os << c.name; }

class TagsRoundTrip : public ::testing::TestWithParam<tags_case> {
protected:
    scratch_folder folder;
};

// Follows the tags through libsndfile's writer, the loader, save_wav and the loader again.
// Comparing after both loads shows which half lost or altered a text.
TEST_P(TagsRoundTrip, LoadedTagsAreSavedAndLoadBack)
{
    const tags_case &c = GetParam();
    const std::string in = folder.file("in.wav"), out = folder.file("out.wav");
    write_tagged(in, c.tags);

    const wav_load loaded = read_wav(in.c_str());
    // Refers into loaded, which therefore has to outlive every use of snd.
    const sound_data &snd = loaded.sound;
    ASSERT_TRUE(snd) << loaded.why << " " << loaded.detail;
    EXPECT_EQ(pairs(loaded.tags), pairs(c.tags)) << "read from the file";

    // save_wav returns an empty string on success and the reason otherwise, so a failure prints
    // the reason.
    ASSERT_EQ(save_wav(snd, out.c_str(), loaded.tags), "");
    const wav_load back = read_wav(out.c_str());
    const sound_data &again = back.sound;
    ASSERT_TRUE(again) << back.why << " " << back.detail;
    EXPECT_EQ(pairs(back.tags), pairs(c.tags)) << "after the round trip";
}

INSTANTIATE_TEST_SUITE_P(Files, TagsRoundTrip, ::testing::ValuesIn(tags_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(Tags, SaveWithoutTagsWritesNoneAndEmptyTextsAreLeftOut)
{
    scratch_folder folder;
    const std::string in = folder.file("in.wav"), out = folder.file("out.wav");
    write_tagged(in, {{SF_STR_TITLE, "Song"}});
    const wav_load loaded = read_wav(in.c_str());
    const sound_data &snd = loaded.sound;
    ASSERT_TRUE(snd);

    // The file that was loaded had a title, but no tags are passed on: the save writes what its
    // caller gives it, and the sound carries none of its own.
    ASSERT_EQ(save_wav(snd, out.c_str()), "");
    const wav_load plain = read_wav(out.c_str());
    EXPECT_TRUE(plain.tags.empty());

    // Writes over the same file. The empty title has to vanish and not come back as an empty tag,
    // so only the artist is left.
    ASSERT_EQ(save_wav(snd, out.c_str(), {{SF_STR_TITLE, ""}, {SF_STR_ARTIST, "Someone"}}), "");
    const wav_load some = read_wav(out.c_str());
    EXPECT_EQ(pairs(some.tags), pairs({{SF_STR_ARTIST, "Someone"}}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The broadcast-WAV information, cue points and instrument, and the text tags, through a save
// into each container: kept where the container has a place for them.

namespace {

using soundfix::read_back;

// Values chosen so that a field cut short, swapped or dropped on the way would differ, with the
// cue points and the loop inside the 48000 frames the test writes.
file_meta sample_meta()
{
    file_meta meta;
    broadcast_info b;
    b.description = "Take 3, the quiet one";
    b.originator = "Field recorder";
    b.originator_reference = "REF-0042";
    b.origination_date = "2026-12-15";
    b.origination_time = "18:30:05";
    // Comes to 12884914233. WAV stores the low and high 32 bits apart, here 12345 and 3, so losing
    // or swapping a half would show.
    b.time_reference = (uint64_t{3} << 32) + 12345;  // past 32 bits
    b.version = 2;
    // The first and last of the 64 bytes are set, so a copy that stops early or starts late is
    // noticed.
    b.umid[0] = 0x06;
    b.umid[63] = 0xAB;
    b.loudness_value = -2300;
    b.max_true_peak_level = -100;
    // Longer than the 256 characters that libsndfile's standard broadcast structure has for the
    // history, so the text must not pass through a buffer of that size.
    b.coding_history = "A=PCM,F=48000,W=24,M=stereo,T=Field recorder\r\n" + std::string(600, 'h') + "\r\n";
    meta.broadcast = b;
    meta.cues = {{1, 4800, 0x61746164, 0, 0, 4800, ""}, {2, 24000, 0x61746164, 0, 0, 24000, ""}};
    instrument_info i;
    i.gain = 1;
    i.base_note = 60;
    i.velocity_high = 127;
    i.key_high = 127;
    i.loops = {{SF_LOOP_FORWARD, 100, 40000, 0}};
    meta.instrument = i;
    return meta;
}

// Uses EXPECT throughout, so one run reports every field that differs.
void expect_same_broadcast(const broadcast_info &got, const broadcast_info &b)
{
    EXPECT_EQ(got.description, b.description);
    EXPECT_EQ(got.originator, b.originator);
    EXPECT_EQ(got.originator_reference, b.originator_reference);
    EXPECT_EQ(got.origination_date, b.origination_date);
    EXPECT_EQ(got.origination_time, b.origination_time);
    EXPECT_EQ(got.time_reference, b.time_reference);
    EXPECT_EQ(got.version, b.version);
    EXPECT_EQ(got.umid, b.umid);
    EXPECT_EQ(got.loudness_value, b.loudness_value);
    EXPECT_EQ(got.max_true_peak_level, b.max_true_peak_level);
    // libsndfile adds a line about the file it writes after the history it is given.
    EXPECT_EQ(got.coding_history.substr(0, b.coding_history.size()), b.coding_history);
}

struct meta_case {
    const char *name;
    const char *file;  // saved under this name
    bool broadcast, cues, instrument;
    wav_tags tags_kept;  // of title, artist and comment
};

// Has to stay above meta_cases, which copies it while the file's globals are set up in order of
// definition.
const wav_tags some_tags = {{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "The Band"}, {SF_STR_COMMENT, "take 3"}};

// What each container has room for: WAV keeps everything, RF64 all but the instrument, AIFF the
// cue points and texts, FLAC the texts alone, and W64 nothing.
const meta_case meta_cases[] = {
    {"wav", "out.wav", true, true, true, some_tags},
    {"rf64", "out.rf64", true, true, false, some_tags},
    {"flac", "out.flac", false, false, false, some_tags},
    {"aiff", "out.aiff", false, true, false, {{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "The Band"}, {SF_STR_COMMENT, "take 3"}}},
    {"w64", "out.w64", false, false, false, {}},
};

void PrintTo(const meta_case &c, std::ostream *os) { *os << c.name; }

class MetaThroughSave : public ::testing::TestWithParam<meta_case> {
protected:
    scratch_folder folder;
};

// Writes a WAV with all the information, checks that the loader finds it, then saves it under the
// row's name and checks the second load. The checks halfway keep a loss in loading from being
// blamed on the container.
TEST_P(MetaThroughSave, IsKeptWhereTheContainerHasAPlaceForIt)
{
    const meta_case &c = GetParam();
    // A 24-bit broadcast WAV with all of it, written by libsndfile as a recorder would.
    const std::string in = folder.file("in.wav");
    const file_meta meta = sample_meta();
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE *sf = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        for (const wav_tag &t : some_tags)
            sf_set_string(sf, t.type, t.text.c_str());
        // Goes in before the audio, like the texts, so that it can be part of the header.
        write_file_meta(sf, SF_FORMAT_WAV, meta);
        // In 24 bits this value is 4096 exactly, so nothing is rounded.
        const std::vector<int> v(2 * 48000, 1 << 20);
        ASSERT_EQ(sf_writef_int(sf, v.data(), 48000), 48000);
        sf_close(sf);
    }
    const wav_load loaded = read_wav(in.c_str());
    const sound_data &snd = loaded.sound;
    ASSERT_TRUE(snd) << loaded.why;
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(loaded.meta.broadcast);
    expect_same_broadcast(*loaded.meta.broadcast, *meta.broadcast);
    ASSERT_EQ(loaded.meta.cues.size(), 2u);
    EXPECT_EQ(loaded.meta.cues[1].position, 24000u);
    ASSERT_TRUE(loaded.meta.instrument);
    EXPECT_EQ(loaded.meta.instrument->base_note, 60);
    ASSERT_EQ(loaded.meta.instrument->loops.size(), 1u);
    EXPECT_EQ(loaded.meta.instrument->loops[0].end_frame, 40000u);

    // libsndfile wrote no label; the first marker gets one, which a container with cue points keeps.
    file_meta labelled = loaded.meta;
    // Changes a copy. The size was asserted above, so the first cue point exists.
    labelled.cues[0].name = "Take 1";
    const std::string out = folder.file(c.file);
    // Planned as a new file, so the extension in the row chooses the container and not the WAV it
    // came from.
    const save_plan plan = plan_save(out, snd.form(), snd.frames(), snd.rate_hz(), loaded.kind, false);
    ASSERT_EQ(save_sound(snd.form(), snd.values(), snd.frames(), snd.rate_hz(), out.c_str(), plan, loaded.tags,
                         labelled),
              "");
    const wav_load back = read_wav(out.c_str());
    const sound_data &again = back.sound;
    ASSERT_TRUE(again) << back.why;
    // Checked both ways: information that turns up where the row expects none fails as well.
    EXPECT_EQ(static_cast<bool>(back.meta.broadcast), c.broadcast);
    if (c.broadcast && back.meta.broadcast)
        expect_same_broadcast(*back.meta.broadcast, *meta.broadcast);
    EXPECT_EQ(back.meta.cues.size(), c.cues ? 2u : 0u);
    // Runs to the smaller count, so a missing cue point is reported by the size check above and
    // not read out of bounds. The names are compared with the labelled copy: "Take 1", then an
    // empty one.
    for (std::size_t k = 0; c.cues && k < std::min<std::size_t>(2, back.meta.cues.size()); ++k) {
        EXPECT_EQ(back.meta.cues[k].id, meta.cues[k].id);
        EXPECT_EQ(back.meta.cues[k].position, meta.cues[k].position);
        EXPECT_EQ(back.meta.cues[k].frame_offset, meta.cues[k].frame_offset);
        EXPECT_EQ(back.meta.cues[k].name, labelled.cues[k].name);
    }
    EXPECT_EQ(static_cast<bool>(back.meta.instrument), c.instrument);
    if (c.instrument && back.meta.instrument) {
        EXPECT_EQ(back.meta.instrument->base_note, 60);
        ASSERT_EQ(back.meta.instrument->loops.size(), 1u);
        EXPECT_EQ(back.meta.instrument->loops[0].start_frame, 100u);
        EXPECT_EQ(back.meta.instrument->loops[0].end_frame, 40000u);
    }
    wav_tags kept;
    // Other kinds are passed over, since libsndfile can add a software tag that names itself,
    // which is not what the row is about.
    for (const wav_tag &t : back.tags)
        if (t.type == SF_STR_TITLE || t.type == SF_STR_ARTIST || t.type == SF_STR_COMMENT)
            kept.push_back(t);
    EXPECT_EQ(pairs(kept), pairs(c.tags_kept));
}

INSTANTIATE_TEST_SUITE_P(Containers, MetaThroughSave, ::testing::ValuesIn(meta_cases),
                         [](const auto &named) { return std::string(named.param.name); });

}  // namespace
