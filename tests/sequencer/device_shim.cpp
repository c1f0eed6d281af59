// SPDX-License-Identifier: GPL-3.0-or-later
// For machines without the kernel's sequencer (no /dev/snd/seq: a container, a virtual machine
// without sound): preloaded into a program (LD_PRELOAD), this makes the program's opening of
// /dev/snd/seq a connection to the user-space sequencer of tests/sequencer/sequencer.py, at the
// socket TWIRLIX_SEQ_SOCKET names. ALSA's library then reads and writes its events through that
// descriptor as through the device (poll, read, write and fcntl are the socket's own); its
// ioctls on it go to the sequencer over a second connection, argument and answer as the
// request's size and direction give them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

const char device_path[] = "/dev/snd/seq";

std::mutex mutex;
std::map<int, int> control_of;  // under `mutex`: an events descriptor's control connection

int connect_to_sequencer(bool nonblocking)
{
    const char *path = std::getenv("TWIRLIX_SEQ_SOCKET");
    if (!path || std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err == ECONNREFUSED ? ENOENT : err;
        return -1;
    }
    return fd;
}

// The events connection (the program's descriptor) and the control connection beside it: the
// first says "E" and hears its client number, the second says "C" and that number.
int open_sequencer(int flags)
{
    const int events = connect_to_sequencer(false);
    if (events < 0)
        return -1;
    int32_t client = -1;
    const int control = connect_to_sequencer(false);
    char hello[5] = {'C'};
    if (control < 0 || ::send(events, "E", 1, 0) != 1 || ::recv(events, &client, sizeof client, 0) != sizeof client ||
        (std::memcpy(hello + 1, &client, sizeof client), ::send(control, hello, sizeof hello, 0)) != sizeof hello) {
        ::close(events);
        if (control >= 0)
            ::close(control);
        errno = ENOENT;
        return -1;
    }
    if (flags & O_NONBLOCK)
        ::fcntl(events, F_SETFL, ::fcntl(events, F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(mutex);
    control_of[events] = control;
    return events;
}

int control_for(int fd)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = control_of.find(fd);
    return it == control_of.end() ? -1 : it->second;
}

// One request on the control connection: the request's number and its argument, then the
// answer's result, errno and argument.
int ask(int control, unsigned long request, void *arg)
{
    const std::size_t size = _IOC_SIZE(request);
    unsigned char out[4 + 1024];
    unsigned char in[8 + 1024];
    if (size > 1024) {
        errno = ENOTTY;
        return -1;
    }
    const uint32_t number = static_cast<uint32_t>(request);
    std::memcpy(out, &number, 4);
    if (size)
        std::memcpy(out + 4, arg, size);
    std::lock_guard<std::mutex> lock(mutex);  // one question at a time, and its answer
    if (::send(control, out, 4 + size, 0) != static_cast<ssize_t>(4 + size) ||
        ::recv(control, in, sizeof in, 0) != static_cast<ssize_t>(8 + size)) {
        errno = ENODEV;
        return -1;
    }
    int32_t result = 0;
    int32_t err = 0;
    std::memcpy(&result, in, 4);
    std::memcpy(&err, in + 4, 4);
    if ((_IOC_DIR(request) & _IOC_READ) && size)
        std::memcpy(arg, in + 8, size);
    if (result < 0)
        errno = err;
    return result;
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    if (std::strcmp(path, device_path) == 0)
        return open_sequencer(flags);
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    if (std::strcmp(path, device_path) == 0)
        return open_sequencer(flags);
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

// What a program built with _FORTIFY_SOURCE calls for an open() whose flags are not known when it
// is compiled (ALSA's library does).
int __open_2(const char *path, int flags)
{
    if (std::strcmp(path, device_path) == 0)
        return open_sequencer(flags);
    static const auto real = next<int (*)(const char *, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char *path, int flags)
{
    if (std::strcmp(path, device_path) == 0)
        return open_sequencer(flags);
    static const auto real = next<int (*)(const char *, int)>("__open64_2");
    return real(path, flags);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const int control = control_for(fd);
    if (control >= 0)
        return ask(control, request, arg);
    static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

int close(int fd)
{
    int control = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = control_of.find(fd);
        if (it != control_of.end()) {
            control = it->second;
            control_of.erase(it);
        }
    }
    static const auto real = next<int (*)(int)>("close");
    if (control >= 0)
        real(control);
    return real(fd);
}

}  // extern "C"
