// SPDX-License-Identifier: GPL-3.0-or-later
#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string private_folder_problem(const std::string &folder)
{
    struct stat st {};
    // A folder that cannot be looked up gives no problem, so a caller can ask before it exists;
    // make_private_folder asks only after its last mkdir.
    if (::stat(folder.c_str(), &st) != 0)
        return "";
    const char *home = std::getenv("HOME");
    const std::size_t home_length = home ? std::strlen(home) : 0;
    // The character after the match must be a slash or the end: with HOME=/home/al, "/home/al/x"
    // shows as "~/x" but "/home/alice" stays whole. A HOME of "/" is too short to be replaced.
    const std::string shown = home_length > 1 && folder.compare(0, home_length, home) == 0 &&
                                      (folder.size() == home_length || folder[home_length] == '/')
                                  ? "~" + folder.substr(home_length)
                                  : folder;
    if (!S_ISDIR(st.st_mode))
        return shown + " is not a folder";
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Ownership is settled before the chmod below, which is meant only for the user's own folder.
    if (st.st_uid != ::geteuid())
        return shown + (others_write ? " is writable by others" : " belongs to another user");
    if (others_write && ::chmod(folder.c_str(), 0700) != 0)
        return shown + " is writable by others";
    return "";
}

std::string make_private_folder(const std::string &folder)
{
    // The search starts at 1 to skip a leading slash, whose part would be empty: "/a/b" makes
    // "/a", then "/a/b".
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return std::strerror(errno);  // the status line has no room for the path
        if (slash == std::string::npos)
            return private_folder_problem(folder);
    }
}
