/*
 * Holds one stereo sample and keeps its undo history, version number and peaks in step with the
 * data. A twist needs a sample taken first, while undo, redo and the getters also work without
 * one. Edits happen in place, and each passes its changed range on to the peaks.
 */
#include "document.h"

#include <utility>

#include "twirlix.h"

const uint16_t *document::values() const
{
    return sample_ ? static_cast<const uint16_t *>(sample_->data) : nullptr;
}

uint32_t document::frames() const
{
    return sample_ ? static_cast<uint32_t>(sample_->len) : 0;
}

int document::rate_hz() const
{
    return sample_ ? sample_->freq : 0;
}

const peak_blocks &document::peaks() const
{
    // Built at the first request, then kept until another sample is taken or this one closed.
    if (!peaks_made_ && sample_) {
        peaks_.build(values(), frames());
        peaks_made_ = true;
    }
    return peaks_;
}

void document::take(wav_load &&loaded)
{
    peaks_.clear();
    peaks_made_ = false;
    sample_.reset(loaded.sample);
    // sample_ is now the only owner; it must not be null, since its length is read below.
    loaded.sample = nullptr;
    tags_ = std::move(loaded.tags);
    converted_ = loaded.kind.converted();
    const uint64_t sample_values = 2 * uint64_t{sample_->len};
    history_.clear();
    history_.fit_sample(sample_values);
    history_.prepare(sample_values);
    version_ = saved_version_ = ++last_version_;
}

void document::close()
{
    peaks_.clear();
    peaks_made_ = false;
    history_.clear();
    sample_.reset();
}

document::twist_outcome document::twist(frame_range range, const twist_options &options)
{
    // The undo step is filled by the twist itself, block by block as it goes.
    uint16_t *keep = history_.make_step(range, version_);
    // Taken after make_step, which needs the old number: from version 3 with 5 last given, a twist
    // makes 6 and its undo returns to 3.
    version_ = ++last_version_;
    const uint64_t clipped = twirlix::twist(sample_.get(), range, options.full_turn, options.right,
                                            options.linear, options.n, keep);
    peaks_changed(range);
    return {clipped, keep != nullptr};
}

bool document::undo(frame_range &changed)
{
    if (!sample_ || !history_.undo(static_cast<uint16_t *>(sample_->data), &changed, &version_))
        return false;
    peaks_changed(changed);
    return true;
}

bool document::redo(frame_range &changed)
{
    if (!sample_ || !history_.redo(static_cast<uint16_t *>(sample_->data), &changed, &version_))
        return false;
    peaks_changed(changed);
    return true;
}

void document::peaks_changed(frame_range changed)
{
    // Unbuilt peaks need no update, as peaks() will read the data as they then stand.
    if (peaks_made_)
        peaks_.update(values(), changed);
}
