// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of unsaved work: its text read back as written, its file held by the running
// program and found by a later one once that has gone, the choice between an undo and the
// frames it left, and a replay onto the source that gives back the data, bit for bit, as the
// straightforward twist makes them, with the undo steps.
#include "journal.h"
#include "performance_take.h"
#include "recovery.h"

#include "sound_memory.h"
#include "twist_cases.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using twist_cases::options;

journal_op twist_op(uint32_t first, uint32_t end, const twist_options &o = {})
{
    journal_op op;
    op.kind = journal_op::twist;
    op.range = {first, end};
    op.options = o;
    return op;
}

journal_op plain(journal_op::kind_t kind)
{
    journal_op op;
    op.kind = kind;
    return op;
}

journal_record sample_record()
{
    journal_record r;
    r.source_path = "/music/a b\\c\nd.wav";  // a blank, a backslash and a newline in it
    r.source = {{true, 123456789, 1767225600, 123456789}, 0xfedcba9876543210ull};
    r.converted = true;
    r.frame_bytes = 8;
    twist_options faded = options(false, false, false, 8);
    faded.fade_ms = 50;
    faded.fit = true;
    r.ops = {twist_op(0, 10, options(true, true, true, 1)), twist_op(4, 4000000000u, faded),
             plain(journal_op::undo), plain(journal_op::redo)};
    journal_op put;
    put.kind = journal_op::put;
    put.range = {7, 9};
    put.data_offset = 4096;
    r.ops.push_back(put);
    return r;
}

std::string text_of(const journal_record &r)
{
    std::string text = journal_header_text(r);
    for (const journal_op &op : r.ops)
        text += journal_op_text(op);
    return text;
}

void expect_same(const journal_record &a, const journal_record &b)
{
    EXPECT_EQ(a.source_path, b.source_path);
    EXPECT_EQ(a.source.file, b.source.file);
    EXPECT_EQ(a.source.hash, b.source.hash);
    EXPECT_EQ(a.converted, b.converted);
    EXPECT_EQ(a.frame_bytes, b.frame_bytes);
    ASSERT_EQ(a.ops.size(), b.ops.size());
    for (size_t i = 0; i < a.ops.size(); ++i) {
        EXPECT_EQ(a.ops[i].kind, b.ops[i].kind) << i;
        EXPECT_EQ(a.ops[i].range.first, b.ops[i].range.first) << i;
        EXPECT_EQ(a.ops[i].range.end, b.ops[i].range.end) << i;
        if (a.ops[i].kind == journal_op::twist) {
            EXPECT_EQ(a.ops[i].options, b.ops[i].options) << i;
        }
        if (a.ops[i].kind == journal_op::put) {
            EXPECT_EQ(a.ops[i].data_offset, b.ops[i].data_offset) << i;
        }
    }
}

journal_op marker_op(journal_op::kind_t kind, uint32_t frame, const std::string &label)
{
    journal_op op;
    op.kind = kind;
    op.marker_frame = frame;
    op.marker_label = label;
    return op;
}

cue_marker cue(int32_t id, uint32_t frame, const std::string &name)
{
    cue_marker c;
    c.id = id;
    c.position = frame;
    c.chunk_id = 0x61746164;  // "data"
    c.frame_offset = frame;
    c.name = name;
    return c;
}

// Every field of each cue point, in order: what a save writes of them.
void expect_same_cues(const std::vector<cue_marker> &a, const std::vector<cue_marker> &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id) << i;
        EXPECT_EQ(a[i].position, b[i].position) << i;
        EXPECT_EQ(a[i].chunk_id, b[i].chunk_id) << i;
        EXPECT_EQ(a[i].chunk_start, b[i].chunk_start) << i;
        EXPECT_EQ(a[i].block_start, b[i].block_start) << i;
        EXPECT_EQ(a[i].frame_offset, b[i].frame_offset) << i;
        EXPECT_EQ(a[i].name, b[i].name) << i;
    }
}

}  // namespace

TEST(JournalText, ReadsBackWhatWasWrittenAndPassesOverALineCutShort)
{
    const journal_record written = sample_record();
    const std::string text = text_of(written);
    journal_record read;
    std::string why;
    ASSERT_TRUE(parse_journal(text, read, why)) << why;
    expect_same(written, read);
    EXPECT_EQ(read.twists(), 3u) << "the twists and the put";

    // A power cut while the last line was written: its command never said it was done.
    ASSERT_TRUE(parse_journal(text + "twist 5 9 full=1 rig", read, why)) << why;
    expect_same(written, read);
}

// A journal that replays from a file kept beside it names that file and what the document's own
// file was at the save, on a line of its own that a journal without one leaves out; a line that
// does not say both is refused.
TEST(JournalText, KeptFileReadsBack)
{
    journal_record written = sample_record();
    written.kept_path = "/state/twirlix/0123abcd.kept";
    written.document_file = {true, 4567, 1767225601, 5};
    const std::string text = text_of(written);
    journal_record read;
    std::string why;
    ASSERT_TRUE(parse_journal(text, read, why)) << why;
    expect_same(written, read);
    EXPECT_EQ(read.kept_path, written.kept_path);
    EXPECT_EQ(read.document_file, written.document_file);
    EXPECT_EQ(read.replay_path(), written.kept_path);
    journal_record plain_record = sample_record();
    ASSERT_TRUE(parse_journal(text_of(plain_record), read, why)) << why;
    EXPECT_EQ(read.kept_path, "");
    EXPECT_FALSE(read.document_file.exists);
    EXPECT_EQ(read.replay_path(), plain_record.source_path);
    const std::size_t kept_line = text.find("\nkept ") + 1;
    std::string broken = text;
    broken.replace(kept_line, 9, "kept 4567");  // the times and the path cut away
    broken.erase(kept_line + 9, broken.find('\n', kept_line) - kept_line - 9);
    EXPECT_FALSE(parse_journal(broken, read, why));
    EXPECT_EQ(why, "its kept file's line cannot be read");
}

