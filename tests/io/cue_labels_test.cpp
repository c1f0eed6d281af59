// SPDX-License-Identifier: GPL-3.0-or-later
// Markers saved with their labels: a save into each container that keeps cue points writes
// what libsndfile writes and appends the chunks it does not (a WAV's labels, an RF64's cue
// points and labels, an AIFF's markers), and both the loader and libsndfile itself read them
// back; a container that keeps none gets libsndfile's file alone and the save says so.
#include "cue_chunks.h"
#include "save_plan.h"
#include "wav_messages.h"
#include "wavfile.h"

#include "sound_fixtures.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

constexpr int32_t data_id = 0x61746164;  // "data" read little-endian
constexpr int rate_hz = 8000;
constexpr uint32_t frames = 5000;
// A 24-bit save long enough that its data go around the page cache, as a long one's do.
constexpr uint32_t long_frames = 400000;

// A marker, the label it is given and the label a file keeps of it.
struct marker_case {
    int32_t id;
    uint32_t frame;
    std::string label;
    std::string kept;
};

const std::string long_label = std::string(254, 'x') + "\xc3\xa9" "yyy";  // 'é' across byte 255

const std::vector<marker_case> marker_cases = {
    {1, 800, "Verse", "Verse"},    // odd: its text and NUL come to an even count
    {2, 1600, "", ""},             // no label: no labl chunk, an empty pstring
    {3, 2400, "Chorus", "Chorus"},  // even: a pad byte after the NUL
    {4, 3200, "Caf\xe9\x01\tend", "Caf\xc3\xa9 end"},  // Windows-1252, a control, a tab
    {5, 4000, std::string("In\0side", 7), "Inside"},   // a NUL inside
    {6, 4800, long_label, std::string(254, 'x')},      // cut before the character past 255 bytes
};
constexpr std::size_t labels_made_fit = 3;

std::vector<cue_marker> markers(bool labelled)
{
    std::vector<cue_marker> cues;
    for (const marker_case &m : marker_cases)
        cues.push_back({m.id, m.frame, data_id, 0, 0, m.frame, labelled ? m.label : ""});
    return cues;
}

struct container_case {
    const char *name;
    const char *file;
    int major;
    int subformat;         // SF_FORMAT_PCM_16 or SF_FORMAT_PCM_24
    uint32_t frames;
    bool keeps;            // the markers are saved
    bool sndfile_reads;    // libsndfile's SFC_GET_CUE gives them back (it reads an RF64's none)
};

