#include "file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace pembrix {
namespace {

// Moves a descriptor that took the place of a closed standard stream to 3 or
// above.
int above_standard(int fd)
{
#ifndef _WIN32
    if (fd >= 0 && fd <= 2) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fd);
        errno = err;
        return moved;
    }
#endif
    return fd;
}

int open_name(const char *name, int flags)
{
    const int fd = ::open(name, flags | O_BINARY | O_CLOEXEC, 0666);
#ifdef _WIN32
    // Windows refuses to open a directory with EACCES; name the real cause.
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        const bool dir = ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
        errno = dir ? EISDIR : EACCES;
    }
#endif
    return above_standard(fd);
}

// After a failed read or write: whether the descriptor was merely not ready
// (a non-blocking pipe or terminal, shared with whoever set it so) and now
// is, so that the call is worth repeating.
bool waited_until_ready(int fd, bool reading)
{
#ifndef _WIN32
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        while (::poll(&p, 1, -1) < 0)
            if (errno != EINTR)
                return false;
        return true;
    }
#else
    (void)fd;
    (void)reading;
#endif
    return false;
}

} // namespace

file file::standard_input()
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
#endif
    return file(0);
}

file file::standard_output()
{
#ifdef _WIN32
    _setmode(1, _O_BINARY);
#endif
    return file(1);
}

file file::open_input(const char *name)
{
    file f(open_name(name, O_RDONLY));
    struct stat st;
    if (f.is_open() && ::fstat(f.fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        f.close();
        errno = EISDIR;
    }
    return f;
}

file file::open_output(const char *name)
{
    return file(open_name(name, O_WRONLY | O_CREAT));
}

file::file(file &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

file::~file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

#ifndef _WIN32
namespace {

bool same_target(const struct stat &a, const struct stat &b)
{
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
        return a.st_rdev == b.st_rdev;
    // Writing to a terminal or to /dev/null cannot reach what is read.
    if (S_ISCHR(a.st_mode) || S_ISCHR(b.st_mode))
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace
#endif

bool file::same_file(const file &other) const
{
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION a, b;
    auto info = [](int fd, BY_HANDLE_FILE_INFORMATION *i) {
        auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, i);
    };
    return info(fd_, &a) && info(other.fd_, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    return ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 &&
           same_target(a, b);
#endif
}

bool file::same_file(const char *name) const
{
#ifdef _WIN32
    const file other(open_name(name, O_RDONLY));
    return other.is_open() && same_file(other);
#else
    struct stat a, b;
    return ::fstat(fd_, &a) == 0 && ::stat(name, &b) == 0 && same_target(a, b);
#endif
}

bool file::same_file(const char *a, const char *b)
{
#ifdef _WIN32
    (void)a;
    (void)b;
    return false; // the open files are compared instead
#else
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && same_target(sa, sb);
#endif
}

bool file::can_wait() const
{
#ifdef _WIN32
    // Windows has no poll for pipes; its reads are taken as they come.
    return false;
#else
    struct stat st;
    return ::fstat(fd_, &st) != 0 ||
           !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
#endif
}

void file::widen_pipe(std::size_t bytes)
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode) &&
        ::fcntl(fd_, F_GETPIPE_SZ) < static_cast<int>(bytes))
        ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
    (void)bytes;
#endif
}

bool file::ready() const
{
#ifdef _WIN32
    return true;
#else
    if (ended_)
        return true;
    pollfd p = {fd_, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n != 0;
#endif
}

bool file::truncate()
{
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return false;
    // Also skips an empty file: truncating one anyway makes some file
    // systems flush it on close, as they do for a file replaced in place.
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return true;
#ifdef _WIN32
    return ::_chsize(fd_, 0) == 0;
#else
    return ::ftruncate(fd_, 0) == 0;
#endif
}

bool file::is_terminal() const
{
    return ::isatty(fd_) == 1;
}

std::ptrdiff_t file::read(std::span<std::uint8_t> buf)
{
    while (!ended_) {
        auto n = ::read(fd_, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            if (errno == EINTR || waited_until_ready(fd_, true))
                continue;
            return -1;
        }
        ended_ = n == 0;
        return n;
    }
    return 0;
}

bool file::write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        auto n =
            ::write(fd_, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (n < 0 && (errno == EINTR || waited_until_ready(fd_, false)))
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool file::close()
{
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

page_buffer::page_buffer(std::size_t size) : size_(size)
{
#ifdef _WIN32
    data_ = static_cast<std::uint8_t *>(_aligned_malloc(size, page));
#else
    data_ = static_cast<std::uint8_t *>(std::aligned_alloc(page, size));
#endif
}

page_buffer::~page_buffer()
{
#ifdef _WIN32
    _aligned_free(data_);
#else
    std::free(data_);
#endif
}

} // namespace pembrix
