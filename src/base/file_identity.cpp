// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The identity in a status that stat(2) or fstat(2) gave (`found`), else none.
file_identity identity_in(const struct stat &st, bool found)
{
    file_identity id;
    if (!found)
        return id;
    id.exists = true;
    id.size_bytes = static_cast<uint64_t>(st.st_size);
    id.modified_s = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return id;
}

}  // namespace

file_identity identity_of(const std::string &path)
{
    struct stat st {};
    return identity_in(st, ::stat(path.c_str(), &st) == 0);
}

file_identity identity_of_open(int fd)
{
    struct stat st {};
    return identity_in(st, ::fstat(fd, &st) == 0);
}

bool changed_since(const file_identity &then, const file_identity &now)
{
    return then.exists && now.exists && now != then;
}

namespace {

// `path` as an absolute path: as it is when it starts at the root, else after the working
// folder; no part of it is resolved.
std::string absolute_text(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char *folder = ::getcwd(nullptr, 0);
    const std::string absolute = folder ? std::string(folder) + "/" + path : path;
    std::free(folder);
    return absolute;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b || absolute_text(a) == absolute_text(b);
}