TEST(JournalText, RefusesWhatItCannotReplayExactly)
{
    const std::string head = journal_header_text(sample_record());
    const struct {
        std::string text;
        const char *why_holds;
    } cases[] = {
        {"some other file\n", "not a journal"},
        {"twirlix journal 1\nsource 1 2 3\n", "source line"},
        {head + "twist 0 10 full=1 right=1 linear=1 n=1 fade=0\n", "without all its options"},
        {head + "twist 0 10 full=1 right=1 linear=1 n=1 fade=7 fit=0\n", "does not know: fade=7"},
        {head + "twist 0 10 full=1 right=1 linear=1 n=9 fade=0 fit=0\n", "does not know: n=9"},
        {head + "twist 0 10 full=1 right=1 linear=1 n=1 fade=0 fit=0 swing=1\n", "does not know: swing=1"},
        {head + "twist 10 10 full=1 right=1 linear=1 n=1 fade=0 fit=0\n", "no range"},
        {head + "put 1 2\n", "without all its options"},
        {head + "undo 3\n", "a word after undo"},
        {head + "spin 1 2\n", "does not know: spin"},
    };
    for (const auto &c : cases) {
        journal_record read;
        std::string why;
        EXPECT_FALSE(parse_journal(c.text, read, why)) << c.text;
        EXPECT_NE(why.find(c.why_holds), std::string::npos) << c.text << " gave: " << why;
    }
}

// Markers added and removed come back with their frames and labels, and the markers a journal
// starts from with every field of their cue points; labels and names with blanks, backslashes
// and newlines in them are escaped as paths are. A journal without them reads as it did.
TEST(JournalText, MarkersReadBackExactly)
{
    journal_record written = sample_record();
    written.kept_path = "/state/twirlix/.0123abcd.kept";
    written.document_file = {true, 4567, 1767225601, 5};
    cue_marker odd = cue(-2, 4000000000u, "");
    odd.chunk_id = -1;
    odd.chunk_start = -7;
    odd.block_start = 2147483647;
    odd.position = 12;
    written.markers = {cue(1, 0, "Intro"), cue(7, 500, "a b\\c\nd "), odd};
    written.ops.insert(written.ops.begin() + 1, marker_op(journal_op::mark, 44100, "3"));
    written.ops.push_back(marker_op(journal_op::unmark, 500, "a b\\c\nd "));
    written.ops.push_back(marker_op(journal_op::mark, 4294967295u, "x\n"));
    const std::string text = text_of(written);
    EXPECT_NE(text.find("\nmark 44100 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nunmark 500 a b\\\\c\\nd \n"), std::string::npos) << text;
    journal_record read;
    std::string why;
    ASSERT_TRUE(parse_journal(text, read, why)) << why;
    expect_same(written, read);
    EXPECT_EQ(read.kept_path, written.kept_path);
    expect_same_cues(read.markers, written.markers);
    for (size_t i = 0; i < read.ops.size(); ++i) {
        EXPECT_EQ(read.ops[i].marker_frame, written.ops[i].marker_frame) << i;
        EXPECT_EQ(read.ops[i].marker_label, written.ops[i].marker_label) << i;
    }
    EXPECT_EQ(read.twists(), 3u) << "markers are no twists";
    EXPECT_EQ(read.marker_changes(), 3u);
    ASSERT_TRUE(parse_journal(text + "mark 17 ", read, why)) << "a marker's line cut short is passed over";
    EXPECT_EQ(read.ops.size(), written.ops.size());

    ASSERT_TRUE(parse_journal(text_of(sample_record()), read, why)) << why;
    EXPECT_TRUE(read.markers.empty()) << "a journal that names no markers starts from the file's";
    EXPECT_EQ(read.marker_changes(), 0u);
}

TEST(JournalText, RefusesMarkersItCannotReplayExactly)
{
    const std::string head = journal_header_text(sample_record());
    const struct {
        std::string text;
        const char *why_holds;
    } cases[] = {
        {head + "mark 17\n", "without its frame and label"},
        {head + "mark 17 \n", "without its frame and label"},
        {head + "unmark x 3\n", "without its frame and label"},
        {head + "mark -1 3\n", "without its frame and label"},
        {head + "mark 4294967296 3\n", "without its frame and label"},
        {head + "mark  17 3\n", "without its frame and label"},
        {head + "marker 17 3\n", "does not know: marker"},
        {head + "cue 1 2 3 4 5\n", "a marker's line cannot be read"},
        {head + "cue 1 2 3 4 5 6\n", "a marker's line cannot be read"},
        {head + "cue 1 2 3 4 5 4294967296 name\n", "a marker's line cannot be read"},
        {head + "twist 0 10 full=1 right=1 linear=1 n=1 fade=0 fit=0\ncue 1 2 3 4 5 6 late\n", "does not know: cue"},
    };
    for (const auto &c : cases) {
        journal_record read;
        std::string why;
        EXPECT_FALSE(parse_journal(c.text, read, why)) << c.text;
        EXPECT_NE(why.find(c.why_holds), std::string::npos) << c.text << " gave: " << why;
    }
}

