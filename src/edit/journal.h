// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of unsaved work: while the document holds changes that are not saved, a small file
// under $XDG_STATE_HOME/twirlix/ (by default ~/.local/state/twirlix/) names the file the
// document came from (its path, size, modification time and a hash of its content) and lists
// every operation since the load or the last save with all its parameters, each line on the disk
// (fsync) before the command that made it says it is done. After a crash, a kill or a power cut
// the next start finds it and replays it onto the file, which gives back the document bit for
// bit, with its undo steps, and the markers added and removed since, each in its place.
//
// It costs bytes, not a copy of the sample: a twist is its range and options. An undo that reaches
// back before the journal began (past the last save, whose file no longer holds what the undo
// puts back) takes up the journal that the save ended, which replays from the file the save
// replaced or left, kept for it (kept_source.h); where none was kept, the undo or redo is written
// as the frames it put back, into a second file beside the journal ("put").
//
// A running program holds an exclusive lock (flock) on its journal for as long as the journal is
// its own: the lock goes with the process, however it ends, so a journal that can be locked
// belongs to a run that did not end cleanly, and two programs running at once keep journals of
// their own.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "effect.h"
#include "file_identity.h"
#include "file_meta.h"
#include "frames.h"

// What the file a journal replays from was when the document was taken from it: its size and
// modification time, and a hash of its content.
struct source_identity {
    file_identity file;
    uint64_t hash = 0;  // content_hash of the file
};

// The identity of the file at `path` now; file.exists false when it cannot be read.
source_identity identify_source(const std::string &path);
// Both name a file that is there, and the same file: the same size, time and content hash.
bool same_source(const source_identity &then, const source_identity &now);

// A fast hash of a file's content that reads at most about 4 MiB of it, however large it is: its
// size and 64 blocks of 64 KiB spread evenly from its start to its end (all of a small file),
// each block folded in 64-bit words with a multiply-and-rotate mix. Two files that differ
// anywhere in those blocks, or in size, hash apart. `fd` is read with pread; false on a read
// error.
bool content_hash(int fd, uint64_t size_bytes, uint64_t &hash);

// One operation of the journal. A marker added (mark) or removed (unmark) changes no data and
// takes no undo step: undo does not take a marker back, so the replay makes it where it was
// made and the undos around it leave it.
struct journal_op {
    enum kind_t { twist, undo, redo, put, mark, unmark } kind = twist;
    frame_range range{};       // twist and put: the frames changed
    twist_options options{};   // twist: everything it was done with
    uint64_t data_offset = 0;  // put: where its frames start in the journal's data file, in bytes
    uint32_t marker_frame = 0;  // mark and unmark: the frame the marker marks
    std::string marker_label;   // mark and unmark: what the marker shows (marker_label, markers.h)

    // As the journal writes it: "twist", "undo", "redo", "put", "mark", "unmark".
    std::string kind_name() const;
    bool changes_markers() const { return kind == mark || kind == unmark; }
};

// What a journal holds.
struct journal_record {
    std::string source_path;  // the file the document came from, as it was loaded or saved
    source_identity source;   // the file the replay reads, when the journal began
    // Where the replay reads another file than source_path: the file kept in the journal's
    // folder, and what the document's own file was at the save that the journal reaches back
    // past. "" and not existing when the replay reads source_path.
    std::string kept_path;
    file_identity document_file;
    bool converted = false;  // the file was loaded with its conversion to stereo or 16 bits
    unsigned frame_bytes = 0;  // the document's bytes a frame (4 for 16-bit, 8 for wider)
    // The markers the document held when the journal began, where they need not be what its file
    // gives back (it was saved into a container that keeps no cue points, or keeps them without
    // their names): the replay starts from these. Empty: from the file's own.
    std::vector<cue_marker> markers;
    std::vector<journal_op> ops;

    // The twists among its operations, with the puts (each an undo or redo of a twist that was
    // saved): what the user would lose.
    unsigned twists() const;
    // The markers added and removed among its operations.
    unsigned marker_changes() const;
    // The file the replay reads: kept_path, else source_path.
    const std::string &replay_path() const { return kept_path.empty() ? source_path : kept_path; }
    // Whether any of its operations is a put, whose frames are in the journal's data file.
    bool has_puts() const;
};

// The journal's text: a first line naming the format, the source, the kept file where there is
// one, a line for each of the markers it starts from, and then one line an operation. Paths and
// markers' labels are written with backslash and newline escaped.
std::string journal_header_text(const journal_record &record);
std::string journal_op_text(const journal_op &op);
// Reads a journal's text back. A last line cut short (a power cut while it was written) is
// passed over: its command never said it was done. False, with `why`, for a text that is no
// journal of this program's or that names an option it does not know.
bool parse_journal(const std::string &text, journal_record &record, std::string &why);

