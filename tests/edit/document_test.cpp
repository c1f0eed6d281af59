// SPDX-License-Identifier: GPL-3.0-or-later
// The document at each precision: a twist changes the values as the straightforward steps of
// that precision do, the heard 16-bit copy and the peaks follow every change over its frames, and
// undo and redo go back and forth bit for bit; where it came from follows its loads and saves.
#include "document.h"
#include "journal.h"
#include "save_plan.h"
#include "twist_plan.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t doc_frames = 300'000;  // long enough for the twist's threads and two peak blocks

// An accepted load of `form` made in memory: the values of a loud pair of tones that clip when
// turned, as a reader gives them.
wav_load made_load(value_form form)
{
    wav_load load;
    load.kind.channels = 2;
    load.kind.rate = 48000;
    load.sound = sound_data::allocate(form, doc_frames, 48000);
    uint16_t *values16 = load.sound.heard();
    for (uint64_t k = 0; k < 2 * uint64_t{doc_frames}; ++k) {
        const double x = 0.97 * std::sin(static_cast<double>(k / 2) * (k % 2 ? 0.0123 : 0.0071));
        switch (form.prec) {
        case precision::int16: values16[k] = static_cast<uint16_t>(std::lround(x * 32767) + 32768); break;
        case precision::int32:
            load.sound.ints()[k] = static_cast<int32_t>(std::lround(x * (std::ldexp(1.0, form.bits - 1) - 1)));
            break;
        case precision::float32: load.sound.floats()[k] = static_cast<float>(x * (k % 7 == 0 ? 1.5 : 1.0)); break;
        }
    }
    return load;
}

std::vector<uint8_t> bytes_of(const document &doc)
{
    const auto *p = static_cast<const uint8_t *>(doc.data());
    return {p, p + uint64_t{doc.frames()} * doc.form().frame_bytes()};
}

// The 16-bit values the document is heard, dumped and drawn as.
std::vector<uint16_t> heard(const document &doc)
{
    heard_reader reader(doc.values());
    const uint16_t *values = reader.frames({0, doc.frames()});
    return {values, values + 2 * uint64_t{doc.frames()}};
}

// The values after the straightforward twist of `range`, and its clip count.
std::vector<uint8_t> reference_twist(std::vector<uint8_t> bytes, value_form form, frame_range range,
                                     const twist_options &opt, uint64_t &clips)
{
    void *p = bytes.data();
    switch (form.prec) {
    case precision::int16: clips = twist_frames_reference(static_cast<uint16_t *>(p), range, opt); break;
    case precision::int32: clips = twist_frames_int_reference(static_cast<int32_t *>(p), range, opt, form.bits); break;
    case precision::float32: clips = twist_frames_float_reference(static_cast<float *>(p), range, opt); break;
    }
    return bytes;
}

std::vector<uint16_t> copy_of(const std::vector<uint8_t> &bytes, value_form form)
{
    std::vector<uint16_t> out(2 * size_t{doc_frames});
    if (form.wide())
        listening_copy(form, bytes.data(), {0, doc_frames}, out.data());
    else
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The twist of `range` as its plan says (fades, gain), the straightforward way for the plain
// part: a plan with no fades is the reference twist itself.
struct twist_plan_like {
    std::vector<uint8_t> bytes;
    uint64_t clips = 0;
};
twist_plan_like expected_with_plan(std::vector<uint8_t> bytes, value_form form, frame_range range,
                                   const twist_options &opt, int rate)
{
    twist_plan_like out;
    const twist_plan plan = plan_twist(form, bytes.data(), range, opt, rate);
    if (plan.plain()) {
        out.bytes = reference_twist(bytes, form, range, opt, out.clips);
        return out;
    }
    out.clips = twist_part(form, plan, bytes.data() + uint64_t{range.first} * form.frame_bytes(), 0, range.frames(),
                           bytes.data() + uint64_t{range.first} * form.frame_bytes());
    out.bytes = bytes;
    return out;
}

// The file `path` names, through symbolic links, as a journal names it.
std::string real_path(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    const std::string out = real ? real : "";
    std::free(real);
    return out;
}

class DocumentPrecision : public ::testing::TestWithParam<value_form> {
protected:
};

}  // namespace