// A drawn course's points come back exactly, however many digits they need; a course that is
// none is refused with the line.
TEST(JournalText, DrawnCourseReadsBackExactly)
{
    twist_options drawn = options(false, false, true, 3);
    drawn.transition = twist_transition::drawn;
    drawn.course.count = 4;
    drawn.course.points[0] = {0.0, -0.0};
    drawn.course.points[1] = {1.0 / 3.0, 0.1 + 0.2};
    drawn.course.points[2] = {0.7071067811865476, -539.99999999999989};
    drawn.course.points[3] = {1.0, 5e-324};
    journal_record written = sample_record();
    written.ops = {twist_op(0, 10, drawn), twist_op(2, 8, options(true, true, true, 1))};
    const std::string text = text_of(written);
    journal_record read;
    std::string why;
    ASSERT_TRUE(parse_journal(text, read, why)) << why;
    expect_same(written, read);
    for (int k = 0; k < drawn.course.count; ++k)
        EXPECT_EQ(std::signbit(read.ops[0].options.course.points[k].degrees),
                  std::signbit(drawn.course.points[k].degrees)) << k;
    EXPECT_NE(read.ops[1].options.transition, twist_transition::drawn) << "a twist without a course is not drawn";

    const std::string head = journal_header_text(sample_record());
    const std::string twist = "twist 0 10 full=1 right=1 linear=1 n=1 fade=0 fit=0 ";
    for (const char *course : {"course=0.1:0,1:180", "course=0:0,0.5:1,0.5:2,1:180", "course=0:0,1:x",
                               "course=0:0", "course=0:0,1:180,", "course=0:0,1:nan"}) {
        EXPECT_FALSE(parse_journal(head + twist + course + "\n", read, why)) << course;
        EXPECT_NE(why.find("does not know: course="), std::string::npos) << course << " gave: " << why;
    }
}

TEST(JournalText, FolderFromTheEnvironment)
{
    EXPECT_EQ(journal_folder("/state", "/home/u"), "/state/twirlix");
    EXPECT_EQ(journal_folder("relative", "/home/u"), "/home/u/.local/state/twirlix");
    EXPECT_EQ(journal_folder(nullptr, "/home/u"), "/home/u/.local/state/twirlix");
    EXPECT_EQ(journal_folder(nullptr, nullptr), "");
}

// The journal a program holds is not offered to another; once the program is gone (here: its
// journal object goes without remove(), as a killed process leaves it), it is found whole, with the
// frames of its put, and a discard takes away both files.
TEST(JournalFile, HeldWhileItsProgramRunsFoundWhenItIsGone)
{
    wavfix::scratch_folder dir;
    const std::string folder = dir.file("state/twirlix");
    journal_record record = sample_record();
    record.ops.clear();
    const std::vector<uint8_t> put_frames = [] {
        std::vector<uint8_t> v(3 * 8);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(i * 7 + 1);
        return v;
    }();
    std::string path;
    {
        journal j;
        ASSERT_EQ(j.begin(folder, record), "");
        path = j.path();
        ASSERT_EQ(j.write(twist_op(2, 50, options(false, true, false, 3))), "");
        journal_op put;
        put.kind = journal_op::put;
        put.range = {10, 13};
        ASSERT_EQ(j.write(put, put_frames.data()), "");
        ASSERT_EQ(j.write(plain(journal_op::undo)), "");
        ASSERT_EQ(j.write(put, put_frames.data()), "");  // a second put lies after the first
        EXPECT_GT(j.bytes(), 2 * put_frames.size());
        EXPECT_TRUE(find_left_journals(folder).empty()) << "a running program's journal is its own";
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the journals name the user's files";
    }
    std::vector<found_journal> found = find_left_journals(folder);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].why, "");
    EXPECT_EQ(found[0].path, path);
    const journal_record &read = found[0].record;
    ASSERT_EQ(read.ops.size(), 4u);
    EXPECT_EQ(read.ops[0].options.n, 3);
    EXPECT_EQ(read.ops[1].data_offset, 0u);
    EXPECT_EQ(read.ops[3].data_offset, put_frames.size());
    for (const journal_op &op : {read.ops[1], read.ops[3]}) {
        std::vector<uint8_t> back(put_frames.size());
        ASSERT_EQ(read_put_frames(found[0].path, op.data_offset, back.size(), back.data()), "");
        EXPECT_EQ(back, put_frames);
    }
    EXPECT_TRUE(find_left_journals(folder).empty()) << "the one found is held while it is looked at";
    close_found(found[0]);
    found = find_left_journals(folder);
    ASSERT_EQ(found.size(), 1u) << "a journal let go of is found again";
    discard_found(found[0]);
    EXPECT_TRUE(wavfix::list_folder(folder).empty());
}

