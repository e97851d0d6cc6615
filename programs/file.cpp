// The program's descriptors: reads and writes that go on through
// interruptions and non-blocking streams, and the checks that keep the
// output away from the input.
#include "file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "platform.h"

namespace pembrix {

file file::standard_input()
{
    platform::binary_mode(0);
    return file(0);
}

file file::standard_output()
{
    platform::binary_mode(1);
    return file(1);
}

file file::open_input(const char *name)
{
    file f(platform::open_file(name, O_RDONLY));
    struct stat st;
    // If fstat fails, the file is returned open as it is. The directory is closed before errno is
    // set, since closing may change errno.
    if (f.is_open() && ::fstat(f.fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        f.close();
        errno = EISDIR;
    }
    return f;
}

file file::open_output(const char *name)
{
    return file(platform::open_file(name, O_WRONLY | O_CREAT));
}

// The source is left with -1, so its destructor closes nothing. The end already met moves along
// with the descriptor.
file::file(file &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ended_(other.ended_)
{
}

file::~file()
{
    if (fd_ >= 0)
        platform::close_file(fd_);
}

sameness file::same_file(const file &other) const
{
    return same_storage({.fd = fd_}, {.fd = other.fd_});
}

sameness file::same_file(const char *name) const
{
    return same_storage({.fd = fd_}, {.name = name});
}

sameness file::same_file(const char *a, const char *b)
{
    return same_storage({.name = a}, {.name = b});
}

bool file::is_standard_error(const char *name)
{
    // Standard input is named by number, not through a file object, whose destructor would close
    // descriptor 0.
    const side in = name ? side{.name = name} : side{.fd = 0};
    return same_storage(in, {.fd = 2}) != sameness::apart;
}

bool file::can_wait() const
{
    return platform::can_wait(fd_);
}

void file::widen_pipe(std::size_t bytes)
{
    platform::widen_pipe(fd_, bytes);
}

bool file::ready() const
{
    // After the end, read() returns 0 without touching the descriptor, so it cannot wait.
    return ended_ || platform::ready(fd_);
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
    return platform::truncate_file(fd_);
}

bool file::is_terminal() const
{
    return platform::is_terminal(fd_);
}

std::ptrdiff_t file::read(std::span<std::uint8_t> buf)
{
    while (!ended_) {
        const auto n = platform::read_some(fd_, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || platform::waited_until_ready(fd_, true))
                continue;
            return -1;
        }
        // A count of 0 is taken as the end for good, so buf must not be empty.
        ended_ = n == 0;
        return n;
    }
    return 0;
}

bool file::write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const auto n = platform::write_some(fd_, bytes.data(), bytes.size());
        if (n < 0 &&
            (errno == EINTR || platform::waited_until_ready(fd_, false)))
            continue;
        // A write that takes nothing ends the loop, which might otherwise never finish. It sets no
        // errno of its own, so EIO gives the caller a reason.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // After a short write only the rest is offered again: of 10 bytes with 4 taken, the last
        // 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool file::close()
{
    // The descriptor is forgotten before it is closed, so even after a failed close the destructor
    // does not close that number again. A second call returns true.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || platform::close_file(fd);
}

// size_ is kept even when the allocation fails, so test the buffer before using bytes().
page_buffer::page_buffer(std::size_t size)
    : data_(static_cast<std::uint8_t *>(platform::aligned_alloc(page, size))),
      size_(size)
{
}

page_buffer::~page_buffer()
{
    platform::aligned_free(data_);
}

} // namespace pembrix
