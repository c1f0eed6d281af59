// SPDX-License-Identifier: GPL-3.0-or-later
// A folder for the user's own files that no one else may change: the journals' state folder and
// the undo steps' cache folder.
#pragma once
#include <string>

// Why `folder` cannot hold the user's private files: it belongs to another user, or is not a
// folder, e.g. "~/.local/state/twirlix is writable by others" (the home folder shown as "~");
// "" when it can, or when it is not there yet. A folder of the user's own that group or others
// may write to is made 0700 first.
std::string private_folder_problem(const std::string &folder);

// Makes `folder` and the folders above it as needed (each 0700), then gives its
// private_folder_problem; the system's reason when one cannot be made.
std::string make_private_folder(const std::string &folder);
