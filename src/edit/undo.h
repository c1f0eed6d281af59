// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and redo for twists: the frames a twist is about to change, kept so that they can be put
// back, and what an undo replaced, kept so that it can be put back in turn. The newest steps are
// kept in memory up to a small bound; the others each in a scratch file of their own on the disk
// (undo_file.h), whose pages the page cache holds while the machine has room.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "frames.h"
#include "second_thread.h"
#include "undo_file.h"

class undo_history {
public:
    static constexpr size_t default_bound_bytes = size_t{4} << 30;    // 4 GiB of disk, undo and redo
    static constexpr size_t default_memory_bytes = size_t{64} << 20;  // of them in memory

    explicit undo_history(size_t bound_bytes = default_bound_bytes)
        : base_bound_bytes_(bound_bytes), bound_bytes_(bound_bytes) {}
    undo_history(const undo_history &) = delete;
    undo_history &operator=(const undo_history &) = delete;
    ~undo_history();

    // Gets a file for a step of `values` 16-bit units (frame_units() a frame) ready on a thread
    // of its own, its pages written, for the next make_step to take: fresh pages of hundreds of
    // megabytes cost more than the twist itself, and this way they are paid while the user looks
    // at a sample just loaded, not after the click. A step that would be kept in memory needs
    // nothing prepared. What the next step on the disk does not take, it lets go.
    void prepare(uint64_t values);

    // Sets the bound for a sample of `sample_values` units (frame_units() a frame): the bound
    // given at construction, raised to the sample's size, so that a twist over the whole of the
    // current sample can always be undone. The bound counts bytes of disk and memory together;
    // it does not follow the memory the machine has.
    void fit_sample(uint64_t sample_values);
    size_t bound_bytes() const { return bound_bytes_; }
    // Replaces the bound given at construction (until the next fit_sample, which starts from it).
    void set_base_bound(size_t bytes) { base_bound_bytes_ = bound_bytes_ = bytes; }
    // The most bytes of steps kept in memory (default_memory_bytes); a step that does not fit
    // beside those already there goes to the disk.
    void set_memory_bound(size_t bytes) { memory_bound_bytes_ = bytes; }
    // The folder of the steps' files (by default undo_folder(), read at the first one).
    void set_folder(const std::string &folder) { folder_ = folder; }

    // The steps dropped from the oldest end to keep within the bound since the last call.
    uint64_t take_dropped()
    {
        const uint64_t n = dropped_;
        dropped_ = 0;
        return n;
    }

    // What make_step kept.
    struct kept_step {
        // Memory for the range's values (frame_units() a frame), which the caller fills before
        // it changes them and before the history is used again; null for a step on the disk,
        // whose values make_step wrote already, and for one not kept.
        uint16_t *fill = nullptr;
        bool kept = false;  // false: it cannot be undone, and why_not() says why
    };
    // Makes room for a new step over `range` of `values` (the whole sample's), with the caller's
    // `tag` for the data as they are now, dropping the oldest steps when the bound is passed,
    // each counted (take_dropped). A range larger than the bound (or one that cannot be kept for
    // lack of memory or of disk) cannot be undone: the history is then cleared, since the older
    // steps no longer lead back to the data as it was. A new step drops every redo step; their
    // storage is used again where it fits.
    kept_step make_step(const uint16_t *values, frame_range range, uint64_t tag = 0);

    // make_step, filled from `values`. False where make_step keeps nothing.
    bool record(const uint16_t *values, frame_range range, uint64_t tag = 0);

    // Why the last step could not be kept ("too large to undo", or the disk's reason), or the
    // last undo or redo could not be done; "" when it was.
    const std::string &why_not() const { return why_not_; }

    // Puts back the most recent step into `values` and gives its range; the values it replaces
    // become a redo step. `tag`, when given, holds on entry the tag of the data as they are now
    // (kept with the redo step) and on return the tag of the data put back. False when there is
    // nothing to undo, or when the disk failed (why_not() says so; the data are as they were).
    bool undo(uint16_t *values, frame_range *undone, uint64_t *tag = nullptr);

    // Takes back the most recent undo, bit for bit, in the same way; false when there is
    // nothing to redo.
    bool redo(uint16_t *values, frame_range *redone, uint64_t *tag = nullptr);

    void clear();
    // Clears the history for the frames of a sample just loaded, `units` 16-bit units each (as
    // set_frame_units does), and keeps the file of its largest step on the disk for the next
    // prepare(), which takes it where it holds the step prepared; the rest is let go on threads
    // of their own, so that a load does not wait for it.
    void start_over(unsigned units);
    // The data's frames are `units` 16-bit units each: 2 for 16-bit stereo, 4 for the wider
    // forms (two 32-bit values). Every count of values above and below is in those units, and
    // every step's storage holds `units` a frame. Clears the history.
    void set_frame_units(unsigned units);
    unsigned frame_units() const { return units_per_frame_; }
    bool empty() const { return steps_.empty(); }
    size_t steps() const { return steps_.size(); }
    size_t redo_steps() const { return redo_.size(); }
    size_t bytes() const { return bytes_; }  // undo and redo steps together
    size_t memory_bytes() const { return memory_bytes_; }  // of bytes(), those in memory

private:
    struct free_deleter {
        void operator()(uint16_t *p) const { std::free(p); }
    };
    using storage = std::unique_ptr<uint16_t[], free_deleter>;
    // Where a step's values are: memory of its own, or a file on the disk.
    struct step_storage {
        storage values;             // in memory: `units` a frame of the range
        size_t capacity_bytes = 0;  // what the memory holds, which may be more than the range needs
        undo_file file;             // on the disk, from its first byte
    };
    struct step {
        frame_range range;
        step_storage kept;
        uint64_t tag;
        unsigned units;  // 16-bit units a frame
        size_t bytes() const { return size_t{range.frames()} * units * sizeof(uint16_t); }
        bool in_memory() const { return static_cast<bool>(kept.values); }
    };
    // Moves the last step of `from` into `values`, and what it replaces onto `to`.
    bool swap_back(std::deque<step> &from, std::deque<step> &to, uint16_t *values, frame_range *range,
                   uint64_t *tag);
    // Takes the step's storage; the smallest of memory and of disk that holds `bytes` are kept
    // in `spare`.
    void drop(step &s, size_t bytes, step_storage &spare);
    // Storage for a step of `bytes` of `values`, in memory or on the disk, from `spare` where it
    // holds them; none (why_not_ says why) when it cannot be had.
    bool store(step_storage &spare, const uint16_t *values, size_t bytes, bool in_memory);
    // The history cannot go on: cleared, with the reason.
    kept_step not_kept(const std::string &why);
    void finish_preparing();
    second_thread preparing_;
    undo_file prepared_;  // filled in by preparing_, read once it is joined
    undo_file spare_;     // a step's file kept by start_over for the next prepare()
    std::deque<step> steps_;
    std::deque<step> redo_;
    size_t bytes_ = 0;
    size_t memory_bytes_ = 0;
    unsigned units_per_frame_ = 2;
    size_t base_bound_bytes_;
    size_t bound_bytes_;
    size_t memory_bound_bytes_ = default_memory_bytes;
    std::string folder_;
    std::string why_not_;
    uint64_t dropped_ = 0;
};
