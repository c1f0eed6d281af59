// SPDX-License-Identifier: GPL-3.0-or-later
// Sound that comes from a pipe or goes to one, through files: standard input taken whole into an
// unnamed temporary file, so that whatever loads from a file loads from a pipe, and a private
// folder to save into before the file is sent to standard output.
#pragma once
#include <string>

// The folder temporary files go in: $TMPDIR where it is set and not empty, else /tmp.
std::string temporary_folder();

// 0 when `fd` is open, else EBADF: a standard stream the program was started without, whose
// number the next file opened would take.
int stream_open(int fd);

// Reads `from_fd` to its end into a temporary file in temporary_folder() that has no name (made
// with O_TMPFILE, or where the file system cannot, made and unlinked at once), and returns that
// file open for reading and writing at its start; the caller closes it. -1 when it cannot be
// made, read into or written, with errno saying why and `reading` whether it was the read of
// `from_fd` that failed.
int take_whole_stream(int from_fd, bool &reading);

// Writes the whole of the file open at `from_fd`, from its current offset to its end, to
// `to_fd`, going on after short writes and interrupted ones. A reader that goes away gives
// EPIPE, not the signal that would end the program. Returns 0, else the errno of the read or
// write that failed.
int send_whole_file(int from_fd, int to_fd);

// A folder of the user's own (mode 0700, from mkdtemp) in temporary_folder(), for files the
// program writes only to read back. Removed, with the files in it, when it goes.
class private_folder {
public:
    private_folder() = default;
    private_folder(const private_folder &) = delete;
    private_folder &operator=(const private_folder &) = delete;
    ~private_folder();

    // Makes the folder. Returns 0, else the errno of mkdtemp.
    int make();
    // Its path, empty until make() has succeeded.
    const std::string &path() const { return path_; }
    // Removes the files in it (not folders) and the folder itself, at once.
    void remove();

private:
    std::string path_;
};
