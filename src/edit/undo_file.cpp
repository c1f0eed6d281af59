#include "undo_file.h"

#include "job_parts.h"
#include "private_folder.h"
#include "read_fully.h"
#include "second_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// What one read or write moves: well inside the cache, and few calls.
constexpr uint64_t block_bytes = uint64_t{1} << 20;

// How a stretch of the file went: the bytes done from its start, and the error that stopped it.
struct part_done {
    uint64_t bytes = 0;
    int error = 0;
};

// Runs work(offset, n, buffer) over `bytes` block by block, in parts on threads of their own (a
// byte costs one core about a plain pass over two: the kernel's copy into or out of the page
// cache), each part with a buffer of a block, until a block fails (work gives false, errno set).
// Gives each part's stretch and how far it got.
template <class Work>
std::vector<std::pair<uint64_t, part_done>> in_parts(uint64_t bytes, const Work &work)
{
    const unsigned parts = job_parts(bytes, 2, job_pace::memory);
    const uint64_t part_bytes = (bytes / parts + block_bytes - 1) / block_bytes * block_bytes;
    std::vector<std::pair<uint64_t, part_done>> done(parts);
    run_parts(parts, [&](unsigned k) {
        const uint64_t first = std::min(bytes, k * part_bytes);
        const uint64_t end = k + 1 == parts ? bytes : std::min(bytes, first + part_bytes);
        done[k].first = first;
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_bytes]);
        part_done &got = done[k].second;
        if (!buffer) {
            got.error = ENOMEM;
            return;
        }
        while (got.bytes < end - first) {
            const uint64_t n = std::min(block_bytes, end - first - got.bytes);
            if (!work(first + got.bytes, n, buffer.get())) {
                got.error = errno ? errno : EIO;
                return;
            }
            got.bytes += n;
        }
    });
    return done;
}

int first_error(const std::vector<std::pair<uint64_t, part_done>> &done)
{
    for (const auto &d : done)
        if (d.second.error)
            return d.second.error;
    return 0;
}

// Trades one block of `data` with the file at `at`, through `buffer`; on a failure both are left
// as they were where the system lets them be.
bool swap_block(int fd, char *data, uint64_t n, uint64_t at, char *buffer)
{
    std::memcpy(buffer, data, n);
    const read_outcome got = read_fully(fd, data, n, static_cast<off_t>(at));
    if (got.bytes != n) {
        const int err = got.failed ? errno : EIO;
        std::memcpy(data, buffer, n);
        errno = err;
        return false;
    }
    if (!write_fully(fd, buffer, n, static_cast<off_t>(at))) {
        const int err = errno;
        write_fully(fd, data, n, static_cast<off_t>(at));
        std::memcpy(data, buffer, n);
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

std::string undo_folder(const char *xdg_cache_home, const char *home)
{
    if (xdg_cache_home && xdg_cache_home[0] == '/')
        return std::string(xdg_cache_home) + "/twirlix";
    if (home && home[0] != '\0')
        return std::string(home) + "/.cache/twirlix";
    return "";
}

std::string undo_folder()
{
    return undo_folder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

undo_file::undo_file(undo_file &&other) noexcept : fd_(other.fd_), bytes_(other.bytes_)
{
    other.fd_ = -1;
    other.bytes_ = 0;
}

undo_file &undo_file::operator=(undo_file &&other) noexcept
{
    if (this != &other) {
        close_later();
        fd_ = other.fd_;
        bytes_ = other.bytes_;
        other.fd_ = -1;
        other.bytes_ = 0;
    }
    return *this;
}

std::string undo_file::make(const std::string &folder)
{
    close_later();
    if (folder.empty())
        return "no folder for it: neither XDG_CACHE_HOME nor HOME is set";
    const std::string failure = make_private_folder(folder);
    if (!failure.empty())
        return failure;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/.undo-" + std::to_string(random()) + std::to_string(::getpid());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return std::strerror(errno);
        ::unlink(path.c_str());
        fd_ = fd;
        bytes_ = 0;
        return "";
    }
    return std::strerror(EEXIST);
}

std::string undo_file::resize(uint64_t bytes)
{
    if (fd_ < 0)
        return std::strerror(EBADF);
    if (bytes < bytes_ && ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
        return std::strerror(errno);
    // Where the file system cannot take the blocks ahead, a full disk shows at the write.
    if (bytes > bytes_ && ::fallocate(fd_, 0, 0, static_cast<off_t>(bytes)) != 0 && errno != EOPNOTSUPP) {
        const std::string why = std::strerror(errno);
        // What was taken is given back: the file is as it was.
        const int given_back = ::ftruncate(fd_, static_cast<off_t>(bytes_));
        (void)given_back;
        return why;
    }
    if (bytes > bytes_ && ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
        return std::strerror(errno);
    bytes_ = bytes;
    return "";
}

std::string undo_file::write_zeros(uint64_t from)
{
    const int fd = fd_;
    from = std::min(from, bytes_);
    const auto done = in_parts(bytes_ - from, [fd, from](uint64_t at, uint64_t n, char *buffer) {
        std::memset(buffer, 0, n);
        return write_fully(fd, buffer, n, static_cast<off_t>(from + at));
    });
    const int err = first_error(done);
    return err ? std::strerror(err) : "";
}

std::string undo_file::write(const void *data, uint64_t bytes)
{
    if (fd_ < 0 || bytes > bytes_)
        return std::strerror(fd_ < 0 ? EBADF : EFBIG);
    const int fd = fd_;
    const char *from = static_cast<const char *>(data);
    const auto done = in_parts(bytes, [fd, from](uint64_t at, uint64_t n, char *) {
        return write_fully(fd, from + at, n, static_cast<off_t>(at));
    });
    const int err = first_error(done);
    return err ? std::strerror(err) : "";
}

std::string undo_file::swap(void *data, uint64_t bytes, bool &restored)
{
    restored = true;
    if (fd_ < 0 || bytes > bytes_)
        return std::strerror(fd_ < 0 ? EBADF : EFBIG);
    const int fd = fd_;
    char *values = static_cast<char *>(data);
    const auto done = in_parts(bytes, [fd, values](uint64_t at, uint64_t n, char *buffer) {
        return swap_block(fd, values + at, n, at, buffer);
    });
    const int err = first_error(done);
    if (!err)
        return "";
    // A trade is its own inverse: the stretches traded are traded back.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_bytes]);
    for (const auto &d : done) {
        for (uint64_t at = d.first; at < d.first + d.second.bytes; at += block_bytes) {
            const uint64_t n = std::min(block_bytes, d.first + d.second.bytes - at);
            restored = restored && buffer && swap_block(fd, values + at, n, at, buffer.get());
        }
    }
    return std::strerror(err);
}

void undo_file::close_later()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    bytes_ = 0;
    run_detached([fd] { ::close(fd); });
}