const container_case container_cases[] = {
    {"wav", "m.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, frames, true, true},
    {"wav_24_bit_long", "m.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24, long_frames, true, true},
    {"wavex", "m.wav", SF_FORMAT_WAVEX, SF_FORMAT_PCM_16, frames, true, true},
    {"rf64", "m.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16, frames, true, false},
    {"rf64_24_bit_long", "m.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_24, long_frames, true, false},
    {"aiff", "m.aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, frames, true, true},
    {"w64", "m.w64", SF_FORMAT_W64, SF_FORMAT_PCM_16, frames, false, false},
};

void PrintTo(const container_case &c, std::ostream *os) { *os << c.name; }

void put_be16(bytes &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void put_be32(bytes &out, uint32_t v)
{
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

// The label a file keeps of marker `m`, when the markers are saved with their labels.
std::string kept_label(const marker_case &m, bool labelled) { return labelled ? m.kept : ""; }

// The chunks another editor writes for the markers, built here byte by byte: none for a LIST
// that would hold no label.
bytes expected_list_chunk(bool labelled)
{
    bytes body;
    put_id(body, "adtl");
    for (const marker_case &m : marker_cases) {
        const std::string text = kept_label(m, labelled);
        if (text.empty())
            continue;
        bytes label;
        put_u32(label, static_cast<uint32_t>(m.id));
        label.insert(label.end(), text.begin(), text.end());
        label.push_back(0);
        append(body, chunk("labl", label));
    }
    return body.size() > 4 ? chunk("LIST", body) : bytes();
}

bytes expected_cue_chunk()
{
    bytes body;
    put_u32(body, static_cast<uint32_t>(marker_cases.size()));
    for (const marker_case &m : marker_cases) {
        put_u32(body, static_cast<uint32_t>(m.id));
        put_u32(body, m.frame);
        put_id(body, "data");
        put_u32(body, 0);
        put_u32(body, 0);
        put_u32(body, m.frame);
    }
    return chunk("cue ", body);
}

bytes expected_mark_chunk(bool labelled)
{
    bytes body;
    put_be16(body, static_cast<uint32_t>(marker_cases.size()));
    for (const marker_case &m : marker_cases) {
        put_be16(body, static_cast<uint32_t>(m.id));
        put_be32(body, m.frame);
        const std::string name = kept_label(m, labelled);
        body.push_back(static_cast<uint8_t>(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        if (name.size() % 2 == 0)
            body.push_back(0);
    }
    bytes out;
    put_id(out, "MARK");
    put_be32(out, static_cast<uint32_t>(body.size()));
    append(out, body);
    return out;
}

// The case's sound: 16-bit values as a file holds them, or 24-bit ones.
struct case_sound {
    std::vector<int16_t> values16;
    std::vector<uint16_t> held16;  // the program's unsigned form of them
    std::vector<int32_t> values24;

    explicit case_sound(const container_case &c)
    {
        if (c.subformat == SF_FORMAT_PCM_24) {
            values24 = wide_signal(2 * std::size_t{c.frames}, 24);
        } else {
            values16 = signal(c.frames);
            held16 = unsigned_form(values16);
        }
    }
    value_form form() const { return values24.empty() ? form_int16 : form_int24; }
    const void *held() const { return values24.empty() ? static_cast<const void *>(held16.data()) : values24.data(); }
    std::size_t held_bytes() const { return held16.size() * 2 + values24.size() * 4; }
};

// The file libsndfile writes alone of the values and the markers, where it writes them (a
// WAV's cue chunk, without labels).
void write_with_libsndfile(const std::string &path, const container_case &c, const case_sound &sound)
{
    const int major = c.major;
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 2;
    info.format = major | c.subformat;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        SF_CUES_VAR(8) cues{};
        cues.cue_count = static_cast<uint32_t>(marker_cases.size());
        for (std::size_t k = 0; k < marker_cases.size(); ++k) {
            SF_CUE_POINT &p = cues.cue_points[k];
            p.indx = marker_cases[k].id;
            p.position = p.sample_offset = marker_cases[k].frame;
            p.fcc_chunk = data_id;
        }
        ASSERT_EQ(sf_command(sf, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
    }
    if (c.subformat == SF_FORMAT_PCM_24) {
        std::vector<int> top(sound.values24.size());  // libsndfile's ints: the 24 bits on top
        for (std::size_t k = 0; k < top.size(); ++k)
            top[k] = static_cast<int>(static_cast<uint32_t>(sound.values24[k]) << 8);
        ASSERT_EQ(sf_writef_int(sf, top.data(), c.frames), c.frames);
    } else {
        ASSERT_EQ(sf_writef_short(sf, sound.values16.data(), c.frames), c.frames);
    }
    ASSERT_EQ(sf_close(sf), 0);
}

// What the program's save of the markers must hold: libsndfile's file with the chunks appended
// and the container's size set to the new length.
bytes expected_file(const container_case &c, bytes file, bool labelled)
{
    if (c.major == SF_FORMAT_AIFF) {
        append(file, expected_mark_chunk(labelled));
        bytes size;
        put_be32(size, static_cast<uint32_t>(file.size() - 8));
        std::copy(size.begin(), size.end(), file.begin() + 4);
    } else if (c.major == SF_FORMAT_RF64) {
        append(file, expected_cue_chunk());
        append(file, expected_list_chunk(labelled));
        bytes size;
        put_u64(size, file.size() - 8);
        std::copy(size.begin(), size.end(), file.begin() + 20);  // the ds64 chunk's RIFF size
    } else if (c.keeps) {
        append(file, expected_list_chunk(labelled));
        patch_u32(file, 4, static_cast<uint32_t>(file.size() - 8));
    }
    return file;
}

typedef SF_CUES_VAR(16) cue_list;

// The cue points libsndfile itself reads in the file at `path`: number, frame and name each.
std::vector<marker_case> read_by_libsndfile(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        throw std::runtime_error("libsndfile cannot open " + path);
    const auto cues = std::make_unique<cue_list>();
    std::vector<marker_case> got;
    if (sf_command(sf, SFC_GET_CUE, cues.get(), sizeof *cues) == SF_TRUE)
        for (uint32_t k = 0; k < cues->cue_count; ++k)
            got.push_back({cues->cue_points[k].indx, cues->cue_points[k].sample_offset, "", cues->cue_points[k].name});
    sf_close(sf);
    return got;
}

class CueLabelsThroughSave : public ::testing::TestWithParam<container_case> {
protected:
    scratch_folder folder;
    case_sound sound{GetParam()};

    // The markers saved with or without their labels: the saved file's bytes, which every byte
    // libsndfile writes alone is in, but for the size; after it, only the new chunks.
    std::string save_and_compare(bool labelled, save_report &report)
    {
        const container_case &c = GetParam();
        const std::string reference = folder.file(std::string("libsndfile.") + c.file);
        write_with_libsndfile(reference, c, sound);
        const std::string path = save(c.file, labelled, report);
        EXPECT_EQ(read_file(path), expected_file(c, read_file(reference), labelled));
        return path;
    }

    std::string save(const std::string &name, bool labelled, save_report &report)
    {
        save_plan plan;
        plan.major = GetParam().major;
        plan.subformat = GetParam().subformat;
        file_meta meta;
        meta.cues = markers(labelled);
        const std::string path = folder.file(name);
        EXPECT_EQ(save_sound(sound.form(), sound.held(), GetParam().frames, rate_hz, path.c_str(), plan, {}, meta,
                             report),
                  "");
        return path;
    }
};

TEST_P(CueLabelsThroughSave, AreAppendedToWhatLibsndfileWritesAndReadBack)
{
    const container_case &c = GetParam();
    save_report report;
    const std::string path = save_and_compare(true, report);
    EXPECT_EQ(report.markers_left_out, c.keeps ? 0u : marker_cases.size());
    EXPECT_EQ(report.labels_changed, c.keeps ? labels_made_fit : 0u);

    const wav_load loaded = read_wav(path.c_str());
    ASSERT_TRUE(loaded.sound) << loaded.why;
    EXPECT_EQ(loaded.kind.major, c.major);
    ASSERT_EQ(loaded.sound.frames(), c.frames);
    ASSERT_EQ(loaded.sound.form(), sound.form());
    EXPECT_EQ(std::memcmp(loaded.sound.values(), sound.held(), sound.held_bytes()), 0);
    ASSERT_EQ(loaded.meta.cues.size(), c.keeps ? marker_cases.size() : 0u);
    for (std::size_t k = 0; k < loaded.meta.cues.size(); ++k) {
        const cue_marker &got = loaded.meta.cues[k];
        EXPECT_EQ(got.id, marker_cases[k].id) << k;
        EXPECT_EQ(got.position, marker_cases[k].frame) << k;
        EXPECT_EQ(got.frame_offset, marker_cases[k].frame) << k;
        EXPECT_EQ(got.name, marker_cases[k].kept) << k;
    }

    const soundfix::read_back by_library = soundfix::read_sound(path);
    EXPECT_EQ(by_library.info.frames, c.frames);
    const std::vector<marker_case> cues = read_by_libsndfile(path);
    ASSERT_EQ(cues.size(), c.sndfile_reads ? marker_cases.size() : 0u);
    for (std::size_t k = 0; k < cues.size(); ++k) {
        EXPECT_EQ(cues[k].id, marker_cases[k].id) << k;
        EXPECT_EQ(cues[k].frame, marker_cases[k].frame) << k;
        EXPECT_EQ(cues[k].kept, marker_cases[k].kept) << k;
    }
}

TEST_P(CueLabelsThroughSave, WithoutLabelsAreReadBackUnlabelled)
{
    // A WAV gets no LIST chunk at all; an RF64's cue chunk and an AIFF's MARK chunk are appended
    // all the same, with empty names.
    const container_case &c = GetParam();
    save_report report;
    const std::string path = save_and_compare(false, report);
    EXPECT_EQ(report.labels_changed, 0u);
    const wav_load loaded = read_wav(path.c_str());
    ASSERT_EQ(loaded.meta.cues.size(), c.keeps ? marker_cases.size() : 0u);
    for (const cue_marker &got : loaded.meta.cues)
        EXPECT_EQ(got.name, "");
}

INSTANTIATE_TEST_SUITE_P(Containers, CueLabelsThroughSave, ::testing::ValuesIn(container_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// ---------------------------------------------------------------------------------------------
// The parts alone: labels and numbers made fit, the chunks appended, an RF64 read.

TEST(CueLabels, AreMadeFitAsTheLoaderReadsThem)
{
    for (const marker_case &m : marker_cases) {
        bool changed = false;
        EXPECT_EQ(fit_cue_label(m.label, changed), m.kept) << m.id;
        EXPECT_EQ(changed, m.label != m.kept) << m.id;
        EXPECT_LE(m.kept.size(), most_label_bytes);
    }
    bool changed = true;
    const std::string whole(most_label_bytes, 'z');
    EXPECT_EQ(fit_cue_label(whole, changed), whole);
    EXPECT_FALSE(changed);
    EXPECT_EQ(fit_cue_label(whole + "z", changed), whole);
    EXPECT_TRUE(changed);
}

TEST(CueLabels, AiffMarkersGetNumbersTheContainerHolds)
{
    struct numbering_case {
        const char *name;
        std::vector<int32_t> given, kept;
    };
    const numbering_case cases[] = {
        {"in_range", {3, 1, 2}, {3, 1, 2}},
        {"zero_and_repeated", {5, 0, 5, 2}, {5, 6, 7, 2}},
        {"past_16_bits", {40000, -1, 32767}, {1, 2, 32767}},
    };
    for (const numbering_case &c : cases) {
        std::vector<cue_marker> cues;
        for (int32_t id : c.given)
            cues.push_back({id, 10, data_id, 0, 0, 10, "m"});
        std::size_t changed = 0;
        const std::vector<cue_marker> aiff = fit_cues(cues, SF_FORMAT_AIFF, changed);
        const std::vector<cue_marker> wav = fit_cues(cues, SF_FORMAT_WAV, changed);
        std::vector<int32_t> aiff_ids, wav_ids;
        for (const cue_marker &cue : aiff)
            aiff_ids.push_back(cue.id);
        for (const cue_marker &cue : wav)
            wav_ids.push_back(cue.id);
        EXPECT_EQ(aiff_ids, c.kept) << c.name;
        EXPECT_EQ(wav_ids, c.given) << c.name;
        EXPECT_EQ(changed, 0u) << c.name;
    }
}

TEST(CueLabels, SaveNotesSayWhatWasLeftOutOrChanged)
{
    save_report report;
    report.markers_left_out = 1;
    EXPECT_EQ(wav_messages::save_notes_text(report), "1 marker was left out");
    report.markers_left_out = 3;
    report.labels_changed = 2;
    EXPECT_EQ(wav_messages::save_notes_text(report), "3 markers were left out, 2 marker labels were made fit for the file");
    report.markers_left_out = 0;
    report.labels_changed = 1;
    EXPECT_EQ(wav_messages::save_notes_text(report), "1 marker label was made fit for the file");
}

class AppendedChunks : public ::testing::Test {
protected:
    scratch_folder folder;

    // Appends `chunks` to a file of `content`; the errno, and the file after.
    int append_to(const bytes &content, const std::string &chunks, bytes &after)
    {
        const std::string path = folder.file("f");
        write_file(path, content);
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path);
        const int result = append_chunks(fd, chunks);
        ::close(fd);
        after = read_file(path);
        return result;
    }
};

TEST_F(AppendedChunks, GoAfterAPadAndSetTheSize)
{
    const bytes fmt = fmt_chunk(tag_pcm, 2, rate_hz, 16);
    const bytes data = pcm16(signal(3));  // 12 bytes
    bytes odd = riff_wave({fmt, chunk_claiming("data", 12, data)});
    odd.push_back(0x5A);  // a stray byte after the last chunk: the file's length is odd
    bytes after;
    ASSERT_EQ(append_to(odd, std::string("JUNK\2\0\0\0ab", 10), after), 0);
    bytes expected = odd;
    expected.push_back(0);
    append(expected, bytes{'J', 'U', 'N', 'K', 2, 0, 0, 0, 'a', 'b'});
    patch_u32(expected, 4, static_cast<uint32_t>(expected.size() - 8));
    EXPECT_EQ(after, expected);

    EXPECT_EQ(append_to(bytes(64, 'x'), std::string("JUNK\0\0\0\0", 8), after), EINVAL);
    EXPECT_EQ(after, bytes(64, 'x'));
    // Nothing to append leaves even a file of another kind alone.
    EXPECT_EQ(append_to(bytes(64, 'x'), "", after), 0);
}

TEST_F(AppendedChunks, PastFourGigabytesOnlyAnRf64TakesThem)
{
    // Sparse files just short of 4 GiB: a RIFF's 32-bit size cannot count the chunk past it, an
    // RF64's ds64 size can.
    const uint64_t length = 0xFFFFFFF0ull;
    const std::string chunk_bytes = label_list_chunk(markers(true));
    const bytes data = pcm16(signal(4));
    const bytes riff = riff_wave({fmt_chunk(tag_pcm, 2, rate_hz, 16), chunk_claiming("data", 0xFFFFFFC0u, data)});
    const bytes rf64 = rf64_wave(fmt_chunk(tag_pcm, 2, rate_hz, 16), 0xFFFFFF90ull, data);
    for (const bytes *head : {&riff, &rf64}) {
        const bool is_rf64 = head == &rf64;
        const std::string path = folder.file(is_rf64 ? "long.rf64" : "long.wav");
        write_file(path, *head);
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
        EXPECT_EQ(append_chunks(fd, chunk_bytes), is_rf64 ? 0 : EFBIG);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        unsigned char size[8] = {};
        ASSERT_EQ(::pread(fd, size, sizeof size, is_rf64 ? 20 : 4), 8);
        ::close(fd);
        if (is_rf64) {
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), length + chunk_bytes.size());
            uint64_t riff_size = 0;
            for (int k = 7; k >= 0; --k)
                riff_size = riff_size << 8 | size[k];
            EXPECT_EQ(riff_size, length + chunk_bytes.size() - 8);
        } else {
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), length);  // left as it was
            EXPECT_TRUE(std::equal(size, size + 4, head->begin() + 4));
        }
    }
}

TEST_F(AppendedChunks, CuePointsOfAnotherWritersRf64AreRead)
{
    std::vector<cue_marker> cues = markers(false);
    cues[0].name = "Intro";
    cues[2].name = "Out";
    const bytes data = pcm16(signal(frames));
    bytes file = rf64_wave(fmt_chunk(tag_pcm, 2, rate_hz, 16), data.size(), data);
    // The labels before the cue chunk, as some writers put them, and a chunk beyond it.
    const std::string list = label_list_chunk(cues);
    const std::string tail = list + std::string("JUNK\3\0\0\0abc\0", 12) + riff_cue_chunk(cues);
    file.insert(file.end(), tail.begin(), tail.end());
    bytes riff_size;
    put_u64(riff_size, file.size() - 8);
    std::copy(riff_size.begin(), riff_size.end(), file.begin() + 20);
    const std::string path = folder.file("other.rf64");
    write_file(path, file);
    const wav_load loaded = read_wav(path.c_str());
    ASSERT_TRUE(loaded.sound) << loaded.why;
    ASSERT_EQ(loaded.meta.cues.size(), cues.size());
    for (std::size_t k = 0; k < cues.size(); ++k) {
        EXPECT_EQ(loaded.meta.cues[k].id, cues[k].id);
        EXPECT_EQ(loaded.meta.cues[k].frame_offset, cues[k].frame_offset);
        EXPECT_EQ(loaded.meta.cues[k].name, cues[k].name);
    }
}

TEST_F(AppendedChunks, DamagedSizesOfAnRf64EndTheWalk)
{
    // Each file holds a cue chunk the walk does not reach whole: behind a chunk that claims more
    // than the file holds (past 64 bits, too), or claiming more itself. None of them is read.
    const std::string cue = riff_cue_chunk(markers(false));
    const bytes data = pcm16(signal(frames));
    struct damage_case {
        const char *name;
        uint64_t data_bytes;  // what the ds64 chunk claims of the data
        std::string after;    // the chunks after the data
    };
    const damage_case cases[] = {
        {"data_past_the_end", uint64_t{1} << 40, cue},
        {"data_past_64_bits", ~uint64_t{0} - 3, cue},
        {"junk_past_the_end", data.size(), std::string("JUNK\xF0\xFF\xFF\xFF", 8) + cue},
        {"cue_past_the_end", data.size(), "cue " + std::string("\xF0\xFF\xFF\x00", 4) + cue.substr(8)},
    };
    for (const damage_case &c : cases) {
        bytes file = rf64_wave(fmt_chunk(tag_pcm, 2, rate_hz, 16), c.data_bytes, data);
        file.insert(file.end(), c.after.begin(), c.after.end());
        const std::string path = folder.file(std::string(c.name) + ".rf64");
        write_file(path, file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(read_riff_cues(fd).empty()) << c.name;
        ::close(fd);
        const wav_load loaded = read_wav(path.c_str());
        EXPECT_TRUE(loaded.meta.cues.empty()) << c.name;
    }
}

}  // namespace
