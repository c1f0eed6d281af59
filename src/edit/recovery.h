// SPDX-License-Identifier: GPL-3.0-or-later
// Replaying a journal left by a run that did not end cleanly onto the document loaded from its
// source: the twists, undos, redos, puts and markers added and removed in their order, which give
// back the data bit for bit, the undo steps the journal made and the markers the user had.
#pragma once
#include <string>
#include <vector>

#include "document.h"
#include "journal.h"

// Whether `record`'s operations can all be replayed onto a sample of `frames` frames: every range
// within it, every undo with a step to undo and every redo with one to redo. "" when they can,
// else what stands in the way.
std::string check_replay(const journal_record &record, uint32_t frames);
// Whether `record`'s markers added and removed can all be replayed onto the markers it starts
// from (its own, else `file_cues`, those of the file it replays from): each added where none is,
// with the label written, and each removed from where it is. "" when they can, else what stands
// in the way.
std::string check_marker_replay(const journal_record &record, const std::vector<cue_marker> &file_cues);

// Replays `record` (its puts' frames read from the data file of the journal at `journal_path`)
// onto `doc`, just loaded from its source, following each change in `plan` as the journal's
// writer does, so that it can go on writing. "" when all of it was replayed, else the reason
// (the document then holds what was replayed before it).
std::string replay(document &doc, const journal_record &record, const std::string &journal_path, journal_plan &plan);

// The changes a journal holds, as the recovery says them: "2 twists", "1 marker change", "2 twists
// and 1 marker change".
std::string unsaved_changes_text(unsigned twists, unsigned marker_changes);
// The line of the question after a crash: "Twirlix ended without saving 2 twists of song.wav.",
// "... 2 twists and 1 marker change of song.wav."
std::string recovery_question(unsigned twists, const std::string &name);
std::string recovery_question(unsigned twists, unsigned marker_changes, const std::string &name);
