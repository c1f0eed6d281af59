// SPDX-License-Identifier: GPL-3.0-or-later
// What a file is known by between a load and a save: its size and modification time. A program
// that writes the file changes one or the other, so a save can tell that the file it would
// replace is no longer the one the sound came from. And whether two paths name one file.
#pragma once
#include <cstdint>
#include <string>

struct file_identity {
    bool exists = false;  // the file was there when its identity was taken
    uint64_t size_bytes = 0;
    int64_t modified_s = 0;   // the modification time: seconds since 1970
    int64_t modified_ns = 0;  //   and nanoseconds within the second

    bool operator==(const file_identity &o) const
    {
        return exists == o.exists && size_bytes == o.size_bytes && modified_s == o.modified_s &&
               modified_ns == o.modified_ns;
    }
    bool operator!=(const file_identity &o) const { return !(*this == o); }
};

// The identity of the file `path` names (through symbolic links) as it is now; not existing
// where it cannot be looked at.
file_identity identity_of(const std::string &path);

// The identity of the file open at the descriptor `fd` as it is now, whatever its path names
// meanwhile: a reader compares it with the one taken when it opened the file, to tell that the
// file changed while it was read. Not existing where the descriptor cannot be looked at.
file_identity identity_of_open(int fd);

// Whether a file whose identity was `then` has been changed since, its identity now being `now`:
// it was there then and is there now, with another size or modification time. A file gone since
// (or not known then) has not changed: a save writes it anew.
bool changed_since(const file_identity &then, const file_identity &now);

// Whether the paths `a` and `b` name the same file: where both exist, the same file system
// object (device and inode, through symbolic links and hard links alike); where either does not,
// the same absolute path text (a relative path taken from the working folder), so that a save
// onto the file a sound came from is told apart from a save under a new name even when the file
// went meanwhile.
bool same_file(const std::string &a, const std::string &b);
