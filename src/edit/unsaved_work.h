// SPDX-License-Identifier: GPL-3.0-or-later
// The running program's unsaved work on the disk: the journal of the changes since the load or
// the last save, and what the last save left for an undo that reaches back past it.
//
// A save ends the journal (the saved file holds the work), but the file the journal replayed
// from is kept (kept_source.h) with the journal's operations and plan, in memory. An undo past
// the save then takes that journal up again: a new journal that replays from the kept file, with
// those operations and the undo, a few hundred bytes, renamed over the one begun since the save.
// Only where nothing could be kept (another file system, a file of another owner, a journal that
// holds puts itself) is the undo written as the frames it put back; a large put is written on a
// thread of its own, and the command's status line says the undo is still being saved for
// recovery until it is.
//
// A change that cannot be written (the state folder is unsafe, the disk is full) leaves the
// document where no journal can follow: one begun at a later change would replay onto the file,
// which lacks that change. So the journal goes, with what an undo past the last save would take
// up, and recovery stays off, each change's status line saying "not kept for recovery" and why,
// until the next load, or a save that the file holds bit for bit.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "document.h"
#include "journal.h"
#include "kept_source.h"
#include "second_thread.h"

class unsaved_work {
public:
    unsaved_work() = default;
    unsaved_work(const unsaved_work &) = delete;
    unsaved_work &operator=(const unsaved_work &) = delete;
    ~unsaved_work();  // waits for a put being written; leaves the files, as journal does

    // The folder of the journals and kept files (journal_folder() by default).
    void set_folder(const std::string &folder) { folder_ = folder; }
    const journal &current() const { return journal_; }

    // Writes what a change of `doc` did (from state `from`), beginning a journal at the first
    // change since the load or the last save. An undo or redo the journal cannot repeat takes up
    // the journal the last save ended where that one repeats it, else is written as a put of the
    // frames it left; a marker added or removed is written as such. "" or what the status line
    // adds: why it could not be kept (then and at every change until recovery is on again), or
    // catching_up_text while a large put is being written.
    std::string change(const document &doc, journal_op op, uint64_t from);

    // Before the document is saved: keeps the file its journal replays from, which the save may
    // replace, so that an undo past the save finds it.
    void saving();
    // The save succeeded; `exact`: the saved file holds the data bit for bit, so the journal
    // ends, what saving() kept is left for an undo past the save, and recovery is on again where
    // it was off. Else, or after a failed save, the journal goes on and what saving() kept goes.
    void saved(bool exact);
    void save_failed() { saved(false); }

    // The work is saved or given up, or another file is loaded: the journal and every kept
    // file go, and recovery is on again where it was off.
    void discard();
    // Takes over a journal found after a crash, and the kept file it replays from; its plan is
    // for the replay to fill.
    void adopt(found_journal &found);
    journal_plan &plan() { return journal_.plan; }

    // A put is being written on its thread.
    bool catching_up() const { return catching_up_; }
    // Once that put is written: true, once, with "" or why it failed.
    bool take_caught_up(std::string &failure);
    // Waits for the put being written (before the document's data change again). "" or why it
    // failed, which turns recovery off.
    std::string settle();

    // What the status line adds while a put is written, and once it is.
    static constexpr const char *catching_up_text = " (saving the undo for recovery...)";
    static constexpr const char *caught_up_text = " (saved for recovery)";
    // Puts of at least this many bytes are written on their thread: a few tens of milliseconds
    // of the disk's.
    static constexpr uint64_t put_on_thread_bytes = uint64_t{16} << 20;

private:
    // The journal a save ended, the plan that followed it and the file it replays from.
    struct ended_journal {
        journal_record record;
        journal_plan plan;
        kept_source kept;
    };
    bool take_up_ended(const document &doc, const journal_op &op, uint64_t from, uint64_t to);
    std::string put(const document &doc, journal_op op);
    // What the status line adds after a write that gave `failure`: "" when it gave none, else
    // stop(failure).
    std::string after_write(const std::string &failure);
    // The journal cannot follow the document any more: it goes, with the ended journal, and
    // recovery is off for `failure` until the next load or exact save. Returns not_kept's text.
    std::string stop(const std::string &failure);

    std::string folder_ = journal_folder();
    journal journal_;
    kept_source replayed_;  // the kept file the journal replays from, where it does
    kept_source saving_;    // kept by saving() until the save is done
    ended_journal ended_;
    second_thread writer_;
    bool catching_up_ = false;
    std::atomic<bool> written_{false};
    std::string write_failure_;
    // Not empty: a change could not be journaled, and why; no journal follows the document.
    std::string off_;
};
