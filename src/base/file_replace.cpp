// Replacing a file whole through a temporary file that is renamed over it.
#include "file_replace.h"

#include "path_name.h"
#include "second_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>


namespace {

// The folder part of a path: "." when there is none.
std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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
    target_ = path;
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;

    folder_ = folder_of(target_);
    const std::string name = last_path_part(target_);
    std::string pattern = folder_ + "/." + name.substr(0, 200) + ".XXXXXX";
    fd_ = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd_ < 0)
        return errno;
    temp_path_ = pattern;

    // An overwritten file keeps its permissions and, where allowed, its owner.
    if (exists && S_ISREG(st.st_mode)) {
        ::fchmod(fd_, st.st_mode & 07777);
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the new file stays ours, which is what any editor does.
        }
    } else {
        ::fchmod(fd_, new_file_mode());
    }
    return 0;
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
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}
