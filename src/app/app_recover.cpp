// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include <cstdio>
#include <vector>

#include "path_name.h"
#include "recovery.h"
#include "wav_messages.h"
#include "wavfile.h"
#include "window_title.h"

// Ties the open document to its journal of unsaved work and brings back work from journals left
// behind. Changes go to work_ along with doc_; when the journal has been catching up, the outcome
// reaches the status line either by settling it or by polling for it. Recovery walks the journals
// found, asks about those that can be read and hold operations, and replays at most one onto its
// reloaded source. A recovered journal is adopted by work_; the others are closed to be found
// again, or discarded.
std::string application::journal_change(journal_op op, uint64_t from)
{
    return work_.change(doc_, op, from);
}

void application::settle_journal()
{
    // Without this test a settle with nothing pending would overwrite the status line with a
    // catching-up result.
    if (work_.catching_up())
        show_caught_up(work_.settle());
}

// Polls without settling: true means the journal is still catching up and the caller should ask
// again, false that there is nothing left to follow.
bool application::follow_catching_up()
{
    std::string failure;
    if (!work_.take_caught_up(failure))
        return work_.catching_up();
    show_caught_up(failure);
    pointer_hidden hidden;
    dialog_.draw({row_status});
    return false;
}

void application::show_caught_up(const std::string &failure)
{
    // The outcome is appended to the text kept in catching_up_status_, so the line still tells
    // what was done before the catching up; an empty failure means success.
    dialog_.set_status(catching_up_status_ + (failure.empty() ? unsaved_work::caught_up_text
                                                               : " (not kept for recovery: " + failure + ")"));
    catching_up_status_.clear();
}

bool application::offer_recovery(const std::string &file_argument)
{
    std::vector<found_journal> found = find_left_journals(journal_folder());
    bool recovered = false;
    unsigned waiting = 0;
    for (found_journal &j : found) {
        if (recovered) {
            close_found(j);  // one document at a time: the next start asks again
            ++waiting;
            continue;
        }
        // Tested before anything in j.record is used, since a journal that cannot be read has no
        // record to rely on.
        if (!j.why.empty()) {
            const std::string what = "A journal of unsaved work cannot be read: " + j.why + ".";
            // Discarding takes an explicit answer 2; any other answer, Esc included, keeps the
            // journal.
            if (ask(what.c_str(), j.path.c_str(), nullptr, "Keep", "Discard", nullptr, 'k', 'd', 0) == 2)
                discard_found(j);
            else
                close_found(j);
            continue;
        }
        if (j.record.ops.empty()) {
            discard_found(j);  // nothing the user would miss
            continue;
        }
        const std::string name = last_path_part(j.record.source_path);
        const unsigned changes = j.record.twists() + j.record.marker_changes();
        const std::string question =
            wav_messages::fit_box_line(recovery_question(j.record.twists(), j.record.marker_changes(), name), name);
        // The file compared is the one recover() will open, replay_path(), while the messages name
        // source_path.
        const source_identity now = identify_source(j.record.replay_path());
        if (!same_source(j.record.source, now)) {
            const std::string what = now.file.exists ? " changed on disk since" : " is gone";
            // Picks the pronoun from the sum: 1 twist and 0 marker changes give "it", 1 twist and
            // 2 marker changes give 3 and "they".
            const bool one = changes == 1;
            const std::string why =
                wav_messages::fit_box_line(name + what + (one ? ": it cannot be replayed." : ": they cannot be replayed."), name);
            dialog_.set_status(wav_messages::fit_status("Not recovered: " + name + what, name));
            if (ask(question.c_str(), why.c_str(), nullptr, "Keep", "Discard", nullptr, 'k', 'd', 0) == 2)
                discard_found(j);
            else
                close_found(j);
            continue;
        }
        const char *offer = changes == 1 ? "Recover it?" : "Recover them?";
        const int answer = ask(question.c_str(), offer, nullptr, "Recover", "Discard", nullptr, 'r', 'd', 0);
        if (answer == 2) {
            discard_found(j);
            continue;
        }
        if (answer != 1) {
            close_found(j);  // Esc: asked again at the next start
            continue;
        }
        // A failed recovery leaves this false, so the loop goes on to offer the next journal.
        recovered = recover(j);
    }
    // Files kept for journals that are gone (a run that ended between a save and its next
    // change) are not needed by any.
    remove_unneeded_kept(journal_folder());
    if (!found.empty())
        clear_window();  // the message boxes leave their marks
    // Adds to the status recover() has just set: with b.wav as argument and two journals left, it
    // gains " (b.wav not opened); 2 journals wait for the next start".
    if (recovered && (!file_argument.empty() || waiting > 0)) {
        std::string text = dialog_.texts.status;
        if (!file_argument.empty())
            text += " (" + last_path_part(file_argument) + " not opened)";
        if (waiting > 0)
            text += waiting == 1 ? "; another journal waits for the next start"
                                 : "; " + std::to_string(waiting) + " journals wait for the next start";
        dialog_.set_status(wav_messages::fit_status(text, last_path_part(file_argument)));
    }
    return recovered;
}

// Loads the journal's source as it was loaded then and replays the journal onto it; on success
// the journal becomes this program's own. On a failure it says why and leaves the journal.
bool application::recover(found_journal &found)
{
    const journal_record &record = found.record;
    const std::string name = last_path_part(record.source_path);
    std::string failure;
    wav_source source = open_wav(record.replay_path().c_str());
    if (source.ok() && source.kind().converted() != record.converted)
        failure = "it is no longer held the way it was";
    wav_load loaded;
    // Each check runs only while failure is empty, and all of them come before doc_ is touched, so
    // a refusal here leaves the open document as it was.
    if (failure.empty()) {
        loaded = read_wav(std::move(source));
        if (!loaded.sound)
            failure = loaded.why + " " + loaded.detail;
        else
            failure = check_replay(record, loaded.sound.frames());
        if (failure.empty())
            failure = check_marker_replay(record, loaded.meta.cues);
    }
    if (!failure.empty()) {
        loaded.sound = sound_data();  // its memory goes before the question
        const char *lost = record.marker_changes() > 0 ? "changes" : "twists";
        const std::string what = std::string("Cannot recover the ") + lost + " of " + name + ":";
        tell(what.c_str(), failure.c_str());
        dialog_.set_status(wav_messages::fit_status("Not recovered " + name + ": " + failure, name));
        close_found(found);
        return false;
    }
    std::snprintf(paths_.sound, sizeof paths_.sound, "%s", record.source_path.c_str());
    stop_playing();  // the voice plays the old sample's data: it goes first
    doc_.take(std::move(loaded), record);
    show_loaded();
    // Copied before adopt() is given the journal, because replay() needs the path afterwards.
    const std::string journal_path = found.path;
    work_.adopt(found);
    // The old document is already replaced here, so a failure no longer returns false: it is
    // reported as a recovery in part, and the caller stops offering journals.
    failure = replay(doc_, record, journal_path, work_.plan());
    redraw_picture();
    const std::string changes = unsaved_changes_text(record.twists(), record.marker_changes());
    std::string text = failure.empty() ? "Recovered " + changes + " of " + name
                                       : "Recovered " + name + " in part: " + failure;
    dialog_.set_status(wav_messages::fit_status(text, name));
    // Comes after the replay, so that unsaved() takes the replayed changes into account.
    update_window_title(paths_.sound, doc_.unsaved());
    return true;
}
