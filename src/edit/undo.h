// Undo and redo for twists: the frames a twist is about to change, kept so that they can be put
// back, and what an undo replaced, kept so that it can be put back in turn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "frames.h"
#include "second_thread.h"

class undo_history {
public:
    static constexpr size_t default_bound_bytes = size_t{1} << 30;  // 1 GiB, undo and redo

    explicit undo_history(size_t bound_bytes = default_bound_bytes)
        : base_bound_bytes_(bound_bytes), bound_bytes_(bound_bytes) {}
    undo_history(const undo_history &) = delete;
    undo_history &operator=(const undo_history &) = delete;
    ~undo_history();

    // Gets storage for a step of `values` 16-bit units (frame_units() a frame) ready on a thread of its own,
    // its pages given memory, for the next make_step to take: fresh memory of hundreds of
    // megabytes costs more than the twist itself, and this way it is paid while the user looks
    // at a sample just loaded, not after the click. Small steps need nothing prepared. What the
    // next make_step does not take, it lets go.
    void prepare(uint64_t values);

    // Sets the bound for a sample of `sample_values` units (frame_units() a frame) on a machine
    // with `available_bytes` of memory available: the bound given at construction, raised to
    // half of what is available, and at least the sample's size, so that a twist over the whole
    // of the current sample can always be undone.
    void fit_sample(uint64_t sample_values, uint64_t available_bytes = 0);
    size_t bound_bytes() const { return bound_bytes_; }
    // Replaces the bound given at construction (until the next fit_sample, which starts from it).
    void set_base_bound(size_t bytes) { base_bound_bytes_ = bound_bytes_ = bytes; }

    // The steps dropped from the oldest end to keep within the bound since the last call.
    uint64_t take_dropped()
    {
        const uint64_t n = dropped_;
        dropped_ = 0;
        return n;
    }

    // Makes room for a new step over `range`, with the caller's `tag` for the data as they are
    // now, dropping the oldest steps when the bound is passed, and gives the storage (frame_units()
    // a frame of the range), which the caller fills with the range's values before it changes
    // them and before the history is used again; each step dropped is counted (take_dropped). A
    // range larger than the bound (or one that
    // cannot be kept for lack of memory) cannot be undone: the history is then cleared, since
    // the older steps no longer lead back to the data as it was, and null is given. A new step
    // drops every redo step; their storage is used again where it fits.
    uint16_t *make_step(frame_range range, uint64_t tag = 0);

    // make_step, filled from `values` (the whole sample's). False where make_step gives null.
    bool record(const uint16_t *values, frame_range range, uint64_t tag = 0);

    // Puts back the most recent step into `values` and gives its range; the values it replaces
    // become a redo step. `tag`, when given, holds on entry the tag of the data as they are now
    // (kept with the redo step) and on return the tag of the data put back. False when there is
    // nothing to undo.
    bool undo(uint16_t *values, frame_range *undone, uint64_t *tag = nullptr);

    // Takes back the most recent undo, bit for bit, in the same way; false when there is
    // nothing to redo.
    bool redo(uint16_t *values, frame_range *redone, uint64_t *tag = nullptr);

    void clear();
    // Clears the history for the frames of a sample just loaded, `units` 16-bit units each (as
    // set_frame_units does), and keeps the storage of its largest step for the next prepare(),
    // which takes it in place of fresh memory where it holds the step prepared; the rest is let
    // go on a thread of its own (free_later), so that a load does not wait for it.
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

private:
    struct free_deleter {
        void operator()(uint16_t *p) const { std::free(p); }
    };
    using storage = std::unique_ptr<uint16_t[], free_deleter>;
    struct step {
        frame_range range;
        storage values;         // `units` a frame of the range
        size_t capacity_bytes;  // what the storage holds, which may be more than the range needs
        uint64_t tag;
        unsigned units;         // 16-bit units a frame
        size_t bytes() const { return size_t{range.frames()} * units * sizeof(uint16_t); }
    };
    // Moves the last step of `from` into `values`, and what it replaces onto `to`.
    static bool swap_back(std::deque<step> &from, std::deque<step> &to, uint16_t *values,
                          frame_range *range, uint64_t *tag);
    // Takes the steps' storage; the largest that holds `bytes` is kept in `spare`.
    void drop(step &s, size_t bytes, storage &spare, size_t &spare_capacity);
    void finish_preparing();
    second_thread preparing_;
    storage prepared_;  // filled in by preparing_, read once it is joined
    size_t prepared_capacity_ = 0;
    storage spare_;  // a step's storage kept by start_over for the next prepare()
    size_t spare_capacity_ = 0;
    std::deque<step> steps_;
    std::deque<step> redo_;
    size_t bytes_ = 0;
    unsigned units_per_frame_ = 2;
    size_t base_bound_bytes_;
    size_t bound_bytes_;
    uint64_t dropped_ = 0;
};