// The state folder and what lies in it: journals are kept only in a folder of the user's own,
// nothing in it is followed through a link, and nothing found there is read past the size of any
// journal the program writes.
TEST(JournalFile, KeptOnlyInAFolderOfTheUsersOwn)
{
    const bool root = ::geteuid() == 0;
    const journal_record record = sample_record();
    const struct {
        const char *what;
        mode_t mode;
        bool other_owner;  // the folder given to nobody (as root only)
        const char *refusal;  // "": journals are kept
        mode_t mode_after;
    } cases[] = {
        {"the user's own, 0700", 0700, false, "", 0700},
        {"the user's own, writable by others: put right", 0777, false, "", 0700},
        {"another user's, writable by others", 0777, true, " is writable by others", 0777},
        {"another user's", 0755, true, " belongs to another user", 0755},
    };
    for (const auto &c : cases) {
        if (c.other_owner && !root)
            continue;  // only root can give a folder away
        wavfix::scratch_folder dir;
        const std::string folder = dir.file("twirlix");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // A journal left there before, for the search.
        {
            journal left;
            ASSERT_EQ(left.begin(folder, record), "") << c.what;
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        journal j;
        const std::string failure = j.begin(folder, record);
        if (*c.refusal) {
            EXPECT_EQ(failure, folder + c.refusal) << c.what;
            EXPECT_FALSE(j.active()) << c.what;
            EXPECT_TRUE(find_left_journals(folder).empty()) << c.what << ": nothing there is offered";
        } else {
            EXPECT_EQ(failure, "") << c.what;
            EXPECT_EQ(find_left_journals(folder).size(), 1u) << c.what;
        }
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode_after) << c.what;
        j.remove();
        EXPECT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);  // so that it can be removed
    }
    // Shown from the home folder as "~".
    wavfix::scratch_folder home;
    const std::string folder = home.file(".local/state/twirlix");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "' && chmod 0777 '" + folder + "'").c_str()), 0);
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        const char *was = std::getenv("HOME");
        const std::string kept = was ? was : "";
        ::setenv("HOME", home.path().c_str(), 1);
        EXPECT_EQ(state_folder_problem(folder), "~/.local/state/twirlix is writable by others");
        if (was)
            ::setenv("HOME", kept.c_str(), 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
}

TEST(JournalFile, NothingInTheFolderIsFollowedOrReadWhole)
{
    wavfix::scratch_folder dir;
    const std::string folder = dir.file("twirlix");
    journal_record record = sample_record();
    record.ops.clear();
    journal_op put;
    put.kind = journal_op::put;
    put.range = {10, 13};
    const std::vector<uint8_t> frames(3 * 8, 0x5A);

    // The undo data planted beside a journal as a link to the user's private file: the put is
    // refused and the file keeps what it held.
    const std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "private";
    {
        journal j;
        ASSERT_EQ(j.begin(folder, record), "");
        ASSERT_EQ(::symlink(notes.c_str(), (j.path() + ".data").c_str()), 0);
        EXPECT_NE(j.write(put, frames.data()), "");
        std::ifstream in(notes);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "private");
        j.remove();
    }
    // A journal far larger than any the program writes (sparse: 64 GiB of nothing) is found as
    // one that cannot be read, without being read.
    const std::string huge = folder + "/huge.journal";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
        ::close(fd);
    }
    std::vector<found_journal> found = find_left_journals(folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].why, "it is larger than any journal Twirlix writes");
    discard_found(found[0]);
    // A journal that reaches the most any journal holds takes no more changes.
    {
        journal j;
        ASSERT_EQ(j.begin(folder, record), "");
        ASSERT_EQ(::truncate(j.path().c_str(), static_cast<off_t>(journal_most_bytes) - 10), 0);
        EXPECT_EQ(j.write(twist_op(2, 50)), "the journal is full: save to begin a new one");
        struct stat st {};
        ASSERT_EQ(::stat(j.path().c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), journal_most_bytes - 10);
        j.remove();
    }
    // Links named as journals are passed over.
    ASSERT_EQ(::symlink(notes.c_str(), (folder + "/planted.journal").c_str()), 0);
    EXPECT_TRUE(find_left_journals(folder).empty());
}

TEST(JournalFile, RemovedWhenTheWorkIsSavedAndTakenOverAfterARecovery)
{
    wavfix::scratch_folder dir;
    journal_record record = sample_record();
    {
        journal j;
        ASSERT_EQ(j.begin(dir.path(), record), "");
        ASSERT_EQ(j.write(twist_op(0, 8)), "");
        j.remove();
        EXPECT_FALSE(j.active());
        EXPECT_TRUE(wavfix::list_folder(dir.path()).empty());
        ASSERT_EQ(j.begin(dir.path(), record), "");
        ASSERT_EQ(j.write(twist_op(0, 8)), "");
    }
    std::vector<found_journal> found = find_left_journals(dir.path());
    ASSERT_EQ(found.size(), 1u);
    journal taken;
    taken.adopt(found[0].path, found[0].fd, found[0].record);
    ASSERT_EQ(taken.write(plain(journal_op::undo)), "");
    EXPECT_TRUE(find_left_journals(dir.path()).empty()) << "the recovering program holds it now";
    std::ifstream in(taken.path());
    std::stringstream text;
    text << in.rdbuf();
    journal_record read;
    std::string why;
    ASSERT_TRUE(parse_journal(text.str(), read, why)) << why;
    ASSERT_EQ(read.ops.size(), 2u);
    EXPECT_EQ(read.ops[1].kind, journal_op::undo) << "written after what was there";
}

