// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole: the new content is written to a temporary file in the same folder,
// which is made durable and then renamed over the target, so that a failure at any point
// leaves any existing file as it was. Only a regular file is replaced. The temporary file of
// "song.wav" is ".song.wav.twirlix-XXXXXX", locked while it is written, so that one left by a
// save that was killed is known and removed by the next save into that folder.
#pragma once
#include <string>

class file_replacement {
public:
    file_replacement() = default;
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;
    // Removes the temporary file unless commit() renamed it over the target.
    ~file_replacement();

    // Why a file is not replaced, beside the system's errno values.
    static constexpr int not_regular = -1;   // the target is a device, a FIFO or a socket
    static constexpr int foreign_link = -2;  // a link the kernel's protected_symlinks would not follow
    static constexpr int a_link = -3;        // begin_own: the target is a symbolic link
    static constexpr int not_own = -4;       // begin_own: the target is another user's file

    // Makes the temporary file that is to replace `path` (the file a symbolic link points to,
    // not the link: followed only as the kernel's protected_symlinks rule would, whether or not
    // it is on), first removing the temporary files that saves killed in that folder left. An
    // overwritten file's permissions and, where allowed, owner carry over; a new file gets the
    // usual permissions. Returns 0, else the reason: an errno value or one of the two above.
    int begin(const char *path);

    // As begin(), for a file only of the user's own: refused (a_link, not_own) where `path` is
    // a symbolic link or another user's file; a new file is the user's own.
    int begin_own(const char *path);

    // The words for a reason begin() or commit() gave: "not a regular file", "a link", or the system's.
    static std::string failure_text(int failure);

    // The temporary file, open for writing, once begin() has succeeded.
    int fd() const { return fd_; }

    // Makes the written data durable, closes the temporary file and renames it over the target,
    // then makes the rename durable too. Returns 0, else the reason as begin().
    int commit();

private:
    std::string target_;
    std::string folder_;
    std::string temp_path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Removes the temporary files in `folder` that saves left when they were killed: the user's own
// regular files named as file_replacement names them whose lock no writer holds. Returns how
// many went.
unsigned remove_abandoned_temporaries(const std::string &folder);

// The folder part of a path: "." when there is none, "/" for a file at the root.
std::string folder_of(const std::string &path);

// Puts the folder's entries (a file made, renamed or removed in it) on the disk, as far as the
// system lets it: a folder that cannot be opened or synced is left as it is.
void sync_folder(const std::string &folder);