// The folder of the journals, from the environment's XDG_STATE_HOME (when it is an absolute path)
// or HOME; "" when neither gives one.
std::string journal_folder(const char *xdg_state_home, const char *home);
std::string journal_folder();  // from this process's environment

// Which operation to write for a change of the document, so that a replay of the journal onto its
// source gives the same data. The replay's undo history holds only the steps the journal made;
// it is followed here as the pairs of data states (the document's version numbers) that each of
// its steps goes between. An undo or redo that the replay can repeat (its history's last step
// leads between the same two states) is written as such; any other, one that reaches before the
// journal began, as a put of the frames it leaves.
class journal_plan {
public:
    // A twist (or a put) took the data from state `from` to `to`: a new step, and no redo.
    void changed(uint64_t from, uint64_t to);
    // An undo or redo took the data from `from` to `to`: true when the replay repeats it (which
    // this then follows), false when it is to be written as a put (followed as changed()).
    bool undone(uint64_t from, uint64_t to);
    bool redone(uint64_t from, uint64_t to);
    void clear();

private:
    struct step {
        uint64_t before, after;
    };
    std::deque<step> undo_;
    std::deque<step> redo_;
};

// The most bytes a journal's text may hold: a line is at most a few hundred bytes, so tens of
// thousands of changes between two saves. A journal that would grow past it stops taking
// changes; one found larger was not written by the program, and is never read.
constexpr uint64_t journal_most_bytes = uint64_t{64} << 20;

// Why the state folder `folder` cannot hold journals: it belongs to another user, or is not a
// folder, e.g. "~/.local/state/twirlix is writable by others" (the home folder shown as "~");
// "" when it can, or when it is not there yet (begin makes it, 0700). A folder of the user's own
// that group or others may write to is made 0700 first.
std::string state_folder_problem(const std::string &folder);

// The running program's journal: its file (and data file), the lock on it, and the plan of what
// to write. Everything it writes is made durable before it returns.
class journal {
public:
    journal() = default;
    journal(const journal &) = delete;
    journal &operator=(const journal &) = delete;
    ~journal();  // lets go of the lock and leaves the file: only remove() takes it away

    bool active() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    // Starts a journal in `folder` (made as needed) with `record`'s source, no operation yet and
    // an empty plan. A journal already held is replaced: the new one is renamed over it, so that
    // a start after a crash finds the one or the other, and its data file goes; on a failure it
    // stays as it was. Returns "" or the reason.
    std::string begin(const std::string &folder, const journal_record &record);
    // As begin, with `record`'s operations (which name no put) written at once too: a journal
    // taken up again.
    std::string resume(const std::string &folder, const journal_record &record);
    // Takes over a journal found after a crash (its locked descriptor), to go on writing to it;
    // `record` is what it holds.
    void adopt(const std::string &path, int locked_fd, const journal_record &record);
    // Writes one operation, and for a put its frames (`frame_bytes` a frame, from `frames`).
    // Returns "" or the reason.
    std::string write(const journal_op &op, const void *frames = nullptr);
    // The bytes the journal and its data file hold.
    uint64_t bytes() const;
    // What it holds: its source and the operations written (each put with its offset).
    const journal_record &record() const { return record_; }
    // Removes the journal and its data file and lets go of the lock: the work is saved or given
    // up.
    void remove();

    journal_plan plan;

private:
    // begin and resume: the journal's first text is `text`, what it holds `record`.
    std::string start(const std::string &folder, const journal_record &record, const std::string &text);

    std::string path_;
    int fd_ = -1;
    journal_record record_;
    unsigned frame_bytes_ = 0;
    uint64_t data_bytes_ = 0;
    bool data_made_ = false;  // the data file is there: made by a put, or found with the journal
};

// A journal that no running program holds, found at start-up: locked now by this program.
struct found_journal {
    std::string path;
    int fd = -1;  // open and locked; close_found or journal::adopt takes it
    journal_record record;
    std::string why;  // not empty: it could not be read, and why
};

// The journals in `folder` that no running program holds, the newest first; each is locked. Only
// the user's own regular files in a folder without a state_folder_problem are taken; one larger
// than journal_most_bytes is found as one that cannot be read, without reading it.
std::vector<found_journal> find_left_journals(const std::string &folder);
// Removes a found journal (and its data file, and the file kept for it) and lets go of it.
void discard_found(found_journal &found);
// Lets go of a found journal and leaves it for a later start.
void close_found(found_journal &found);
// Removes the kept files in `folder` that no journal there names and no running program holds:
// those of a run that ended, whose journals went. Returns how many went.
unsigned remove_unneeded_kept(const std::string &folder);
// Reads `bytes` bytes of a put's frames, at `offset` in the data file of the journal at
// `journal_path`, into `out`. Returns "" or the reason.
std::string read_put_frames(const std::string &journal_path, uint64_t offset, uint64_t bytes, void *out);