TEST(JournalFile, ContentHashTellsFilesApart)
{
    wavfix::scratch_folder dir;
    // A small file is hashed whole; a large one (9 MiB) in 64 blocks of 64 KiB spread evenly from
    // its first byte to its last: a byte changed in the first, a middle or the last block shows.
    for (const size_t size : {size_t{1000}, size_t{9} << 20}) {
        std::vector<uint8_t> content(size);
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        const std::string path = dir.file("f" + std::to_string(size));
        const auto hash_of = [&](const std::vector<uint8_t> &c) {
            wavfix::write_file(path, c);
            const source_identity id = identify_source(path);
            EXPECT_TRUE(id.file.exists);
            EXPECT_EQ(id.file.size_bytes, c.size());
            return id.hash;
        };
        const uint64_t h = hash_of(content);
        EXPECT_EQ(hash_of(content), h);
        for (const size_t at : {size_t{0}, size <= 65536 ? size / 2 : 31 * (size - 65536) / 63 + 5, size - 1}) {
            std::vector<uint8_t> changed = content;
            changed[at] ^= 1;
            EXPECT_NE(hash_of(changed), h) << "a byte changed at " << at << " of " << size;
        }
        std::vector<uint8_t> longer = content;
        longer.push_back(0);
        EXPECT_NE(hash_of(longer), h);
    }
    EXPECT_FALSE(identify_source(dir.file("none")).file.exists);
}

// What the writer writes for an undo or a redo: the operation itself where the replay's history
// leads between the same two states, else the frames it left (a put).
TEST(JournalPlan, RepeatsWhatTheReplayCanAndPutsTheRest)
{
    journal_plan plan;
    plan.changed(1, 2);                 // twist
    plan.changed(2, 3);                 // twist
    EXPECT_TRUE(plan.undone(3, 2));     // undo of the second
    EXPECT_TRUE(plan.undone(2, 1));     // and of the first
    EXPECT_FALSE(plan.undone(1, 0));    // back before the journal began (before a save): a put
    EXPECT_FALSE(plan.redone(0, 1));    // its redo: the replay's redo went with the put
    EXPECT_FALSE(plan.redone(1, 2));
    EXPECT_TRUE(plan.undone(2, 1));     // the put of that redo is undone as such
    plan.changed(1, 4);                 // a twist drops every redo
    EXPECT_FALSE(plan.redone(4, 2));
    plan.clear();
    EXPECT_FALSE(plan.undone(4, 1));
}

TEST(ReplayCheck, CheckedBeforeAnythingIsReplayed)
{
    const struct {
        std::vector<journal_op> ops;
        const char *why_holds;  // "" for a journal that replays
    } cases[] = {
        {{twist_op(0, 100), plain(journal_op::undo), plain(journal_op::redo), plain(journal_op::undo)}, ""},
        {{twist_op(0, 101)}, "past the sound's 100 frames"},
        {{plain(journal_op::undo)}, "nothing to undo"},
        {{twist_op(0, 10), plain(journal_op::redo)}, "nothing to redo"},
        {{twist_op(0, 10), plain(journal_op::undo), twist_op(0, 10), plain(journal_op::redo)}, "nothing to redo"},
    };
    for (const auto &c : cases) {
        journal_record r;
        r.ops = c.ops;
        const std::string why = check_replay(r, 100);
        if (std::string(c.why_holds).empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why_holds), std::string::npos) << why;
    }
    EXPECT_EQ(recovery_question(2, "song.wav"), "Twirlix ended without saving 2 twists of song.wav.");
    EXPECT_EQ(recovery_question(1, "song.wav"), "Twirlix ended without saving 1 twist of song.wav.");
    EXPECT_EQ(recovery_question(2, 1, "song.wav"),
              "Twirlix ended without saving 2 twists and 1 marker change of song.wav.");
    EXPECT_EQ(recovery_question(0, 3, "song.wav"), "Twirlix ended without saving 3 marker changes of song.wav.");
    EXPECT_EQ(recovery_question(1, 0, "song.wav"), recovery_question(1, "song.wav"));
}

// Markers added and removed are checked against the markers the journal starts from (its own,
// else the file's) before anything is replayed: each added where none is, with the label the
// replay gives it, each removed from where it is, none past the end of the sound.
TEST(ReplayCheck, MarkersCheckedBeforeAnythingIsReplayed)
{
    using k = journal_op;
    const std::vector<cue_marker> file = {cue(1, 100, "a"), cue(4, 300, "")};
    const struct {
        std::vector<cue_marker> own;  // the markers the journal names; none: the file's
        std::vector<journal_op> ops;
        const char *why_holds;  // "" for a journal that replays
    } cases[] = {
        {{}, {marker_op(k::mark, 50, "5"), marker_op(k::unmark, 300, "4"), marker_op(k::unmark, 100, "a")}, ""},
        {{}, {marker_op(k::mark, 200, "5"), marker_op(k::unmark, 200, "5"), marker_op(k::mark, 200, "5")}, ""},
        {{}, {marker_op(k::unmark, 300, "4"), marker_op(k::mark, 7, "2")}, ""},  // numbered past the highest left
        {{}, {marker_op(k::mark, 100, "5")}, "a marker at frame 100 is there already"},
        {{}, {marker_op(k::mark, 50, "2")}, "the marker added at frame 50 is 5, not 2"},
        {{}, {marker_op(k::unmark, 100, "b")}, "no marker b at frame 100 to remove"},
        {{}, {marker_op(k::unmark, 300, "4"), marker_op(k::unmark, 300, "4")}, "no marker 4 at frame 300"},
        {{cue(9, 100, "own")}, {marker_op(k::unmark, 100, "own"), marker_op(k::mark, 300, "1")}, ""},
        {{cue(9, 100, "own")}, {marker_op(k::unmark, 100, "a")}, "no marker a at frame 100"},
    };
    for (const auto &c : cases) {
        journal_record r;
        r.markers = c.own;
        r.ops = c.ops;
        const std::string why = check_marker_replay(r, file);
        if (std::string(c.why_holds).empty())
            EXPECT_EQ(why, "") << c.ops.size();
        else
            EXPECT_NE(why.find(c.why_holds), std::string::npos) << why;
    }
    journal_record r;
    r.ops = {twist_op(0, 10), marker_op(k::mark, 100, "1")};
    EXPECT_EQ(check_replay(r, 100), "") << "a marker at the end of the sound";
    r.ops.push_back(marker_op(k::mark, 101, "2"));
    EXPECT_NE(check_replay(r, 100).find("a marker is past the sound's 100 frames"), std::string::npos);
}

