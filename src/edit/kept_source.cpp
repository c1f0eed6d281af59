// SPDX-License-Identifier: GPL-3.0-or-later
#include "kept_source.h"

#include "file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace {

// Gives a file a second name by hard link, so that its data outlives the replacing of the first
// name, and ties that name to a shared flock on one open descriptor. keep makes such a name and
// hold takes over one already there; both begin by removing what was held and, on success, set
// path_ and fd_ together. remove takes the name away, while the destructor only closes the
// descriptor. remove_kept_if_free asks for an exclusive lock without waiting, which a holder's
// shared lock refuses.
constexpr const char *kept_suffix = ".kept";

// Opens `path` for reading without following a link at its end, as a regular file of the
// user's own: -1 otherwise. `st` gets what it is.
int open_own_file(const std::string &path, struct stat &st)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the check on
    // the descriptor then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may change errno itself; keep turns this value into its message
        // about the owner.
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

kept_source::kept_source(kept_source &&other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1))
{
    // A moved-from string may still hold text, and path() has to be "" once fd_ is -1.
    other.path_.clear();
}

kept_source &kept_source::operator=(kept_source &&other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        other.path_.clear();
    }
    return *this;
}

kept_source::~kept_source()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string kept_source::keep(const std::string &folder, const std::string &path, const file_identity &identity)
{
    remove();
    struct stat st {};
    const int fd = open_own_file(path, st);
    if (fd < 0)
        return errno == EPERM ? "the file is not the user's own" : std::strerror(errno);
    // Compared through the open descriptor, so the answer is about the file that gets locked,
    // whatever the name leads to later.
    if (!identity.exists || static_cast<uint64_t>(st.st_size) != identity.size_bytes ||
        st.st_mtim.tv_sec != identity.modified_s || st.st_mtim.tv_nsec != identity.modified_ns) {
        ::close(fd);
        return "the file changed since it was read";
    }
    // The lock is the file's own: the new name is born held.
    ::flock(fd, LOCK_SH);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        // A dot, 16 hex digits and the suffix make 22 characters, which fit the buffer with their
        // end; a name already taken draws another.
        std::snprintf(name, sizeof name, ".%08x%08x%s", random(), random(), kept_suffix);
        const std::string kept = folder + "/" + name;
        if (::link(path.c_str(), kept.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            // Saved first, because close may overwrite errno before the reason is made from it.
            const int err = errno;
            ::close(fd);
            return err == EXDEV ? "it is on another file system" : std::strerror(err);
        }
        // Still the file that was opened, not one put in its place meanwhile.
        struct stat linked {};
        if (::lstat(kept.c_str(), &linked) != 0 || linked.st_dev != st.st_dev || linked.st_ino != st.st_ino) {
            ::unlink(kept.c_str());
            ::close(fd);
            return "the file changed while it was kept";
        }
        sync_folder(folder);
        path_ = kept;
        fd_ = fd;
        return "";
    }
    ::close(fd);
    return std::strerror(EEXIST);
}

bool kept_source::hold(const std::string &kept_path)
{
    remove();
    struct stat st {};
    const int fd = open_own_file(kept_path, st);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_SH);
    path_ = kept_path;
    fd_ = fd;
    return true;
}

void kept_source::remove()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
    // path_ must still be whole here, and the descriptor, with its lock, is let go only after the
    // name was unlinked.
    sync_folder(folder_of(path_));
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool kept_file_name(const std::string &name)
{
    const std::size_t n = std::strlen(kept_suffix);
    // At least one character must stand between the dot and the suffix: ".a.kept" has 7 and
    // passes, "..kept" has 6 and does not.
    return name.size() > n + 1 && name[0] == '.' && name.compare(name.size() - n, n, kept_suffix) == 0;
}

bool remove_kept_if_free(const std::string &path)
{
    struct stat held {};
    const int fd = open_own_file(path, held);
    if (fd < 0)
        return false;
    struct stat named {};
    // Only while no program holds it, and still the file of that name once locked.
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                         named.st_dev == held.st_dev && named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}
