// SPDX-License-Identifier: GPL-3.0-or-later
// The file an undo step too large for memory is kept in: a scratch file of its own under
// $XDG_CACHE_HOME/twirlix/ (by default ~/.cache/twirlix/), which has no name once it is open, so
// that nothing is left of it however the program ends. The page cache keeps what was written
// lately in memory as long as the machine has room for it, the disk the rest: the program's own
// memory does not grow with the steps. A long step is kept in a few such files, one for each part
// that is written and read on a thread of its own: the file system lets one write into a file at
// a time, and one core alone copies into the page cache at a quarter of the memory's speed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The folder of the undo files, from the environment's XDG_CACHE_HOME (when it is an absolute
// path) or HOME; "" when neither gives one.
std::string undo_folder(const char *xdg_cache_home, const char *home);
std::string undo_folder();  // from this process's environment

class undo_file {
public:
    undo_file() = default;
    undo_file(const undo_file &) = delete;
    undo_file &operator=(const undo_file &) = delete;
    undo_file(undo_file &&other) noexcept;
    undo_file &operator=(undo_file &&other) noexcept;
    ~undo_file() { close_later(); }

    bool open() const { return !fds_.empty(); }
    explicit operator bool() const { return open(); }
    // The bytes it has room for: its size.
    uint64_t bytes() const { return bytes_; }

    // Makes a new file in `folder` (made 0700 as needed, and only one of the user's own that no
    // one else may write to), created afresh (O_EXCL, never through a link) and unlinked at
    // once; the files of the further parts resize asks for are made there in the same way.
    // Returns "" or the reason.
    std::string make(const std::string &folder);
    // Gives the file room for `bytes` exactly, in as many parts as a job over them has
    // (job_parts), each in a file of its own: the disk's blocks for them taken now (so that a
    // full disk shows here, not in the middle of an undo), what lies past them given back.
    // Returns "" or the reason ("No space left on device"); the file is then let go.
    std::string resize(uint64_t bytes);
    // Writes zeros over what the file did not hold before its last resize, when it held
    // `old_bytes`, so that the step's write later finds its pages and blocks there: fresh pages
    // cost more than the copy itself.
    std::string write_zeros(uint64_t old_bytes);
    // Writes `bytes` (at most bytes()) from `data` at its start, in parts on threads of their own.
    std::string write(const void *data, uint64_t bytes);
    // Trades `bytes` of `data` with the file's first `bytes`, block by block, in parts on threads
    // of their own: `data` gets what the file held, and the file what `data` held. When a read or
    // a write fails, what was traded is traded back and the reason returned; `data` and the file
    // are then as they were, unless that fails too (`restored` false).
    std::string swap(void *data, uint64_t bytes, bool &restored);
    // Lets go of the file on a thread nobody waits for: giving back the pages of a gigabyte in
    // the page cache takes a tenth of a second.
    void close_later();

private:
    // Byte `at` of the file: the part's descriptor, and where in it.
    struct place {
        int fd;
        uint64_t at;
    };
    place place_of(uint64_t at) const;
    std::string folder_;     // where the parts' files are made
    std::vector<int> fds_;   // part k holds bytes k * part_bytes_ .. (k + 1) * part_bytes_ - 1
    uint64_t part_bytes_ = 0;
    uint64_t bytes_ = 0;
};
