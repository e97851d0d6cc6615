// The programs' system calls on POSIX systems: see platform.h.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pembrix::platform {

bool utf8_arguments()
{
    return true;
}

void binary_mode(int) {}

int open_file(const char *name, int flags)
{
    const int fd = ::open(name, flags | O_CLOEXEC, 0666);
    // A descriptor that took the place of a closed standard stream moves to
    // 3 or above.
    if (fd >= 0 && fd <= 2) {
        // With standard input closed, open() returns 0 and the copy lands on 3 or the next free
        // number; close-on-exec is not inherited by a duplicate, so it is asked for again.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // close() may overwrite errno, which holds fcntl()'s reason when moved is -1.
        const int err = errno;
        ::close(fd);
        errno = err;
        return moved;
    }
    return fd;
}

std::ptrdiff_t read_some(int fd, void *buf, std::size_t n)
{
    return ::read(fd, buf, n);
}

std::ptrdiff_t write_some(int fd, const void *buf, std::size_t n)
{
    return ::write(fd, buf, n);
}

bool close_file(int fd)
{
    return ::close(fd) == 0;
}

bool is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool waited_until_ready(int fd, bool reading)
{
    // Reads the errno of the failed call, so no other call may come between.
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd p = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    // Waits without limit; a hangup or error also ends the wait, for the repeated call to report.
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool can_wait(int fd)
{
    struct stat st;
    // A descriptor that fstat() fails on counts as able to wait.
    return ::fstat(fd, &st) != 0 ||
           !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool ready(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n != 0;
}

void widen_pipe(int fd, std::size_t bytes)
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    // A pipe already larger keeps its size, and a refused request is ignored.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
        ::fcntl(fd, F_GETPIPE_SZ) < static_cast<int>(bytes))
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
    (void)fd;
    (void)bytes;
#endif
}

bool truncate_file(int fd)
{
    // The file offset stays where it was.
    return ::ftruncate(fd, 0) == 0;
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    // Without std:: this would call itself.
    return std::aligned_alloc(alignment, size);
}

void aligned_free(void *p)
{
    std::free(p);
}

} // namespace pembrix::platform
