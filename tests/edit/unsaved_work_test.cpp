// SPDX-License-Identifier: GPL-3.0-or-later
// The unsaved work across a save: an undo past the save takes up the journal the save ended,
// which replays from the file the save replaced or left, kept beside the journal; a start after a
// kill recovers the document from it bit for bit; the kept files go when no journal needs them;
// and where nothing can be kept, the undo's frames are written on a thread of their own and
// recovered as well.
#include "unsaved_work.h"
#include "recovery.h"
#include "save_plan.h"

#include "twist_cases.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using twist_cases::options;
using bytes = std::vector<uint8_t>;

bytes data_of(const document &doc)
{
    const auto *p = static_cast<const uint8_t *>(doc.data());
    return {p, p + uint64_t{doc.frames()} * doc.frame_bytes()};
}

// A loud pair of tones of `frames` frames at `form`, as a load made in memory.
wav_load tones_load(value_form form, uint32_t frames)
{
    wav_load load;
    load.kind.channels = 2;
    load.kind.rate = 48000;
    load.sound = sound_data::allocate(form, frames, 48000);
    uint16_t *values16 = load.sound.heard();
    for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
        const double x = 0.9 * std::sin(static_cast<double>(k / 2) * (k % 2 ? 0.013 : 0.0051));
        switch (form.prec) {
        case precision::int16: values16[k] = static_cast<uint16_t>(std::lround(32768 + x * 32767)); break;
        case precision::int32: load.sound.ints()[k] = static_cast<int32_t>(std::lround(x * 8388607)); break;
        case precision::float32: load.sound.floats()[k] = static_cast<float>(x); break;
        }
    }
    return load;
}

std::vector<std::string> kept_in(const std::string &folder)
{
    std::vector<std::string> kept;
    for (const std::string &name : wavfix::list_folder(folder))
        if (kept_file_name(name))
            kept.push_back(name);
    return kept;
}

// A document loaded from a file of its own, changed and saved as the program does, its work
// journaled in a state folder. `work` is reset to end the run as a kill would: its files stay
// and its locks go.
struct session {
    wavfix::scratch_folder dir;
    const std::string state = dir.file("state");
    const std::string song = dir.file("song.wav");
    document doc;
    std::optional<unsaved_work> work;

    session(value_form form, uint32_t frames)
    {
        document made;
        made.take(tones_load(form, frames));
        EXPECT_EQ(made.save_as(song, plan_for(made, song)), "");
        made.close();
        load(song);
    }
    ~session() { doc.close(); }

    static save_plan plan_for(const document &d, const std::string &path)
    {
        return plan_save(path, d.form(), d.frames(), d.rate_hz(), d.kind(), false);
    }
    void load(const std::string &path)
    {
        if (work)
            work->discard();
        const file_identity identity = identity_of(path);
        doc.take(read_wav(path.c_str()), path, identity);
        ASSERT_TRUE(doc.loaded());
        if (!work) {
            work.emplace();
            work->set_folder(state);
        }
    }
    std::string twist(frame_range r, const twist_options &o)
    {
        const uint64_t from = doc.version();
        doc.twist(r, o);
        journal_op op;
        op.kind = journal_op::twist;
        op.range = r;
        op.options = o;
        return work->change(doc, op, from);
    }
    std::string back(bool redo)
    {
        const uint64_t from = doc.version();
        journal_op op;
        op.kind = redo ? journal_op::redo : journal_op::undo;
        EXPECT_TRUE(redo ? doc.redo(op.range) : doc.undo(op.range));
        return work->change(doc, op, from);
    }
    std::string mark(uint32_t frame)
    {
        const marker_added m = doc.add_marker(frame);
        EXPECT_TRUE(m.added);
        return work->change(doc, marker_op(journal_op::mark, doc.meta().cues[m.index]), doc.version());
    }
    std::string unmark(size_t index)
    {
        const cue_marker cue = doc.meta().cues.at(index);
        EXPECT_TRUE(doc.remove_marker(index));
        return work->change(doc, marker_op(journal_op::unmark, cue), doc.version());
    }
    static journal_op marker_op(journal_op::kind_t kind, const cue_marker &cue)
    {
        journal_op op;
        op.kind = kind;
        op.marker_frame = marker_frame(cue);
        op.marker_label = marker_label(cue);
        return op;
    }
    // `exact`: the saved file holds the data bit for bit when read back.
    void save(const std::string &path, bool exact = true)
    {
        const save_plan plan = plan_for(doc, path);
        work->saving();
        ASSERT_EQ(doc.save_as(path, plan), "");
        doc.mark_saved(plan.major, plan.subformat, path, exact);
        work->saved(exact);
    }
    void kill() { work.reset(); }

