// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery.h"

#include <vector>

#include "markers.h"

namespace {

// Why the marker `op` adds or removes does not fit `cues`: an addition must find no marker at its
// frame and give the new one the label written, a removal must find a marker with that label at
// its frame. "" when it fits.
std::string marker_misfit(const std::vector<cue_marker> &cues, const journal_op &op)
{
    const std::string at = " at frame " + std::to_string(op.marker_frame);
    if (op.kind == journal_op::unmark)
        return find_marker(cues, op.marker_frame, op.marker_label) < cues.size()
                   ? ""
                   : "no marker " + op.marker_label + at + " to remove";
    // The addition is tried on a copy, so that a misfit is found before the caller's list changes.
    std::vector<cue_marker> added = cues;
    const marker_added m = add_marker(added, op.marker_frame);
    if (!m.added)
        return "a marker" + at + " is there already";
    // A new marker has no name and shows its number, which depends on the list: where the highest
    // number is 4 it shows "5", so an operation written with the label "3" does not fit.
    const std::string label = marker_label(added[m.index]);
    return label == op.marker_label ? "" : "the marker added" + at + " is " + label + ", not " + op.marker_label;
}

}  // namespace

// Counts steps without touching any data. Each twist or put adds an undo step and drops the redo
// steps, while undo and redo move one step across. For twist, undo, twist, redo the counts (undo,
// redo) go 1,0 then 0,1 then 1,0, and the redo is refused.
std::string check_replay(const journal_record &record, uint32_t frames)
{
    uint64_t undo_steps = 0, redo_steps = 0;
    for (const journal_op &op : record.ops) {
        switch (op.kind) {
        case journal_op::twist:
        case journal_op::put:
            // The end is the frame after the last one changed, so an end equal to the frame count
            // still fits.
            if (op.range.end > frames)
                return "a " + op.kind_name() + " reaches past the sound's " + std::to_string(frames) + " frames";
            ++undo_steps;
            redo_steps = 0;
            break;
        case journal_op::undo:
            if (undo_steps == 0)
                return "an undo with nothing to undo";
            --undo_steps;
            ++redo_steps;
            break;
        case journal_op::redo:
            if (redo_steps == 0)
                return "a redo with nothing to redo";
            --redo_steps;
            ++undo_steps;
            break;
        case journal_op::mark:
        case journal_op::unmark:
            // A marker may stand at the very end, at a frame equal to the count.
            if (op.marker_frame > frames)
                return "a marker is past the sound's " + std::to_string(frames) + " frames";
            break;
        }
    }
    return "";
}

// Plays the marker operations through on a list of its own, since each one is judged against what
// those before it left: a marker removed earlier frees its frame for a later addition. Data
// operations are skipped, as they leave the markers alone.
std::string check_marker_replay(const journal_record &record, const std::vector<cue_marker> &file_cues)
{
    std::vector<cue_marker> cues = record.markers.empty() ? file_cues : record.markers;
    for (const journal_op &op : record.ops) {
        if (!op.changes_markers())
            continue;
        const std::string misfit = marker_misfit(cues, op);
        if (!misfit.empty())
            return misfit;
        // The misfit check has just passed on this same list, so the addition finds its frame free
        // and the removal gets a valid index.
        if (op.kind == journal_op::mark)
            add_marker(cues, op.marker_frame);
        else
            remove_marker(cues, find_marker(cues, op.marker_frame, op.marker_label));
    }
    return "";
}

// Goes through the operations once, in order, and stops at the first that fails, without rolling
// back those already done. Each data change is told to the plan as the pair of versions before and
// after it, which is what lets the plan recognise a later undo or redo of the same step.
std::string replay(document &doc, const journal_record &record, const std::string &journal_path, journal_plan &plan)
{
    // A put's frames are raw bytes, counted with the record's frame size; at another size they
    // would be read at wrong lengths and land on wrong frames.
    if (doc.frame_bytes() != record.frame_bytes)
        return "the file is no longer held at the precision the journal was written for";
    std::vector<unsigned char> put_frames;
    for (const journal_op &op : record.ops) {
        // Must be read before the operation, which moves the version on.
        const uint64_t from = doc.version();
        frame_range changed{};
        switch (op.kind) {
        case journal_op::twist:
            if (op.range.end > doc.frames())
                return "a twist reaches past the end of the sound";
            doc.twist(op.range, op.options);
            plan.changed(from, doc.version());
            break;
        case journal_op::put: {
            // Widened before the multiplication: 600,000,000 frames of 8 bytes are 4.8 billion
            // bytes, more than 32 bits hold. The buffer is reused from put to put.
            put_frames.resize(size_t{op.range.frames()} * record.frame_bytes);
            const std::string failure =
                read_put_frames(journal_path, op.data_offset, put_frames.size(), put_frames.data());
            if (!failure.empty())
                return failure;
            if (!doc.put(op.range, put_frames.data()))
                return "a put reaches past the end of the sound";
            plan.changed(from, doc.version());
            break;
        }
        case journal_op::undo:
            if (!doc.undo(changed))
                return "an undo found nothing to undo";
            // The answer is not needed, as nothing is written to the journal here; the call moves
            // the step to the plan's redo side.
            plan.undone(from, doc.version());
            break;
        case journal_op::redo:
            if (!doc.redo(changed))
                return "a redo found nothing to redo";
            plan.redone(from, doc.version());
            break;
        case journal_op::mark:
        case journal_op::unmark: {
            // No step of the undo history: the undos replayed after it leave it, as they did.
            const std::string misfit = marker_misfit(doc.meta().cues, op);
            if (!misfit.empty())
                return misfit;
            if (op.kind == journal_op::mark)
                doc.add_marker(op.marker_frame);
            else
                doc.remove_marker(find_marker(doc.meta().cues, op.marker_frame, op.marker_label));
            break;
        }
        }
    }
    return "";
}

std::string unsaved_changes_text(unsigned twists, unsigned marker_changes)
{
    const std::string twisted = std::to_string(twists) + (twists == 1 ? " twist" : " twists");
    const std::string marked =
        std::to_string(marker_changes) + (marker_changes == 1 ? " marker change" : " marker changes");
    // Tested first, so that no changes at all read "0 twists"; markers stand alone only when there
    // are some and no twists.
    if (marker_changes == 0)
        return twisted;
    return twists == 0 ? marked : twisted + " and " + marked;
}

std::string recovery_question(unsigned twists, const std::string &name)
{
    // With no marker changes the sentence names the twists alone.
    return recovery_question(twists, 0, name);
}

std::string recovery_question(unsigned twists, unsigned marker_changes, const std::string &name)
{
    return "Twirlix ended without saving " + unsaved_changes_text(twists, marker_changes) + " of " + name + ".";
}