namespace {

constexpr uint32_t replay_frames = 120'000;

// A load of `form` made in memory, as the reader gives it: a loud pair of tones (which clip when
// turned).
wav_load tones_load(value_form form)
{
    wav_load load;
    load.kind.channels = 2;
    load.kind.rate = 44100;
    load.sound = sound_data::allocate(form, replay_frames, 44100);
    uint16_t *values16 = load.sound.heard();
    for (uint64_t k = 0; k < 2 * uint64_t{replay_frames}; ++k) {
        const double x = 0.95 * std::sin(static_cast<double>(k / 2) * (k % 2 ? 0.011 : 0.0047));
        switch (form.prec) {
        case precision::int16: values16[k] = static_cast<uint16_t>(std::lround(32768 + x * 32767)); break;
        case precision::int32: load.sound.ints()[k] = static_cast<int32_t>(std::lround(x * 8388607)); break;
        case precision::float32: load.sound.floats()[k] = static_cast<float>(x * (k % 5 == 0 ? 1.25 : 1.0)); break;
        }
    }
    return load;
}

using bytes = std::vector<uint8_t>;

bytes data_of(const document &doc)
{
    const auto *p = static_cast<const uint8_t *>(doc.data());
    return {p, p + uint64_t{doc.frames()} * doc.frame_bytes()};
}

// `data` after the straightforward twist of `range` at the precision of `form`.
bytes reference_twist(bytes data, value_form form, frame_range range, const twist_options &opt)
{
    twist_cases::reference_twist(form, data.data(), range, opt);
    return data;
}

// Writes what a change of `doc` did, as the program does: the operation, or for an undo or a redo
// the replay cannot repeat, the frames it left.
void write_change(journal &j, const document &doc, journal_op op, uint64_t from)
{
    const uint64_t to = doc.version();
    const void *frames = nullptr;
    if (op.kind == journal_op::twist)
        j.plan.changed(from, to);
    else if (!(op.kind == journal_op::undo ? j.plan.undone(from, to) : j.plan.redone(from, to))) {
        op.kind = journal_op::put;
        frames = static_cast<const uint8_t *>(doc.data()) + uint64_t{op.range.first} * doc.frame_bytes();
    }
    ASSERT_EQ(j.write(op, frames), "");
}

// A document and its journal, changed as the program changes them.
struct journaled {
    document &doc;
    journal &j;

