// SPDX-License-Identifier: GPL-3.0-or-later
#include "undo_file.h"
#include "path_name.h"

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

// The parts a file of `bytes` is kept in, and the bytes of each but the last, whole blocks. The
// kernel's copy into and out of the page cache is the cores' work more than the memory's: every
// core more helps (the 24-bit hour's step is written in 0.045 s in 8 parts, 0.06 s in 4).
unsigned parts_of(uint64_t bytes)
{
    return job_parts(bytes, 2, job_pace::cores);
}

uint64_t part_bytes_of(uint64_t bytes)
{
    return (bytes / parts_of(bytes) + block_bytes - 1) / block_bytes * block_bytes;
}

// What part `k` of a file of `bytes` holds.
uint64_t bytes_of_part(uint64_t bytes, unsigned k)
{
    const uint64_t part_bytes = part_bytes_of(bytes);
    const uint64_t first = std::min(bytes, k * part_bytes);
    return std::min(part_bytes, bytes - first);
}

// Runs work(fd, first, at, n, buffer) over the first `bytes` of the parts' files `fds`, each
// holding `part_bytes` (byte `at` of the part's file is byte first + at of the whole), block by block,
// each part on a thread of its own (a byte costs one core about a plain pass over two: the
// kernel's copy into or out of the page cache) with a buffer of a block, until a block fails
// (work gives false, errno set). Gives each part's stretch and how far it got.
template <class Work>
std::vector<std::pair<uint64_t, part_done>> in_parts(const std::vector<int> &fds, uint64_t part_bytes,
                                                     uint64_t bytes, const Work &work)
{
    const auto parts = static_cast<unsigned>(
        bytes == 0 || part_bytes == 0 ? 0 : std::min<uint64_t>(fds.size(), (bytes + part_bytes - 1) / part_bytes));
    if (parts == 0)
        return {};
    std::vector<std::pair<uint64_t, part_done>> done(parts);
    run_parts(parts, [&](unsigned k) {
        const uint64_t first = k * part_bytes;
        const uint64_t part_end = k + 1 == parts ? bytes - first : std::min(bytes - first, part_bytes);
        done[k].first = first;
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_bytes]);
        part_done &got = done[k].second;
        if (!buffer) {
            got.error = ENOMEM;
            return;
        }
        while (got.bytes < part_end) {
            const uint64_t n = std::min(block_bytes, part_end - got.bytes);
            if (!work(fds[k], first, got.bytes, n, buffer.get())) {
                got.error = errno ? errno : EIO;
                return;
            }
            got.bytes += n;
        }
    });
    return done;
}

// Lets go of the files `fds` on a thread nobody waits for.
void close_files_later(std::vector<int> fds)
{
    if (!fds.empty())
        run_detached([fds = std::move(fds)] {
            for (const int fd : fds)
                ::close(fd);
        });
}

// Makes a file in `folder` as undo_file::make says, in `fd`; "" or the reason.
std::string make_file(const std::string &folder, int &fd)
{
    if (folder.empty())
        return "no folder for it: neither XDG_CACHE_HOME nor HOME is set";
    const std::string failure = make_private_folder(folder);
    if (!failure.empty())
        return failure;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/.undo-" + std::to_string(random()) + std::to_string(::getpid());
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return std::strerror(errno);
        ::unlink(path.c_str());
        return "";
    }
    return std::strerror(EEXIST);
}

// Gives the file `fd` of `bytes` room for `new_bytes`, as undo_file::resize does; "" or the reason.
std::string resize_file(int fd, uint64_t bytes, uint64_t new_bytes)
{
    if (new_bytes < bytes && ::ftruncate(fd, static_cast<off_t>(new_bytes)) != 0)
        return std::strerror(errno);
    // Where the file system cannot take the blocks ahead, a full disk shows at the write.
    if (new_bytes > bytes && ::fallocate(fd, 0, 0, static_cast<off_t>(new_bytes)) != 0 && errno != EOPNOTSUPP)
        return std::strerror(errno);
    if (new_bytes > bytes && ::ftruncate(fd, static_cast<off_t>(new_bytes)) != 0)
        return std::strerror(errno);
    return "";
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
    return xdg_folder(xdg_cache_home, home, ".cache");
}