    // What a start after the kill finds: one journal, in `found`.
    void find(found_journal &found)
    {
        std::vector<found_journal> all = find_left_journals(state);
        ASSERT_EQ(all.size(), 1u);
        found = std::move(all[0]);
        ASSERT_EQ(found.why, "");
    }
    // And recovers: that journal replayed onto the file it names, into `again`, followed in
    // `plan`.
    static void recover(document &again, const found_journal &found, journal_plan &plan)
    {
        const journal_record &record = found.record;
        ASSERT_TRUE(same_source(record.source, identify_source(record.replay_path())));
        wav_load loaded = read_wav(record.replay_path().c_str());
        ASSERT_TRUE(loaded.sound) << loaded.why;
        ASSERT_EQ(check_replay(record, loaded.sound.frames()), "");
        ASSERT_EQ(check_marker_replay(record, loaded.meta.cues), "");
        again.take(std::move(loaded), record);
        ASSERT_EQ(replay(again, record, found.path, plan), "");
    }
};

class UndoPastSave : public ::testing::TestWithParam<value_form> {};

}  // namespace

// Twists saved, onto the file itself and under another name, then undone past the save: the
// journal names the kept file, holds no frames, and a start after a kill gives back the document
// bit for bit, of the file it was saved to, with the steps to redo; a discard leaves nothing.
TEST_P(UndoPastSave, NamesTheKeptFileAndRecoversBitForBit)
{
    for (const bool onto_itself : {true, false}) {
        SCOPED_TRACE(onto_itself ? "saved onto its file" : "saved under another name");
        session s(GetParam(), 50'000);
        const bytes loaded = data_of(s.doc);
        const bytes file_before = wavfix::read_file(s.song);
        ASSERT_EQ(s.twist({1000, 40'000}, options(true, true, true, 1)), "");
        const bytes first = data_of(s.doc);
        ASSERT_EQ(s.twist({0, 50'000}, options(false, false, false, 3)), "");
        const std::string saved_to = onto_itself ? s.song : s.dir.file("saved.wav");
        s.save(saved_to);
        EXPECT_FALSE(s.work->current().active()) << "the save ends the journal";
        ASSERT_EQ(kept_in(s.state).size(), 1u) << "the file it replayed from is kept";

        ASSERT_EQ(s.back(false), "");
        const journal_record &record = s.work->current().record();
        ASSERT_FALSE(record.kept_path.empty());
        EXPECT_EQ(record.kept_path, s.state + "/" + kept_in(s.state)[0]);
        EXPECT_EQ(wavfix::read_file(record.kept_path), file_before) << "what the file held before the save";
        EXPECT_FALSE(record.has_puts());
        ASSERT_EQ(record.ops.size(), 3u);
        EXPECT_EQ(record.ops[2].kind, journal_op::undo);
        EXPECT_EQ(data_of(s.doc), first);
        ASSERT_EQ(s.back(false), "") << "and on past the first twist";
        EXPECT_EQ(data_of(s.doc), loaded);
        EXPECT_EQ(s.work->current().record().ops.size(), 4u);
        EXPECT_EQ(wavfix::list_folder(s.state).size(), 2u) << "a journal and its kept file, no data file";
        s.kill();

        document again;
        found_journal found;
        journal_plan plan;
        s.find(found);
        session::recover(again, found, plan);
        EXPECT_EQ(data_of(again), loaded);
        char *real = ::realpath(saved_to.c_str(), nullptr);
        EXPECT_EQ(again.origin().path, real) << "the document is still of the file it was saved to";
        std::free(real);
        EXPECT_EQ(again.origin().identity, identity_of(saved_to)) << "as it was saved: no change on disk";
        frame_range changed{};
        ASSERT_TRUE(again.redo(changed));
        EXPECT_EQ(data_of(again), first);
        discard_found(found);
        EXPECT_TRUE(wavfix::list_folder(s.state).empty()) << "the kept file goes with its journal";
        again.close();
    }
}

// A recovered journal that replays from a kept file goes on: its next changes are written after
// what was there, a redo as a redo, and a save and a clean end leave nothing in the folder.
TEST_P(UndoPastSave, TakenOverAfterARecovery)
{
    session s(GetParam(), 30'000);
    ASSERT_EQ(s.twist({0, 30'000}, options(true, false, true, 2)), "");
    const bytes twisted = data_of(s.doc);
    s.save(s.song);
    ASSERT_EQ(s.back(false), "");
    s.kill();

    found_journal found;
    s.find(found);
    const found_journal taken{found.path, -1, found.record, ""};
    unsaved_work work;
    work.set_folder(s.state);
    work.adopt(found);
    document again;
    session::recover(again, taken, work.plan());  // the plan follows the replay, as recovery fills it
    const uint64_t from = again.version();
    journal_op redo;
    redo.kind = journal_op::redo;
    ASSERT_TRUE(again.redo(redo.range));
    EXPECT_EQ(data_of(again), twisted);
    ASSERT_EQ(work.change(again, redo, from), "");
    EXPECT_EQ(work.current().record().ops.back().kind, journal_op::redo) << "the replay repeats it";
    EXPECT_EQ(remove_unneeded_kept(s.state), 0u) << "held by the program that recovered it";
    EXPECT_EQ(kept_in(s.state).size(), 1u);
    work.discard();
    EXPECT_TRUE(wavfix::list_folder(s.state).empty());
    again.close();
}

INSTANTIATE_TEST_SUITE_P(Forms, UndoPastSave, ::testing::Values(form_int16, form_int24, form_float),
                         [](const ::testing::TestParamInfo<value_form> &param_info) {
                             return param_info.param.prec == precision::int16 ? std::string("int16")
                                    : param_info.param.prec == precision::int32 ? std::string("int24")
                                                                                : std::string("float");
                         });

// The kept file goes once no journal needs it: on a clean end, on the load of another file, after
// a discard; one left by a run killed before its next change goes at the next start, one a left
// journal names stays with it, and one a running program holds stays too.
TEST(KeptFiles, RemovedWhenNoJournalNeedsThem)
{
    const twist_options turn = options(true, true, false, 1);
    {
        session s(form_int16, 20'000);
        ASSERT_EQ(s.twist({0, 20'000}, turn), "");
        s.save(s.song);
        EXPECT_EQ(kept_in(s.state).size(), 1u);
        s.work->discard();  // a clean end
        EXPECT_TRUE(wavfix::list_folder(s.state).empty());
    }
    {
        session s(form_int16, 20'000);
        ASSERT_EQ(s.twist({0, 20'000}, turn), "");
        s.save(s.song);
        ASSERT_EQ(s.back(false), "");
        s.save(s.dir.file("other.wav"));
        EXPECT_EQ(kept_in(s.state).size(), 1u) << "the same kept file, for an undo past this save";
        s.load(s.dir.file("other.wav"));
        EXPECT_TRUE(wavfix::list_folder(s.state).empty()) << "the load of another file";
    }
    {
        session s(form_int16, 20'000);
        ASSERT_EQ(s.twist({0, 20'000}, turn), "");
        s.save(s.song);
        EXPECT_EQ(remove_unneeded_kept(s.state), 0u) << "held by the program that kept it, between its save and its next change";
        s.kill();
        EXPECT_EQ(remove_unneeded_kept(s.state), 1u) << "no journal names it";
        EXPECT_TRUE(kept_in(s.state).empty());
    }
    {
        session s(form_int16, 20'000);
        ASSERT_EQ(s.twist({0, 20'000}, turn), "");
        s.save(s.song);
        ASSERT_EQ(s.back(false), "");
        s.kill();
        EXPECT_EQ(remove_unneeded_kept(s.state), 0u) << "the left journal names it";
        std::vector<found_journal> found = find_left_journals(s.state);
        ASSERT_EQ(found.size(), 1u);
        discard_found(found[0]);
        EXPECT_TRUE(wavfix::list_folder(s.state).empty());
    }
}

// Where the file cannot be kept (here it changed on disk since it was read, so the journal could
// not replay from it) an undo past the save is written as its frames; a large one on a thread of
// its own, the status line saying so until it is on the disk. Then a kill, and a start recovers
// the document from the saved file and those frames, bit for bit.
TEST(UndoPastSave, WhereNothingCanBeKeptTheFramesAreWrittenOnAThread)
{
    const uint32_t frames = static_cast<uint32_t>(unsaved_work::put_on_thread_bytes / 8) + 1000;
    session s(form_int24, frames);
    const bytes loaded = data_of(s.doc);
    ASSERT_EQ(s.twist({0, frames}, options(true, true, true, 1)), "");
    const timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, s.song.c_str(), later, 0), 0);  // another program touched it
    s.save(s.song);
    EXPECT_TRUE(kept_in(s.state).empty()) << "not the file the journal replayed from";

    EXPECT_EQ(s.back(false), unsaved_work::catching_up_text);
    EXPECT_TRUE(s.work->catching_up());
    std::string failure = "not yet";
    while (!s.work->take_caught_up(failure))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(s.work->catching_up());
    const journal_record &record = s.work->current().record();
    ASSERT_EQ(record.ops.size(), 1u);
    EXPECT_EQ(record.ops[0].kind, journal_op::put);
    EXPECT_TRUE(record.kept_path.empty());
    EXPECT_EQ(data_of(s.doc), loaded);
    // The redo past it too, and a settle that waits for it.
    EXPECT_EQ(s.back(true), unsaved_work::catching_up_text);
    EXPECT_EQ(s.work->settle(), "");
    EXPECT_FALSE(s.work->take_caught_up(failure)) << "told once";
    const bytes twisted = data_of(s.doc);
    ASSERT_EQ(s.back(false), "") << "this undo the replay repeats";
    s.kill();

    document again;
    found_journal found;
    journal_plan plan;
    s.find(found);
    session::recover(again, found, plan);
    EXPECT_EQ(data_of(again), loaded);
    frame_range changed{};
    ASSERT_TRUE(again.redo(changed));
    EXPECT_EQ(data_of(again), twisted);
    discard_found(found);
    EXPECT_TRUE(wavfix::list_folder(s.state).empty());
    again.close();
}

namespace {

std::vector<std::string> journals_in(const std::string &folder)
{
    std::vector<std::string> found;
    for (const std::string &name : wavfix::list_folder(folder))
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
            found.push_back(name);
    return found;
}

bool says_not_kept(const std::string &text, const std::string &why)
{
    return text.find(" (not kept for recovery: ") == 0 && text.find(why) != std::string::npos;
}

void expect_same_markers(const document &a, const document &b)
{
    ASSERT_EQ(a.meta().cues.size(), b.meta().cues.size());
    for (size_t i = 0; i < a.meta().cues.size(); ++i) {
        const cue_marker &x = a.meta().cues[i];
        const cue_marker &y = b.meta().cues[i];
        EXPECT_EQ(x.id, y.id) << i;
        EXPECT_EQ(x.position, y.position) << i;
        EXPECT_EQ(x.chunk_id, y.chunk_id) << i;
        EXPECT_EQ(x.frame_offset, y.frame_offset) << i;
        EXPECT_EQ(x.name, y.name) << i;
    }
}

// A start after a kill: the one journal found, recovered into `again`, and let go.
void recover_left(session &s, document &again)
{
    found_journal found;
    journal_plan plan;
    s.find(found);
    session::recover(again, found, plan);
    close_found(found);
}

}  // namespace

// The state folder cannot hold a journal at the first change (a file stands where it should be),
// then it can: the changes after are not journaled either, since a journal begun then would replay
// onto the file, which lacks the first change. Each says why it is not kept, a kill leaves nothing
// to recover, and a save that the file holds bit for bit (or a load) turns recovery on again: a
// kill then recovers the document the user had, data and markers.
TEST(RecoveryOff, ABeginThatFailedIsNotFollowedByAJournalOnTheWrongBase)
{
    enum { killed_while_off, on_by_save, on_by_load };
    for (const int then : {killed_while_off, on_by_save, on_by_load}) {
        SCOPED_TRACE(then == killed_while_off ? "killed while off"
                     : then == on_by_save     ? "on again by a save"
                                              : "on again by a load");
        session s(form_int16, 20'000);
        wavfix::write_file(s.state, {'n', 'o'});
        const std::string first = s.twist({0, 10'000}, options(true, true, false, 1));
        EXPECT_TRUE(says_not_kept(first, "")) << first;
        const std::string why = first.substr(std::strlen(" (not kept for recovery: "));
        ASSERT_EQ(::unlink(s.state.c_str()), 0);  // usable from here on
        EXPECT_EQ(s.twist({5000, 20'000}, options(false, true, true, 2)), first) << "still off, for the same reason";
        EXPECT_EQ(s.mark(300), first);
        EXPECT_EQ(s.back(false), first);
        EXPECT_FALSE(s.work->current().active());
        EXPECT_TRUE(journals_in(s.state).empty());
        s.save(s.dir.file("rough.wav"), false);  // not bit for bit: the journal would still start from song.wav
        EXPECT_EQ(s.back(true), first) << why;
        if (then == killed_while_off) {
            s.kill();
            EXPECT_TRUE(find_left_journals(s.state).empty()) << "no recovery offered, rather than a wrong one";
            continue;
        }
        if (then == on_by_load)
            s.load(s.dir.file("rough.wav"));
        else
            s.save(s.song);
        EXPECT_EQ(s.twist({100, 19'000}, options(true, false, true, 3)), "");
        EXPECT_EQ(s.mark(700), "");
        EXPECT_EQ(s.unmark(0), "");
        EXPECT_EQ(s.mark(50), "");
        s.kill();
        document again;
        recover_left(s, again);
        EXPECT_EQ(data_of(again), data_of(s.doc));
        expect_same_markers(again, s.doc);
        again.close();
    }
}

// A write that fails once a journal is going (here its data file cannot be made for the frames an
// undo past the save put back, small or written on its thread) takes the journal away: what it
// holds would replay onto a base the next lines leave. The next changes say why they are not
// kept, and a kill leaves nothing to recover.
TEST(RecoveryOff, AWriteThatFailedTakesTheJournalAway)
{
    const uint32_t on_thread = static_cast<uint32_t>(unsaved_work::put_on_thread_bytes / 8) + 1000;
    for (const uint32_t frames : {20'000u, on_thread}) {
        SCOPED_TRACE(frames);
        session s(form_int24, frames);
        ASSERT_EQ(s.twist({0, frames}, options(true, true, true, 1)), "");
        const timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, s.song.c_str(), later, 0), 0);  // nothing can be kept
        s.save(s.song);
        ASSERT_EQ(s.twist({0, 100}, options(false, true, true, 2)), "");
        ASSERT_EQ(s.back(false), "");
        ASSERT_EQ(journals_in(s.state).size(), 1u);
        ASSERT_EQ(::mkdir((s.work->current().path() + ".data").c_str(), 0700), 0);
        std::string said = s.back(false);
        if (said == unsaved_work::catching_up_text) {
            const std::string failure = s.work->settle();
            EXPECT_NE(failure.find("its data file"), std::string::npos) << failure;
            said = " (not kept for recovery: " + failure + ")";
        }
        EXPECT_TRUE(says_not_kept(said, "its data file")) << said;
        EXPECT_FALSE(s.work->current().active());
        EXPECT_TRUE(journals_in(s.state).empty()) << "the journal went";
        EXPECT_EQ(s.mark(10), said) << "and the changes after it are not kept";
        s.kill();
        EXPECT_TRUE(find_left_journals(s.state).empty());
    }
}

// Markers across a save: added before it and after it, one removed, then an undo past the save
// takes up the journal the save ended, with the markers changed since; and a save into a
// container that keeps no cue points (FLAC) starts the next journal from the document's markers.
// Either way a kill and a start give back the data and every marker.
TEST(UnsavedMarkers, KeptAcrossASave)
{
    {
        SCOPED_TRACE("an undo past the save");
        session s(form_int16, 20'000);
        ASSERT_EQ(s.twist({0, 15'000}, options(true, true, false, 2)), "");
        ASSERT_EQ(s.mark(100), "");
        s.save(s.song);
        ASSERT_EQ(s.mark(200), "");
        ASSERT_EQ(s.unmark(0), "");
        ASSERT_EQ(s.back(false), "");
        const journal_record &record = s.work->current().record();
        EXPECT_FALSE(record.kept_path.empty()) << "the ended journal, taken up";
        EXPECT_EQ(record.marker_changes(), 3u);
        s.kill();
        document again;
        recover_left(s, again);
        EXPECT_EQ(data_of(again), data_of(s.doc));
        ASSERT_EQ(again.meta().cues.size(), 1u);
        expect_same_markers(again, s.doc);
        again.close();
    }
    {
        SCOPED_TRACE("saved where no cue point is kept");
        session s(form_int16, 20'000);
        ASSERT_EQ(s.mark(100), "");
        ASSERT_EQ(s.twist({0, 15'000}, options(true, true, false, 2)), "");
        const std::string flac = s.dir.file("song.flac");
        s.save(flac);
        EXPECT_TRUE(read_wav(flac.c_str()).meta.cues.empty()) << "the file holds no markers";
        ASSERT_EQ(s.mark(300), "");
        EXPECT_EQ(s.work->current().record().markers.size(), 1u) << "the journal starts from the document's";
        s.kill();
        document again;
        recover_left(s, again);
        EXPECT_EQ(data_of(again), data_of(s.doc));
        ASSERT_EQ(again.meta().cues.size(), 2u);
        expect_same_markers(again, s.doc);
        again.close();
    }
}
