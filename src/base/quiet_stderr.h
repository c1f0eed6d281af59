// SPDX-License-Identifier: GPL-3.0-or-later
// Standard error kept for the program's own lines: a library that prints its warnings there
// (mpg123, which libsndfile decodes MP3 through: "Note: Trying to resync...", "Warning: Xing
// stream size off...") is called with descriptor 2 sent to /dev/null.
#pragma once

// While it lives, what anything writes to descriptor 2 is dropped; when it goes, descriptor 2 is
// the one there was. For the calls into such a library from the thread that loads (the main
// thread, in the window and the batch mode alike): a line another thread writes meanwhile is
// dropped too. One within another nests. Where descriptor 2 is not open, or /dev/null cannot be
// opened, nothing changes.
class quiet_stderr {
public:
    quiet_stderr();
    ~quiet_stderr();
    quiet_stderr(const quiet_stderr &) = delete;
    quiet_stderr &operator=(const quiet_stderr &) = delete;

private:
    int saved_ = -1;  // a copy of descriptor 2 as it was, while it goes to /dev/null
};
