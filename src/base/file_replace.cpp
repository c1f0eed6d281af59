// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole through a temporary file that is renamed over it.
#include "file_replace.h"

#include "path_name.h"
#include "second_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string &folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

namespace {

// What a temporary file's name adds to the name of the file it is to replace: ".NAME" then this
// then six characters of mkostemp's.
constexpr const char temp_mark[] = ".twirlix-";
constexpr std::size_t temp_random_chars = 6;

// Whether `entry` is the name of one of our temporary files: ".", a name, ".twirlix-" and six
// characters.
bool temp_name(const char *entry)
{
    const std::size_t length = std::strlen(entry);
    const std::size_t mark = sizeof temp_mark - 1;
    if (entry[0] != '.' || length < 2 + mark + temp_random_chars)
        return false;
    return std::strncmp(entry + length - temp_random_chars - mark, temp_mark, mark) == 0;
}

// Whether the kernel's protected_symlinks rule lets the user follow a link owned by
// `link_owner` that lies in a folder of mode `folder_mode` owned by `folder_owner`: in a folder
// that anyone may write to and that is sticky, only a link of the user's own or of the folder's
// owner; anywhere else, every link.
bool may_follow(uid_t link_owner, mode_t folder_mode, uid_t folder_owner)
{
    const bool shared = (folder_mode & S_ISVTX) != 0 && (folder_mode & S_IWOTH) != 0;
    return !shared || link_owner == ::geteuid() || link_owner == folder_owner;
}

// `path` with every symbolic link it ends in followed, each as may_follow allows: 0 and the
// path reached in `out`, else ELOOP for too many links, or file_replacement::foreign_link.
int follow_links(const std::string &path, std::string &out)
{
    out = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(out.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return 0;
        const std::string folder = folder_of(out);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0)
            return errno;
        if (!may_follow(link.st_uid, dir.st_mode, dir.st_uid))
            return file_replacement::foreign_link;
        std::string to(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(out.c_str(), &to[0], to.size());
        if (n < 0)
            return errno;
        to.resize(static_cast<std::size_t>(n));
        out = !to.empty() && to[0] == '/' ? to : folder + "/" + to;
    }
    return ELOOP;
}

mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

file_replacement::~file_replacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_path_.empty() && !renamed_)
        ::unlink(temp_path_.c_str());
}

int file_replacement::begin(const char *path)
{
    // Replace the file a symbolic link points to, not the link.
    if (const int failure = follow_links(path, target_))
        return failure;
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (exists && !S_ISREG(st.st_mode))
        return not_regular;  // a device, a FIFO or a socket is never replaced by a file

    folder_ = folder_of(target_);
    remove_abandoned_temporaries(folder_);
    const std::string name = last_path_part(target_);
    std::string pattern = folder_ + "/." + name.substr(0, 200) + temp_mark + std::string(temp_random_chars, 'X');
    fd_ = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd_ < 0)
        return errno;
    temp_path_ = pattern;
    // Held while the file is written: a later save tells an abandoned one by its free lock.
    ::flock(fd_, LOCK_EX);

    // An overwritten file keeps its permissions and, where allowed, its owner.
    if (exists) {
        ::fchmod(fd_, st.st_mode & 07777);
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the new file stays ours, which is what any editor does.
        }
    } else {
        ::fchmod(fd_, new_file_mode());
    }
    return 0;
}

int file_replacement::begin_own(const char *path)
{
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return a_link;
        if (st.st_uid != ::geteuid())
            return not_own;
    }
    return begin(path);
}

std::string file_replacement::failure_text(int failure)
{
    switch (failure) {
    case not_regular: return "not a regular file";
    case foreign_link: return "a link that another user made in a shared folder";
    case a_link: return "a link, not a file of its own";
    case not_own: return "another user's file";
    default: return std::strerror(failure);
    }
}

unsigned remove_abandoned_temporaries(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    unsigned removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!temp_name(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held {}, named {};
        // Only the user's own regular file, whose writer's lock is gone, and still the file of
        // that name once locked.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

int file_replacement::commit()
{
    if (::fsync(fd_) != 0)
        return errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return errno;
    // The file replaced stays open here across the rename, so that its blocks are given back
    // when it is closed, off the user's path, and not inside the rename (a quarter of a second
    // for an hour of sound).
    const int replaced = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        if (replaced >= 0)
            ::close(replaced);
        return errno;
    }
    renamed_ = true;
    if (replaced >= 0)
        run_detached([replaced] { ::close(replaced); });

    // Make the rename itself durable; the data is already safe, so a failure here is not fatal.
    sync_folder(folder_);
    return 0;
}