    void twist(frame_range r, const twist_options &o)
    {
        const uint64_t from = doc.version();
        doc.twist(r, o);
        write_change(j, doc, twist_op(r.first, r.end, o), from);
    }
    void back(bool redo)
    {
        const uint64_t from = doc.version();
        frame_range changed{};
        ASSERT_TRUE(redo ? doc.redo(changed) : doc.undo(changed));
        journal_op op = plain(redo ? journal_op::redo : journal_op::undo);
        op.range = changed;
        write_change(j, doc, op, from);
    }
    void mark(uint32_t frame)
    {
        const marker_added m = doc.add_marker(frame);
        ASSERT_TRUE(m.added);
        ASSERT_EQ(j.write(marker_op(journal_op::mark, frame, marker_label(doc.meta().cues[m.index]))), "");
    }
    void unmark(size_t index)
    {
        ASSERT_LT(index, doc.meta().cues.size());
        const cue_marker c = doc.meta().cues[index];
        ASSERT_TRUE(doc.remove_marker(index));
        ASSERT_EQ(j.write(marker_op(journal_op::unmark, marker_frame(c), marker_label(c))), "");
    }
};

// The cue points of the file the tones are loaded from: one named with a blank, a backslash and
// a newline in its name, one without a name.
std::vector<cue_marker> file_cues()
{
    return {cue(7, 500, "Verse \\ one\nnext"), cue(3, 90'000, "")};
}

class Replay : public ::testing::TestWithParam<value_form> {};

}  // namespace

// Twists, undos and redos journaled as they are made, then replayed onto the source as a start
// after a crash does: the data equal the straightforward twists of the document's precision, and
// the undo steps lead back the same way.
TEST_P(Replay, GivesBackTheDataAndItsUndoSteps)
{
    const value_form form = GetParam();
    wavfix::scratch_folder dir;
    document doc;
    doc.take(tones_load(form));
    const bytes source = data_of(doc);
    journal_record record;
    record.source_path = "/nowhere/tones.wav";
    record.frame_bytes = doc.frame_bytes();
    std::string path;
    {
        journal j;
        ASSERT_EQ(j.begin(dir.path(), record), "");
        path = j.path();
        journaled w{doc, j};
        w.twist({1000, 90'000}, options(true, true, true, 1));
        w.twist({50'000, 120'000}, options(false, false, false, 5));
        w.back(false);
        w.twist({0, 30'000}, options(true, false, true, 8));
        w.back(false);
        w.back(true);
        twist_options faded = options(false, true, false, 3);
        faded.fade_ms = 20;
        faded.fit = true;
        w.twist({5000, 60'000}, faded);  // with its fades and fitting gain, at the sound's rate
    }
    const bytes after_first = reference_twist(source, form, {1000, 90'000}, options(true, true, true, 1));
    const bytes expected = reference_twist(after_first, form, {0, 30'000}, options(true, false, true, 8));
    const bytes last = data_of(doc);
    ASSERT_NE(last, expected);

    std::vector<found_journal> found = find_left_journals(dir.path());
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(check_replay(found[0].record, replay_frames), "");
    EXPECT_EQ(found[0].record.twists(), 4u);
    document again;
    again.take(tones_load(form));
    journal_plan plan;
    ASSERT_EQ(replay(again, found[0].record, path, plan), "");
    EXPECT_EQ(data_of(again), last);
    EXPECT_EQ(heard_values(again.sound()), heard_values(doc.sound())) << "and the copy heard";
    EXPECT_TRUE(again.unsaved());
    frame_range changed{};
    ASSERT_TRUE(again.undo(changed));
    EXPECT_EQ(data_of(again), expected);
    ASSERT_TRUE(again.undo(changed));
    EXPECT_EQ(data_of(again), after_first);
    ASSERT_TRUE(again.undo(changed));
    EXPECT_EQ(data_of(again), source);
    EXPECT_FALSE(again.undo(changed));
    EXPECT_FALSE(again.unsaved());
    close_found(found[0]);
    doc.close();
    again.close();
}

// A performance's take kept as the drawn course (a sweep in steps of a row, which one degree
// cannot follow in the points a course holds, at progress that need all their digits) is journaled with its twist and
// replayed bit for bit.
TEST_P(Replay, ATakeKeptAsTheCourseReplays)
{
    const value_form form = GetParam();
    const frame_range range{2000, 110'000};
    performance_take take(range.frames());
    for (uint64_t index = 0; index < 2 * uint64_t{range.frames()}; index += 221)
        take.add({index, -3.6 * std::floor(100.0 * static_cast<double>(index % range.frames()) / range.frames()) + 180});
    const kept_take kept = take.keep(range.frames() + range.frames() / 4);
    ASSERT_TRUE(kept.any && kept.whole_pass);
    ASSERT_FALSE(kept.course.within_bound) << "a course of as many points as it holds";
    twist_options opt = options(true, false, true, 2);
    opt.transition = twist_transition::drawn;
    opt.course = kept.course.course;

    wavfix::scratch_folder dir;
    document doc;
    doc.take(tones_load(form));
    const bytes expected = reference_twist(data_of(doc), form, range, opt);
    journal_record record;
    record.source_path = "/nowhere/tones.wav";
    record.frame_bytes = doc.frame_bytes();
    std::string path;
    {
        journal j;
        ASSERT_EQ(j.begin(dir.path(), record), "");
        path = j.path();
        journaled{doc, j}.twist(range, opt);
    }
    ASSERT_EQ(data_of(doc), expected);
    std::vector<found_journal> found = find_left_journals(dir.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].record.ops[0].options.course, kept.course.course);
    document again;
    again.take(tones_load(form));
    journal_plan plan;
    ASSERT_EQ(replay(again, found[0].record, path, plan), "");
    EXPECT_EQ(data_of(again), expected);
    close_found(found[0]);
    doc.close();
    again.close();
}

// After a save the journal replays from the saved file; undoing a twist made before the save
// reaches past what the file holds, and the journal keeps the frames it left instead.
TEST_P(Replay, AnUndoBeforeTheSaveIsKeptAsItsFrames)
{
    const value_form form = GetParam();
    wavfix::scratch_folder dir;
    document doc;
    doc.take(tones_load(form));
    const bytes loaded = data_of(doc);
    doc.twist({2000, 100'000}, options(true, true, false, 2));
    const bytes saved = data_of(doc);  // what the saved file holds
    journal_record record;
    record.frame_bytes = doc.frame_bytes();
    std::string path;
    {
        journal j;
        ASSERT_EQ(j.begin(dir.path(), record), "");
        path = j.path();
        journaled w{doc, j};
        w.back(false);
        w.twist({0, 40'000}, options(false, true, true, 1));
    }
    const bytes expected = reference_twist(loaded, form, {0, 40'000}, options(false, true, true, 1));
    ASSERT_EQ(data_of(doc), expected);

    std::vector<found_journal> found = find_left_journals(dir.path());
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].record.ops.size(), 2u);
    EXPECT_EQ(found[0].record.ops[0].kind, journal_op::put);
    // The document as it is loaded from the saved file: its values.
    wav_load from_file = tones_load(form);
    std::memcpy(from_file.sound.values(), saved.data(), saved.size());
    document again;
    again.take(std::move(from_file));
    journal_plan plan;
    ASSERT_EQ(replay(again, found[0].record, path, plan), "");
    EXPECT_EQ(data_of(again), expected);
    frame_range changed{};
    ASSERT_TRUE(again.undo(changed));
    EXPECT_EQ(data_of(again), loaded);
    ASSERT_TRUE(again.undo(changed));
    EXPECT_EQ(data_of(again), saved) << "and back to what the file holds";
    close_found(found[0]);
    doc.close();
    again.close();
}

// Markers added and removed among twists, undos and redos, journaled as they are made and
// replayed onto the source, starting from the file's markers or from those the journal names
// (the file then holding none): the data and every field of the markers come back bit for bit,
// and the undo steps lead back the same way, leaving the markers as they are.
TEST_P(Replay, MarkersComeBackInTheirPlace)
{
    struct step {
        // 't' a twist of a..b, 'u' an undo, 'r' a redo, 'm' a marker at a, 'x' the marker at index
        // a removed
        char what;
        uint32_t a, b;
    };
    const struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"a marker after a twist", {{'t', 1000, 60'000}, {'m', 30'000, 0}}},
        {"an undo leaves the markers", {{'m', 100, 0}, {'t', 0, 50'000}, {'m', 200, 0}, {'u', 0, 0}, {'m', 300, 0}}},
        {"a redo past a marker", {{'t', 0, 50'000}, {'u', 0, 0}, {'m', 7, 0}, {'r', 0, 0}, {'x', 0, 0}}},
        {"the file's markers removed", {{'x', 0, 0}, {'t', 5000, 100'000}, {'x', 0, 0}, {'u', 0, 0}}},
        {"at both ends", {{'m', 0, 0}, {'m', replay_frames, 0}, {'t', 0, replay_frames}, {'x', 3, 0}}},
        {"only markers, one added again", {{'m', 40'000, 0}, {'x', 1, 0}, {'m', 40'000, 0}, {'m', 41'000, 0}}},
    };
    const value_form form = GetParam();
    for (const auto &c : cases) {
        for (const bool own : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", from the journal's markers" : ", from the file's"));
            wavfix::scratch_folder dir;
            document doc;
            wav_load load = tones_load(form);
            load.meta.cues = file_cues();
            doc.take(std::move(load));
            journal_record record;
            record.source_path = "/nowhere/tones.wav";
            record.frame_bytes = doc.frame_bytes();
            if (own)
                record.markers = doc.meta().cues;
            unsigned changes = 0;
            {
                journal j;
                ASSERT_EQ(j.begin(dir.path(), record), "");
                journaled w{doc, j};
                for (const step &st : c.steps) {
                    switch (st.what) {
                    case 't': w.twist({st.a, st.b}, options(changes % 2 == 0, true, false, 1 + changes % 3)); break;
                    case 'u': w.back(false); break;
                    case 'r': w.back(true); break;
                    case 'm': w.mark(st.a); break;
                    case 'x': w.unmark(st.a); break;
                    }
                    changes += st.what == 'm' || st.what == 'x';
                }
            }
            std::vector<found_journal> found = find_left_journals(dir.path());
            ASSERT_EQ(found.size(), 1u);
            const journal_record &read = found[0].record;
            EXPECT_EQ(read.marker_changes(), changes);
            ASSERT_EQ(check_replay(read, replay_frames), "");
            const std::vector<cue_marker> in_file = own ? std::vector<cue_marker>{} : file_cues();
            ASSERT_EQ(check_marker_replay(read, in_file), "");
            document again;
            wav_load from_file = tones_load(form);
            from_file.meta.cues = in_file;
            again.take(std::move(from_file), read);
            journal_plan plan;
            ASSERT_EQ(replay(again, read, found[0].path, plan), "");
            EXPECT_EQ(data_of(again), data_of(doc));
            expect_same_cues(again.meta().cues, doc.meta().cues);
            EXPECT_TRUE(again.unsaved());
            frame_range changed{};
            while (doc.undo(changed)) {
                ASSERT_TRUE(again.undo(changed));
                EXPECT_EQ(data_of(again), data_of(doc));
            }
            EXPECT_FALSE(again.undo(changed));
            expect_same_cues(again.meta().cues, doc.meta().cues);
            close_found(found[0]);
            doc.close();
            again.close();
        }
    }
}

// A journal as it was written before markers were journaled (its text by hand, not by the
// writer) replays as it did: the twists and the undo, the file's markers left as they are.
TEST_P(Replay, AJournalWithoutMarkerLinesReplaysAsBefore)
{
    const value_form form = GetParam();
    const std::string text = "twirlix journal 1\nsource 1 2 3 abc 0 " + std::to_string(form.wide() ? 8 : 4) +
                             " /nowhere/tones.wav\n"
                             "twist 1000 90000 full=1 right=1 linear=1 n=1 fade=0 fit=0\n"
                             "twist 50000 120000 full=0 right=0 linear=0 n=5 fade=0 fit=0\n"
                             "undo\n";
    journal_record record;
    std::string why;
    ASSERT_TRUE(parse_journal(text, record, why)) << why;
    EXPECT_TRUE(record.markers.empty());
    EXPECT_EQ(record.marker_changes(), 0u);
    ASSERT_EQ(check_marker_replay(record, file_cues()), "");
    document again;
    wav_load load = tones_load(form);
    const auto *values = static_cast<const uint8_t *>(load.sound.values());
    const bytes source(values, values + uint64_t{replay_frames} * (form.wide() ? 8 : 4));
    load.meta.cues = file_cues();
    again.take(std::move(load), record);
    journal_plan plan;
    ASSERT_EQ(replay(again, record, "", plan), "");
    const bytes first = reference_twist(source, form, {1000, 90'000}, options(true, true, true, 1));
    EXPECT_EQ(data_of(again), first);
    expect_same_cues(again.meta().cues, file_cues());
    frame_range changed{};
    ASSERT_TRUE(again.redo(changed));
    EXPECT_EQ(data_of(again), reference_twist(first, form, {50'000, 120'000}, options(false, false, false, 5)));
    again.close();
}

INSTANTIATE_TEST_SUITE_P(Forms, Replay, ::testing::Values(form_int16, form_int24, form_float),
                         [](const ::testing::TestParamInfo<value_form> &param_info) {
                             return param_info.param.prec == precision::int16 ? std::string("int16")
                                    : param_info.param.prec == precision::int32 ? "int" + std::to_string(param_info.param.bits)
                                                                         : std::string("float");
                         });
