// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery.h"

#include <vector>

std::string check_replay(const journal_record &record, uint32_t frames)
{
    uint64_t undo_steps = 0, redo_steps = 0;
    for (const journal_op &op : record.ops) {
        switch (op.kind) {
        case journal_op::twist:
        case journal_op::put:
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
        }
    }
    return "";
}

std::string replay(document &doc, const journal_record &record, const std::string &journal_path, journal_plan &plan)
{
    if (doc.frame_bytes() != record.frame_bytes)
        return "the file is no longer held at the precision the journal was written for";
    std::vector<unsigned char> put_frames;
    for (const journal_op &op : record.ops) {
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
            plan.undone(from, doc.version());
            break;
        case journal_op::redo:
            if (!doc.redo(changed))
                return "a redo found nothing to redo";
            plan.redone(from, doc.version());
            break;
        }
    }
    return "";
}

std::string recovery_question(unsigned twists, const std::string &name)
{
    return "Twirlix ended without saving " + std::to_string(twists) + (twists == 1 ? " twist" : " twists") + " of " +
           name + ".";
}
