// SPDX-License-Identifier: GPL-3.0-or-later
#include "document.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <utility>

#include "memory_pages.h"
#include "save_plan.h"
#include "twist_plan.h"

uint16_t *document::units()
{
    return static_cast<uint16_t *>(sound_.values());
}

const peak_blocks &document::peaks() const
{
    if (!peaks_made_ && sound_) {
        peaks_.build(values(), frames());
        if (floats())
            peaks_.mark_overs(floats(), {0, frames()});
        peaks_made_ = true;
    }
    return peaks_;
}

void document::take(wav_load &&loaded)
{
    peaks_.clear();
    peaks_made_ = false;
    // The last sound's blocks go on a thread of their own: giving back a gigabyte's pages takes
    // a tenth of a second or more, which the new sound need not wait for.
    free_later(sound_.release_blocks());
    sound_ = std::move(loaded.sound);
    tags_ = std::move(loaded.tags);
    meta_ = std::move(loaded.meta);
    kind_ = loaded.kind;
    converted_ = loaded.kind.converted();
    history_.start_over(form().wide() ? 4 : 2);
    if (!save_only_) {
        const uint64_t sample_units = history_.frame_units() * uint64_t{sound_.frames()};
        history_.fit_sample(sample_units);
        history_.prepare(sample_units);
    }
    version_ = saved_version_ = ++last_version_;
    markers_unsaved_ = false;
    origin_ = document_origin{};
}

void document::take(wav_load &&loaded, const std::string &path, const file_identity &identity)
{
    take(std::move(loaded));
    origin_.path = path;
    origin_.identity = identity;
    journal_from(path, converted_);
}

void document::take(wav_load &&loaded, const journal_record &source)
{
    take(std::move(loaded));
    origin_.path = source.source_path;
    // Where it replays from a kept file, the document's own file is as it was saved.
    origin_.identity = source.kept_path.empty() ? source.source.file : source.document_file;
    origin_.journal_source = source;
    origin_.journal_source.ops.clear();
    // The markers as the journal began, where they are not the file's own.
    if (!source.markers.empty())
        meta_.cues = source.markers;
}

void document::mark_saved(int major, int subformat, const std::string &path, bool exact)
{
    saved_version_ = version_;
    markers_unsaved_ = false;
    kind_.major = major;
    kind_.subformat = subformat;
    kind_.channels = 2;
    kind_.conversion = wav_conversion::none;
    origin_.path = path;
    if (exact) {
        journal_from(path, false);
        // The file may keep the markers without their names, or not at all: a journal begun now
        // starts from the markers as they are.
        origin_.journal_source.markers = meta_.cues;
    }
    origin_.identity = identity_of(path);
}

marker_added document::add_marker(uint32_t frame)
{
    const marker_added m = ::add_marker(meta_.cues, frame);
    markers_unsaved_ = markers_unsaved_ || m.added;
    return m;
}

bool document::remove_marker(std::size_t index)
{
    const bool removed = ::remove_marker(meta_.cues, index);
    markers_unsaved_ = markers_unsaved_ || removed;
    return removed;
}

std::string document::save_as(const std::string &path, const save_plan &plan, uint64_t *clamped) const
{
    return save_sound(form(), data(), frames(), rate_hz(), path.c_str(), plan, tags_, meta_, clamped);
}

std::string document::save_as(const std::string &path, const save_plan &plan, save_report &report) const
{
    return save_sound(form(), data(), frames(), rate_hz(), path.c_str(), plan, tags_, meta_, report);
}

void document::journal_from(const std::string &path, bool converted)
{
    char *real = ::realpath(path.c_str(), nullptr);
    journal_record &source = origin_.journal_source;
    source = journal_record{};
    source.source_path = real ? real : path;
    std::free(real);
    source.source = identify_source(source.source_path);
    source.converted = converted;
    source.frame_bytes = frame_bytes();
}

void document::close()
{
    peaks_.clear();
    peaks_made_ = false;
    history_.clear();
    sound_ = sound_data();
}

document::twist_outcome document::twist(frame_range range, const twist_options &options)
{
    // The undo step is filled by the twist itself, block by block as it goes.
    // A step in memory is filled by the twist itself, block by block as it goes; one on the
    // disk is written before.
    const undo_history::kept_step keep =
        save_only_ ? undo_history::kept_step{} : history_.make_step(units(), range, version_);
    version_ = ++last_version_;
    const twist_done done = twist_values(form(), sound_.values(), range, options, rate_hz(), keep.fill);
    data_changed(range);
    return {done.clipped, keep.kept, done.gain, keep.kept ? "" : history_.why_not()};
}

bool document::undo(frame_range &changed)
{
    if (!sound_ || !history_.undo(units(), &changed, &version_))
        return false;
    data_changed(changed);
    return true;
}

bool document::redo(frame_range &changed)
{
    if (!sound_ || !history_.redo(units(), &changed, &version_))
        return false;
    data_changed(changed);
    return true;
}

bool document::put(frame_range range, const void *put_values)
{
    if (!sound_ || range.frames() == 0 || range.end > frames())
        return false;
    const size_t per_frame = history_.frame_units();
    if (!save_only_)
        history_.record(units(), range, version_);
    version_ = ++last_version_;
    std::memcpy(units() + size_t{range.first} * per_frame, put_values, size_t{range.frames()} * frame_bytes());
    data_changed(range);
    return true;
}

void document::data_changed(frame_range changed)
{
    if (peaks_made_) {
        peaks_.update(values(), changed);
        if (floats())
            peaks_.mark_overs(floats(), changed);
    }
}