TEST_P(DocumentPrecision, TwistUndoRedoAtTheFilesOwnPrecision)
{
    const value_form form = GetParam();
    // The undo steps in memory, and each in a file of its own on the disk.
    const wavfix::scratch_folder folder;
    for (const size_t memory_bound : {undo_history::default_memory_bytes, size_t{0}}) {
        SCOPED_TRACE(memory_bound ? "the steps in memory" : "the steps on the disk");
        document doc;
        doc.set_undo_memory_bound(memory_bound);
        doc.set_undo_folder(folder.path());
        doc.take(made_load(form));
        ASSERT_EQ(doc.form(), form);
        ASSERT_EQ(doc.floats() != nullptr, form.prec == precision::float32);
        (void)doc.peaks();  // made before the changes, so that they must follow them
        const std::vector<uint8_t> loaded = bytes_of(doc);
        const std::vector<uint16_t> loaded_heard = heard(doc);

        twist_options opt;
        opt.n = 3;
        const frame_range first{1000, 250'000};
        uint64_t clips = 0;
        const std::vector<uint8_t> once = reference_twist(loaded, form, first, opt, clips);
        const document::twist_outcome a = doc.twist(first, opt);
        EXPECT_TRUE(a.undoable);
        EXPECT_EQ(a.clipped, clips);
        EXPECT_TRUE(form.prec == precision::float32 ? clips == 0 : clips > 0) << "the tones are loud enough to clip";
        ASSERT_EQ(bytes_of(doc), once);
        EXPECT_EQ(heard(doc), copy_of(once, form)) << "the heard copy follows the twist";
        EXPECT_TRUE(doc.unsaved());

        opt.full_turn = false;
        opt.right = false;
        const frame_range second{100'000, 300'000};
        const std::vector<uint8_t> twice = reference_twist(once, form, second, opt, clips);
        doc.twist(second, opt);
        ASSERT_EQ(bytes_of(doc), twice);

        // The peaks kept up to date equal peaks made afresh from the heard copy.
        peak_blocks fresh;
        fresh.build(doc.values(), doc.frames());
        for (uint32_t b = 0; b < fresh.block_count(); ++b)
            ASSERT_EQ(std::memcmp(&fresh.block(b), &doc.peaks().block(b), sizeof(block_peaks)), 0) << "block " << b;

        frame_range changed{};
        ASSERT_TRUE(doc.undo(changed));
        EXPECT_EQ(changed.first, second.first);
        ASSERT_EQ(bytes_of(doc), once);
        EXPECT_EQ(heard(doc), copy_of(once, form));
        ASSERT_TRUE(doc.undo(changed));
        ASSERT_EQ(bytes_of(doc), loaded);
        EXPECT_EQ(heard(doc), loaded_heard) << "undo gives back the very copy heard at the load";
        EXPECT_FALSE(doc.unsaved());
        ASSERT_TRUE(doc.redo(changed));
        ASSERT_TRUE(doc.redo(changed));
        ASSERT_EQ(bytes_of(doc), twice);
        EXPECT_FALSE(doc.redo(changed));
        EXPECT_EQ(doc.undo_failure(), "");
        doc.close();
    }
}

// A drawn course, with and without fade edges, at every precision: the document twists with
// every option, the course too, as the straightforward twist does.
TEST_P(DocumentPrecision, DrawnCourseTwistsAsTheStraightforwardWay)
{
    const value_form form = GetParam();
    for (const int fade_ms : {0, 10}) {
        SCOPED_TRACE(fade_ms);
        document doc;
        doc.take(made_load(form));
        twist_options opt;
        opt.n = 2;
        opt.transition = twist_transition::drawn;
        opt.fade_ms = fade_ms;
        opt.course.count = 4;
        opt.course.points[0] = {0.0, 0.0};
        opt.course.points[1] = {0.3, 270.0};
        opt.course.points[2] = {0.6, -45.0};
        opt.course.points[3] = {1.0, 90.0};
        const frame_range range{2000, 60'000};
        twist_plan_like expected = expected_with_plan(bytes_of(doc), form, range, opt, doc.rate_hz());
        const document::twist_outcome done = doc.twist(range, opt);
        EXPECT_EQ(done.clipped, expected.clips);
        EXPECT_TRUE(bytes_of(doc) == expected.bytes);
        twist_options linear = opt;
        linear.transition = twist_transition::linear;
        EXPECT_FALSE(expected_with_plan(bytes_of(doc), form, range, linear, doc.rate_hz()).bytes ==
                     expected_with_plan(bytes_of(doc), form, range, opt, doc.rate_hz()).bytes)
            << "the course is not the straight line";
        doc.close();
    }
}

// A document that is only twisted and saved (the batch mode's) twists as any other, leaves a
// wider form's heard copy as it was loaded and keeps no undo for a twist or a put; save_as
// writes the data with their tags, bit for bit where the plan keeps them, whichever the mode,
// without marking the document saved, and gives the reason of a save that fails.
TEST_P(DocumentPrecision, SaveOnlyKeepsNoUndoAndSaveAsWritesWhatItHolds)
{
    const value_form form = GetParam();
    wavfix::scratch_folder dir;
    for (const bool save_only : {false, true}) {
        SCOPED_TRACE(save_only ? "save only" : "the window's");
        document doc;
        if (save_only)
            doc.set_save_only();
        wav_load load = made_load(form);
        load.tags = {{SF_STR_TITLE, "Tones"}, {SF_STR_ARTIST, "Someone"}};
        doc.take(std::move(load));
        const std::vector<uint8_t> loaded = bytes_of(doc);
        const std::vector<uint16_t> loaded_heard = heard(doc);

        twist_options opt;
        opt.n = 2;
        const frame_range range{500, 200'000};
        uint64_t clips = 0;
        const std::vector<uint8_t> expected = reference_twist(loaded, form, range, opt, clips);
        const document::twist_outcome done = doc.twist(range, opt);
        EXPECT_EQ(done.clipped, clips);
        EXPECT_EQ(done.undoable, !save_only);
        ASSERT_EQ(bytes_of(doc), expected);
        EXPECT_EQ(heard(doc), copy_of(expected, form)) << "what is heard follows the twist";
        EXPECT_EQ(doc.sound().heard(), form.wide() ? nullptr : doc.data()) << "no 16-bit copy is kept";
        ASSERT_TRUE(doc.put({0, 10}, loaded.data()));

        const std::string path = dir.file(save_only ? "save_only.wav" : "window.wav");
        const save_plan plan = plan_save(path, doc.form(), doc.frames(), doc.rate_hz(), doc.kind(), false);
        ASSERT_FALSE(plan.dithered);
        uint64_t clamped = 1;
        EXPECT_EQ(doc.save_as(path, plan, &clamped), "");
        EXPECT_EQ(clamped, 0u);
        EXPECT_TRUE(doc.unsaved()) << "mark_saved, not save_as, says what the file holds";
        const wav_load back = read_wav(path.c_str());
        ASSERT_TRUE(back.sound) << back.why;
        ASSERT_EQ(back.sound.form(), form);
        ASSERT_EQ(back.sound.frames(), doc.frames());
        const auto *saved = static_cast<const uint8_t *>(back.sound.values());
        EXPECT_TRUE(std::equal(saved, saved + uint64_t{doc.frames()} * form.frame_bytes(), bytes_of(doc).begin()));
        ASSERT_EQ(back.tags.size(), 2u);
        EXPECT_EQ(back.tags[0].text, "Tones");
        EXPECT_EQ(back.tags[1].text, "Someone");
        EXPECT_EQ(doc.save_as(dir.file("gone/out.wav"), plan), std::strerror(ENOENT));

        frame_range changed{};
        int undos = 0;
        while (doc.undo(changed))
            ++undos;
        EXPECT_EQ(undos, save_only ? 0 : 2) << "the put and the twist";
        doc.close();
    }
}

// Where the document came from, at every precision: a load gives the file's path as chosen and
// its identity as taken before the read, and a journal's source names the file itself (through a
// symbolic link) with its content's identity, how it was held and its bytes a frame. An exact save
// makes the saved file the journal's source, any other save leaves it; a recovery's load takes
// all of it from the journal; a load from no file knows none.
TEST_P(DocumentPrecision, KnowsWhereItCameFrom)
{
    const value_form form = GetParam();
    const unsigned frame_bytes = form.wide() ? 8 : 4;
    wavfix::scratch_folder dir;
    const std::string first = dir.file("first.wav");
    const std::string chosen = dir.file("chosen.wav");
    wavfix::write_file(first, wavfix::bytes(100, 1));
    ASSERT_EQ(::symlink(first.c_str(), chosen.c_str()), 0);
    const file_identity before_read = identity_of(first);
    wavfix::write_file(first, wavfix::bytes(120, 2));  // changed while it was read
    for (const bool converted : {false, true}) {
        SCOPED_TRACE(converted);
        wav_load load = made_load(form);
        load.kind.conversion = converted ? wav_conversion::exact : wav_conversion::none;
        document doc;
        doc.take(std::move(load), chosen, before_read);
        const document_origin &loaded = doc.origin();
        EXPECT_EQ(loaded.path, chosen);
        EXPECT_EQ(loaded.identity, before_read) << "a change while it is read shows at the next save";
        EXPECT_EQ(loaded.journal_source.source_path, real_path(first));
        EXPECT_TRUE(same_source(loaded.journal_source.source, identify_source(first)));
        EXPECT_EQ(loaded.journal_source.converted, converted);
        EXPECT_EQ(loaded.journal_source.frame_bytes, frame_bytes);
        EXPECT_TRUE(loaded.journal_source.ops.empty());
        doc.close();
    }

    document doc;
    doc.take(made_load(form), chosen, before_read);
    struct save_case {
        const char *name;
        bool exact;
        const char *journal_from;  // the file a journal begun after it replays from
    };
    const save_case saves[] = {
        {"exact.wav", true, "exact.wav"},
        {"dropped_bits.wav", false, "exact.wav"},
        {"again.wav", true, "again.wav"},
    };
    for (const save_case &s : saves) {
        SCOPED_TRACE(s.name);
        const std::string path = dir.file(s.name);
        wavfix::write_file(path, wavfix::bytes(64 + std::string(s.name).size(), 3));
        doc.mark_saved(SF_FORMAT_WAV, SF_FORMAT_PCM_16, path, s.exact);
        const document_origin &saved = doc.origin();
        EXPECT_FALSE(doc.unsaved());
        EXPECT_EQ(saved.path, path);
        EXPECT_EQ(saved.identity, identity_of(path));
        EXPECT_EQ(saved.journal_source.source_path, real_path(dir.file(s.journal_from)));
        EXPECT_TRUE(same_source(saved.journal_source.source, identify_source(dir.file(s.journal_from))));
        EXPECT_FALSE(saved.journal_source.converted);
        EXPECT_EQ(saved.journal_source.frame_bytes, frame_bytes);
    }

    journal_record left = doc.origin().journal_source;
    left.converted = true;
    journal_op op;
    op.range = {10, 20};
    left.ops = {op, op};
    doc.take(made_load(form), left);
    const document_origin &recovered = doc.origin();
    EXPECT_EQ(recovered.path, left.source_path);
    EXPECT_EQ(recovered.identity, left.source.file);
    EXPECT_EQ(recovered.journal_source.source_path, left.source_path);
    EXPECT_TRUE(same_source(recovered.journal_source.source, left.source));
    EXPECT_TRUE(recovered.journal_source.converted) << "as the journal's source was held";
    EXPECT_TRUE(recovered.journal_source.ops.empty()) << "the journal itself holds its operations";

    doc.take(made_load(form));
    EXPECT_EQ(doc.origin().path, "");
    EXPECT_FALSE(doc.origin().identity.exists);
    EXPECT_FALSE(doc.origin().journal_source.source.file.exists);
    doc.close();
}

INSTANTIATE_TEST_SUITE_P(Forms, DocumentPrecision, ::testing::Values(form_int16, form_int24, form_int32, form_float),
                         [](const auto &named) {
                             const value_form f = named.param;
                             return f.prec == precision::float32 ? std::string("float")
                                                                 : "int" + std::to_string(f.bits);
                         });
