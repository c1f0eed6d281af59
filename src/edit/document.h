// SPDX-License-Identifier: GPL-3.0-or-later
// The sound being edited and everything about it: its data, the tags and the form of the file
// it came from, where it came from, undo and redo, and whether it holds a twist that is not
// saved. No dialog and no screen: the commands show what it holds.
#pragma once
#include <cstdint>
#include <string>

#include "effect.h"
#include "file_identity.h"
#include "frames.h"
#include "journal.h"
#include "markers.h"
#include "peaks.h"
#include "undo.h"
#include "wavfile.h"

struct save_plan;

// Where the document came from: the file it was loaded from or last saved to, that file's
// identity then (for a save to tell whether another program changed it since), and the file a
// journal begun now replays from, and how (its ops empty).
struct document_origin {
    std::string path;
    file_identity identity;
    journal_record journal_source;
};

class document {
public:
    document() = default;
    document(const document &) = delete;
    document &operator=(const document &) = delete;

    bool loaded() const { return static_cast<bool>(sound_); }
    // The sound (none when none is loaded), with all that follows.
    const sound_data &sound() const { return sound_; }
    // The data with their form, for what hears, dumps and draws them: a wider form is read
    // through its dithered 16-bit copy, made for the frames read (heard_reader), or at its own
    // precision where the sound device takes it. Null data when none is loaded.
    held_values values() const { return {sound_.form(), sound_.values()}; }
    // The precision the data are held at, and the data at it: unsigned 16-bit values, or the
    // wider values (int32_t or float, two per frame). Null when none is loaded.
    value_form form() const { return sound_.form(); }
    const void *data() const { return sound_.values(); }
    // The data of a float document (null for any other), for what shows values beyond full scale.
    const float *floats() const { return sound_.floats(); }
    // What the file was: its container and encoding, for a save that gives it back as it came.
    const wav_kind &kind() const { return kind_; }
    uint32_t frames() const { return sound_.frames(); }  // 0 when none is loaded
    int rate_hz() const { return sound_.rate_hz(); }     // 0 when none is loaded
    const wav_tags &tags() const { return tags_; }
    // The file's broadcast-WAV information, cue points and instrument, which a save keeps.
    const file_meta &meta() const { return meta_; }
    // The per-block peaks of the data, for the peaks view: summarised on first use after a
    // load, then kept up to date over the frames each change touches.
    const peak_blocks &peaks() const;
    // The file was converted to 16-bit stereo as it was loaded, so a save writes another form.
    bool converted() const { return converted_; }
    // The data or the markers differ from what was last loaded or saved.
    bool unsaved() const { return version_ != saved_version_ || markers_unsaved_; }
    // The data are as last loaded or saved, but a marker was added or removed since.
    bool only_markers_unsaved() const { return version_ == saved_version_ && markers_unsaved_; }

    // Adds a marker (a cue point of the file's, in meta().cues) at `frame`, or finds the one
    // there (markers.h); removes the marker at `index` of meta().cues. Either change leaves the
    // document unsaved until the next save or load; undo does not take it back.
    marker_added add_marker(uint32_t frame);
    bool remove_marker(std::size_t index);

    // Takes an accepted load (its sound, tags and kind) in place of the current sound, whose
    // blocks are freed on a thread of their own; undo and redo start afresh, ready for a twist of
    // the whole. Where it came from is not known.
    void take(wav_load &&loaded);
    // As take, for a load of the file `path`, whose identity was `identity` before it was read (a
    // change while it is read shows at the next save): the document is now what that file holds,
    // bit for bit, so a journal begun now replays from it.
    void take(wav_load &&loaded, const std::string &path, const file_identity &identity);
    // As take, for the load of a journal's source that the journal is then replayed onto: it
    // came from the journal's file, as the journal knows it (with the markers the journal starts
    // from, where it names them), and a journal goes on from there.
    void take(wav_load &&loaded, const journal_record &source);
    // Lets go of the sound (nothing may play it any more); before the library shuts down.
    void close();
    // The data as they are now were written to the file `path`, in the container and encoding
    // `major` and `subformat` (libsndfile's), which a later save onto that file keeps. `exact`:
    // the file holds the data bit for bit when it is read back, so a journal begun now replays
    // from it, starting from the markers as they are; else a journal goes on replaying from the
    // file it began with.
    void mark_saved(int major, int subformat, const std::string &path, bool exact);
    // Writes the data to `path` as `plan` says (save_plan.h), with the tags, broadcast
    // information and cue points, as save_sound does: the file is replaced only when it is
    // whole. `clamped`, when given, gets the values that the plan's narrowing held at full scale.
    // Returns an empty string on success, else the reason. The document is not marked saved:
    // mark_saved says what the file holds now.
    std::string save_as(const std::string &path, const save_plan &plan, uint64_t *clamped = nullptr) const;
    // The same, with what the save clamped, made a number or changed in the tags in `report`.
    std::string save_as(const std::string &path, const save_plan &plan, save_report &report) const;
    // Where the document came from: the file loaded or last saved, and a journal's source.
    const document_origin &origin() const { return origin_; }

