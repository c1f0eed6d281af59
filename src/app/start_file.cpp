// SPDX-License-Identifier: GPL-3.0-or-later
#include "start_file.h"

#include <unistd.h>

#include <climits>

// Resolves a relative path through the file system; when that fails, as for a missing file, joins
// it to the working directory.
std::string selector_path(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}
