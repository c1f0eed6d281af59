// SPDX-License-Identifier: GPL-3.0-or-later
#include "unsaved_work.h"

#include <cstdlib>

namespace {

std::string not_kept(const std::string &failure)
{
    return failure.empty() ? "" : " (not kept for recovery: " + failure + ")";
}

// `path` through its symbolic links, as a journal names the document's file.
std::string real_path_of(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    const std::string out = real ? real : path;
    std::free(real);
    return out;
}

}  // namespace

unsaved_work::~unsaved_work()
{
    writer_.join();
}

std::string unsaved_work::change(const document &doc, journal_op op, uint64_t from)
{
    settle();
    if (!off_.empty())
        return not_kept(off_);
    const uint64_t to = doc.version();
    const bool back = op.kind == journal_op::undo || op.kind == journal_op::redo;
    const bool was_active = journal_.active();
    bool repeated = false;
    if (back && was_active)
        repeated = op.kind == journal_op::undo ? journal_.plan.undone(from, to) : journal_.plan.redone(from, to);
    if (back && !repeated && take_up_ended(doc, op, from, to))
        return "";
    if (!journal_.active()) {
        const journal_record &source = doc.origin().journal_source;
        if (!source.source.file.exists)
            return stop("its file cannot be read");
        const std::string failure = journal_.begin(folder_, source);
        if (!failure.empty())
            return stop(failure);
    }
    if (op.changes_markers())
        return after_write(journal_.write(op));  // no step of the data's: the plan stays as it is
    // An undo or redo the plan did not repeat is followed as a change already.
    if (!back || !was_active)
        journal_.plan.changed(from, to);
    if (back && !repeated)
        return put(doc, op);  // it reaches before the journal began: the frames it left
    return after_write(journal_.write(op));
}

std::string unsaved_work::after_write(const std::string &failure)
{
    return failure.empty() ? "" : stop(failure);
}

std::string unsaved_work::stop(const std::string &failure)
{
    journal_.remove();
    replayed_.remove();
    ended_ = ended_journal{};
    off_ = failure;
    return not_kept(failure);
}

bool unsaved_work::take_up_ended(const document &doc, const journal_op &op, uint64_t from, uint64_t to)
{
    if (!ended_.kept.held())
        return false;
    journal_plan plan = ended_.plan;
    if (!(op.kind == journal_op::undo ? plan.undone(from, to) : plan.redone(from, to)))
        return false;
    // The ended journal's operations onto the kept file, then this undo or redo; the document
    // stays the file it was saved to.
    journal_record record = ended_.record;
    record.source_path = real_path_of(doc.origin().path);
    record.kept_path = ended_.kept.path();
    record.document_file = doc.origin().identity;
    // The markers added and removed since the save, which undo leaves, come along.
    for (const journal_op &since : journal_.record().ops)
        if (since.changes_markers())
            record.ops.push_back(since);
    journal_op line;
    line.kind = op.kind;
    record.ops.push_back(line);
    if (!journal_.resume(folder_, record).empty())
        return false;
    journal_.plan = plan;
    replayed_ = std::move(ended_.kept);
    ended_ = ended_journal{};
    return true;
}

std::string unsaved_work::put(const document &doc, journal_op op)
{
    op.kind = journal_op::put;
    const unsigned frame_bytes = doc.frame_bytes();
    const void *frames = static_cast<const unsigned char *>(doc.data()) + uint64_t{op.range.first} * frame_bytes;
    if (uint64_t{op.range.frames()} * frame_bytes >= put_on_thread_bytes) {
        written_ = false;
        write_failure_.clear();
        // The document's data stay as they are until settle(): every change waits for it.
        if (writer_.start([this, op, frames] {
                write_failure_ = journal_.write(op, frames);
                written_ = true;
            })) {
            catching_up_ = true;
            return catching_up_text;
        }
    }
    return after_write(journal_.write(op, frames));
}

bool unsaved_work::take_caught_up(std::string &failure)
{
    if (!catching_up_ || !written_)
        return false;
    failure = settle();
    return true;
}

std::string unsaved_work::settle()
{
    if (!catching_up_)
        return "";
    writer_.join();
    catching_up_ = false;
    if (!write_failure_.empty())
        stop(write_failure_);
    return write_failure_;
}

void unsaved_work::saving()
{
    settle();
    saving_.remove();
    if (!journal_.active() || replayed_.held() || journal_.record().has_puts())
        return;
    // Where it cannot be kept, an undo past the save puts its frames.
    const journal_record &record = journal_.record();
    saving_.keep(folder_, record.replay_path(), record.source.file);
}

void unsaved_work::saved(bool exact)
{
    // The file holds the document bit for bit: a journal begun from it replays onto the right
    // base again.
    if (exact)
        off_.clear();
    if (!exact || !journal_.active()) {
        saving_.remove();
        return;
    }
    // A journal with puts names frames in its data file, which goes with it: it is not taken up.
    const bool resumable = !journal_.record().has_puts();
    ended_.record = journal_.record();
    ended_.plan = journal_.plan;
    ended_.kept = resumable && replayed_.held() ? std::move(replayed_) : resumable ? std::move(saving_) : kept_source{};
    replayed_.remove();
    saving_.remove();
    journal_.remove();
}

void unsaved_work::discard()
{
    settle();
    journal_.remove();
    replayed_.remove();
    saving_.remove();
    ended_ = ended_journal{};
    off_.clear();
}

void unsaved_work::adopt(found_journal &found)
{
    discard();
    journal_.adopt(found.path, found.fd, found.record);
    found.fd = -1;
    if (!found.record.kept_path.empty())
        replayed_.hold(found.record.kept_path);
}
