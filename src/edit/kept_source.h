// SPDX-License-Identifier: GPL-3.0-or-later
// A file that a journal replays from, kept as a hard link in the journal's folder after a save
// replaced it or went to another name: an undo that reaches back past the save then has its data
// on the disk already, and the journal names the kept file instead of writing a gigabyte of
// frames. A kept file is ".NAME.kept" in the journal's folder, a name the search for journals
// passes over. While a running program may still
// name it, it holds a shared lock (flock) on it; a kept file that no program holds and no journal
// in the folder names is removed (remove_unneeded_kept in journal.h).
#pragma once
#include <string>

#include "file_identity.h"

class kept_source {
public:
    kept_source() = default;
    kept_source(const kept_source &) = delete;
    kept_source &operator=(const kept_source &) = delete;
    // Moved, the kept file goes with it; assigned, the one held before is removed first.
    kept_source(kept_source &&other) noexcept;
    kept_source &operator=(kept_source &&other) noexcept;
    ~kept_source();  // lets go of the lock and leaves the file: only remove() takes it away

    // Keeps the file `path` as it was when its identity was `identity`: a hard link to it in
    // `folder` (the user's private folder), made only for the user's own regular file that still
    // has that size and modification time, on the same file system as the folder. Locked before
    // its new name is made, so that no other program takes it for one left behind. "" or why it
    // could not be kept (another file system, a link refused, another owner...).
    std::string keep(const std::string &folder, const std::string &path, const file_identity &identity);
    // Holds the kept file `kept_path` that a journal found after a crash names. False when it is
    // not there (or not the user's own regular file).
    bool hold(const std::string &kept_path);
    bool held() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }  // "" while none is held
    // Removes the kept file and lets go of it: no journal needs it any more.
    void remove();

private:
    std::string path_;
    int fd_ = -1;
};

// Whether a file name is a kept file's: ".NAME.kept".
bool kept_file_name(const std::string &name);
// Removes the kept file `path` when no running program holds it (its lock can be taken) and it
// is the user's own regular file. True when it went.
bool remove_kept_if_free(const std::string &path);