std::string undo_folder()
{
    return undo_folder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

undo_file::undo_file(undo_file &&other) noexcept
    : folder_(std::move(other.folder_)), fds_(std::move(other.fds_)), part_bytes_(other.part_bytes_),
      bytes_(other.bytes_)
{
    other.fds_.clear();
    other.part_bytes_ = 0;
    other.bytes_ = 0;
}

undo_file &undo_file::operator=(undo_file &&other) noexcept
{
    if (this != &other) {
        close_later();
        folder_ = std::move(other.folder_);
        fds_ = std::move(other.fds_);
        part_bytes_ = other.part_bytes_;
        bytes_ = other.bytes_;
        other.fds_.clear();
        other.part_bytes_ = 0;
        other.bytes_ = 0;
    }
    return *this;
}

undo_file::place undo_file::place_of(uint64_t at) const
{
    const uint64_t k = part_bytes_ ? std::min<uint64_t>(at / part_bytes_, fds_.size() - 1) : 0;
    return {fds_[k], at - k * part_bytes_};
}

std::string undo_file::make(const std::string &folder)
{
    close_later();
    int fd = -1;
    const std::string failure = make_file(folder, fd);
    if (!failure.empty())
        return failure;
    try {
        folder_ = folder;
        fds_.push_back(fd);
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return std::strerror(ENOMEM);
    }
    return "";
}

std::string undo_file::resize(uint64_t bytes)
{
    if (fds_.empty())
        return std::strerror(EBADF);
    const unsigned parts = parts_of(bytes);
    std::string failure;
    try {
        while (failure.empty() && fds_.size() < parts) {
            int fd = -1;
            failure = make_file(folder_, fd);
            if (failure.empty())
                fds_.push_back(fd);
        }
    } catch (const std::bad_alloc &) {
        failure = std::strerror(ENOMEM);
    }
    // Each part goes from what it held to what it is to hold; the parts past the last go.
    for (unsigned k = 0; failure.empty() && k < parts; ++k)
        failure = resize_file(fds_[k], bytes_of_part(bytes_, k), bytes_of_part(bytes, k));
    if (!failure.empty()) {
        close_later();
        return failure;
    }
    close_files_later(std::vector<int>(fds_.begin() + parts, fds_.end()));
    fds_.resize(parts);
    part_bytes_ = part_bytes_of(bytes);
    bytes_ = bytes;
    return "";
}

std::string undo_file::write_zeros(uint64_t old_bytes)
{
    const uint64_t bytes = bytes_;
    const auto done = in_parts(fds_, part_bytes_, bytes, [=](int fd, uint64_t first, uint64_t at, uint64_t n, char *buffer) {
        // What the part held before, whose pages are there, is left as it is.
        const uint64_t held = bytes_of_part(old_bytes, static_cast<unsigned>(first / part_bytes_of(bytes)));
        if (at + n <= held)
            return true;
        const uint64_t from = std::max(at, held);
        std::memset(buffer, 0, n);
        return write_fully(fd, buffer, at + n - from, static_cast<off_t>(from));
    });
    const int err = first_error(done);
    return err ? std::strerror(err) : "";
}

std::string undo_file::write(const void *data, uint64_t bytes)
{
    if (fds_.empty() || bytes > bytes_)
        return std::strerror(fds_.empty() ? EBADF : EFBIG);
    const char *from = static_cast<const char *>(data);
    const auto done = in_parts(fds_, part_bytes_, bytes, [from](int fd, uint64_t first, uint64_t at, uint64_t n, char *) {
        return write_fully(fd, from + first + at, n, static_cast<off_t>(at));
    });
    const int err = first_error(done);
    return err ? std::strerror(err) : "";
}

std::string undo_file::swap(void *data, uint64_t bytes, bool &restored)
{
    restored = true;
    if (fds_.empty() || bytes > bytes_)
        return std::strerror(fds_.empty() ? EBADF : EFBIG);
    char *values = static_cast<char *>(data);
    const auto done = in_parts(fds_, part_bytes_, bytes, [values](int fd, uint64_t first, uint64_t at, uint64_t n, char *buffer) {
        return swap_block(fd, values + first + at, n, at, buffer);
    });
    const int err = first_error(done);
    if (!err)
        return "";
    // A trade is its own inverse: the stretches traded are traded back.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_bytes]);
    for (const auto &d : done) {
        for (uint64_t at = d.first; at < d.first + d.second.bytes; at += block_bytes) {
            const uint64_t n = std::min(block_bytes, d.first + d.second.bytes - at);
            const place p = place_of(at);
            restored = restored && buffer && swap_block(p.fd, values + at, n, p.at, buffer.get());
        }
    }
    return std::strerror(err);
}

void undo_file::close_later()
{
    close_files_later(std::move(fds_));
    fds_.clear();
    part_bytes_ = 0;
    bytes_ = 0;
}
