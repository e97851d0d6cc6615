#include "file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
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

// Where a file's bytes are: a block device by its number, anything else by
// its file system and inode.
struct place {
    bool block;
    dev_t dev;
    ino_t ino;
    bool operator==(const place &) const = default;
};

place place_of(const struct stat &st)
{
    return S_ISBLK(st.st_mode) ? place{true, st.st_rdev, 0}
                               : place{false, st.st_dev, st.st_ino};
}

// Reads what /sys says of a block device (what: a file there) into buf,
// without the line end. No heap here: memory may be what ran out.
bool read_sys(dev_t dev, const char *what, std::span<char> buf)
{
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major(dev),
                  minor(dev), what);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t len = 0;
    for (ssize_t n = 1; n > 0 && len + 1 < buf.size();) {
        n = ::read(fd, &buf[len], buf.size() - 1 - len);
        len += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    if (len > 0 && buf[len - 1] == '\n')
        --len;
    buf[len] = '\0';
    return len > 0;
}

// Every place that holds a file's bytes, the file itself first: a partition
// lies on its whole disk, a loop device on the file behind it, which may be
// a block device in turn. Device-mapper and md devices are not followed.
class holders {
  public:
    // fd, when open on the file, tells exactly which file a loop device
    // lies on, also where its name no longer leads there.
    explicit holders(const struct stat &st, int fd = -1)
    {
        add(place_of(st), false);
        if (!S_ISBLK(st.st_mode))
            return;
        char text[PATH_MAX + 16];
        // Each turn adds up to three places.
        for (dev_t dev = st.st_rdev; n_ + 3 <= at_.size();) {
            unsigned maj, min;
            if (read_sys(dev, "partition", text) &&
                read_sys(dev, "../dev", text) &&
                std::sscanf(text, "%u:%u", &maj, &min) == 2) {
                dev = makedev(maj, min);
                add({true, dev, 0}, false);
            }
            if (!read_sys(dev, "loop/backing_file", text))
                return;
            loop_info64 info = {}; // Valgrind cannot tell the call fills it
            const int top = std::exchange(fd, -1); // fd is for the first only
            if (top >= 0 && ::ioctl(top, LOOP_GET_STATUS64, &info) == 0)
                add(loop_file(info), true);
            // Its name may lead nowhere (deleted) or elsewhere (another
            // mount namespace); the open device tells the truth above.
            struct stat behind;
            if (::stat(text, &behind) != 0)
                return;
            add(place_of(behind), true);
            if (!S_ISBLK(behind.st_mode))
                return;
            dev = behind.st_rdev;
        }
    }

    place self() const { return at_[0]; }
    bool holds(const place &p) const
    {
        return std::find(at_.begin(), at_.begin() + n_, p) != at_.begin() + n_;
    }
    // Whether both lie on one file behind a loop device.
    bool share_loop_file(const holders &other) const
    {
        for (std::size_t i = 0; i < n_; ++i)
            for (std::size_t j = 0; j < other.n_; ++j)
                if (behind_loop_[i] && other.behind_loop_[j] &&
                    at_[i] == other.at_[j])
                    return true;
        return false;
    }

  private:
    // The kernel gives the file's device number in its own encoding.
    static place loop_file(const loop_info64 &info)
    {
        const auto d = info.lo_device;
        return {false,
                makedev((d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00)),
                static_cast<ino_t>(info.lo_inode)};
    }
    void add(const place &p, bool behind_loop)
    {
        behind_loop_[n_] = behind_loop;
        at_[n_++] = p;
    }

    std::array<place, 12> at_;
    std::array<bool, 12> behind_loop_;
    std::size_t n_ = 0;
};

// Two block devices are one file when one lies on the other (a disk and its
// partition) or both lie on one file (two loop devices on one image); a
// loop device and the file behind it are one file too.
bool same_target(const struct stat &a, const struct stat &b, int fd_a = -1,
                 int fd_b = -1)
{
    // Writing to a terminal or to /dev/null cannot reach what is read.
    if (S_ISCHR(a.st_mode) || S_ISCHR(b.st_mode))
        return false;
    const holders ha(a, fd_a), hb(b, fd_b);
    return ha.holds(hb.self()) || hb.holds(ha.self()) || ha.share_loop_file(hb);
}

} // namespace
#endif

namespace {

bool same_descriptors(int fd_a, int fd_b)
{
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION a, b;
    auto info = [](int fd, BY_HANDLE_FILE_INFORMATION *i) {
        auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, i);
    };
    return info(fd_a, &a) && info(fd_b, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 &&
           same_target(a, b, fd_a, fd_b);
#endif
}

} // namespace

bool file::same_file(const file &other) const
{
    return same_descriptors(fd_, other.fd_);
}

bool file::is_standard_error(const char *name)
{
    if (!name)
        return same_descriptors(0, 2);
#ifdef _WIN32
    const file other(open_name(name, O_RDONLY));
    return other.is_open() && same_descriptors(other.fd_, 2);
#else
    struct stat a, b;
    return ::stat(name, &a) == 0 && ::fstat(2, &b) == 0 &&
           same_target(a, b, -1, 2);
#endif
}

bool file::same_file(const char *name) const
{
#ifdef _WIN32
    const file other(open_name(name, O_RDONLY));
    return other.is_open() && same_file(other);
#else
    struct stat a, b;
    return ::fstat(fd_, &a) == 0 && ::stat(name, &b) == 0 &&
           same_target(a, b, fd_);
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