    struct twist_outcome {
        uint64_t clipped;  // values clamped to the extremes of the precision
        bool undoable;     // false: too large to keep for undo (the history was cleared)
        float gain = 1.0f;  // what keep under full scale scaled the twisted values by
        // Not undoable: why, as the status line says it ("too large to undo", or "cannot be
        // undone: " and the disk's reason).
        std::string why_not;
    };
    // Twists `range` (a non-empty range within the sample) with `options` (its fades and fitting
    // gain as twist_plan.h works them out), keeping it for undo.
    twist_outcome twist(frame_range range, const twist_options &options);

    // Puts back the data before the latest twist (undo) or takes back the latest undo (redo),
    // bit for bit; `changed` gets the frames put back. False when there is nothing to do, or
    // when the disk that holds the step failed (undo_failure() says why; the data are as they
    // were).
    bool undo(frame_range &changed);
    bool redo(frame_range &changed);
    // Why the last undo or redo could not be done; "" when there was nothing to do.
    const std::string &undo_failure() const { return history_.why_not(); }

    // Puts `put_values` (the document's own form, frame_bytes() a frame) into `range`, keeping what
    // was there for undo as a twist does: how a journal gives back an undo it could not repeat.
    // False when the range is not within the sample.
    bool put(frame_range range, const void *put_values);

    // The number of the data's state: each change makes a new one, an undo or redo gives the
    // earlier one back.
    uint64_t version() const { return version_; }
    // Bytes a frame of data(): 4 for 16-bit stereo, 8 for the wider forms.
    unsigned frame_bytes() const { return form().wide() ? 8 : 4; }
    // Bounds the undo history to `bytes` of disk and memory together (at least the sample's
    // size); by default undo_history::default_bound_bytes.
    void set_undo_bound(size_t bytes) { history_.set_base_bound(bytes); }
    // The most bytes of undo steps kept in memory (undo_history::default_memory_bytes by
    // default), and the folder of the files of the others (undo_folder() by default).
    void set_undo_memory_bound(size_t bytes) { history_.set_memory_bound(bytes); }
    void set_undo_folder(const std::string &folder) { history_.set_folder(folder); }
    // From the next take on the data are only changed and saved, never undone, heard or drawn
    // (the batch mode): a twist or a put is not kept for undo and a load gets no storage ready
    // for one.
    void set_save_only() { save_only_ = true; }
    // The undo history's steps dropped to keep it within its bound since the last time asked.
    uint64_t take_dropped_steps() { return history_.take_dropped(); }

private:
    // The frames `changed` of the data changed: the peaks follow.
    void data_changed(frame_range changed);
    // The data as 16-bit units, as the undo history keeps them.
    uint16_t *units();
    // A journal begun now replays from the file `path` (through symbolic links) as it is now.
    void journal_from(const std::string &path, bool converted);

    sound_data sound_;
    wav_kind kind_;
    wav_tags tags_;
    file_meta meta_;
    bool converted_ = false;
    document_origin origin_;
    undo_history history_;
    bool save_only_ = false;
    mutable peak_blocks peaks_;
    mutable bool peaks_made_ = false;
    // Each state of the data has a number of its own (an undo gives the earlier number back);
    // the data as last loaded or saved are saved_version_.
    uint64_t version_ = 0;
    uint64_t saved_version_ = 0;
    uint64_t last_version_ = 0;
    bool markers_unsaved_ = false;  // a marker added or removed since the last load or save
};
