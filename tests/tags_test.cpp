// Text tags: what libsndfile reads from a WAV comes back from the loader, and a save writes it
// again, so that a round trip keeps every one.
#include "wavfile.h"

#include "allegro_env.h"
#include "tag_pairs.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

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
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    // The tags are set before any frame is written, while libsndfile can still place them ahead of
    // the audio.
    for (const wav_tag &t : tags)
        ASSERT_EQ(sf_set_string(sf, t.type, t.text.c_str()), 0) << t.type;
    const std::vector<int16_t> v = signal(50);
    // The count is in frames, so 50 frames of two channels take 100 values from v.
    ASSERT_EQ(sf_writef_short(sf, v.data(), 50), 50);
    sf_close(sf);
}

// The order matters, because the tests compare the tags as lists of pairs, position by position.
struct tags_case {
    const char *name;
    wav_tags tags;  // in SF_STR_* order, as the loader gives them
};

// The software text already contains the library's name, so it is expected back unchanged. In the
// UTF-8 title the last "1" is a literal of its own: directly after \xBA it would be read as one
// more hex digit of that escape.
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

// GoogleTest finds this by its name and argument type, and then prints a failing case by name
// instead of dumping its bytes.
void PrintTo(const tags_case &c, std::ostream *os) { *os << c.name; }

class TagsRoundTrip : public ::testing::TestWithParam<tags_case> {
protected:
    // Runs before each case, so Allegro is set up before a sample is loaded.
    void SetUp() override { ensure_allegro(); }
    scratch_folder folder;
};

TEST_P(TagsRoundTrip, LoadedTagsAreSavedAndLoadBack)
{
    const tags_case &c = GetParam();
    const std::string in = folder.file("in.wav"), out = folder.file("out.wav");
    write_tagged(in, c.tags);

    const wav_load loaded = read_wav(in.c_str());
    sample_ptr snd(loaded.sample);
    ASSERT_NE(snd, nullptr) << loaded.why << " " << loaded.detail;
    // Checked before the save, so a tag lost in reading is told apart from one lost in writing.
    EXPECT_EQ(pairs(loaded.tags), pairs(c.tags)) << "read from the file";

    // The save gets the tags the loader returned, not those of the case, so the second comparison
    // covers the whole chain from file to file. An empty string means that the save succeeded.
    ASSERT_EQ(save_wav(snd.get(), out.c_str(), loaded.tags), "");
    const wav_load back = read_wav(out.c_str());
    sample_ptr again(back.sample);
    ASSERT_NE(again, nullptr) << back.why << " " << back.detail;
    EXPECT_EQ(pairs(back.tags), pairs(c.tags)) << "after the round trip";
}

// The names become part of the test names, so a new case needs a unique one made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, TagsRoundTrip, ::testing::ValuesIn(tags_cases),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(Tags, SaveWithoutTagsWritesNoneAndEmptyTextsAreLeftOut)
{
    ensure_allegro();
    scratch_folder folder;
    const std::string in = folder.file("in.wav"), out = folder.file("out.wav");
    write_tagged(in, {{SF_STR_TITLE, "Song"}});
    const wav_load loaded = read_wav(in.c_str());
    sample_ptr snd(loaded.sample);
    ASSERT_NE(snd, nullptr);

    // The source had a title, yet none is passed here: tags reach the new file only through the
    // argument, not through the sample.
    ASSERT_EQ(save_wav(snd.get(), out.c_str()), "");
    const wav_load plain = read_wav(out.c_str());
    sample_ptr a(plain.sample);
    EXPECT_TRUE(plain.tags.empty());

    // Saves over the same out.wav. Of the two tags only the artist has a text, so it alone is
    // expected back.
    ASSERT_EQ(save_wav(snd.get(), out.c_str(), {{SF_STR_TITLE, ""}, {SF_STR_ARTIST, "Someone"}}), "");
    const wav_load some = read_wav(out.c_str());
    sample_ptr b(some.sample);
    EXPECT_EQ(pairs(some.tags), pairs({{SF_STR_ARTIST, "Someone"}}));
}

}  // namespace
