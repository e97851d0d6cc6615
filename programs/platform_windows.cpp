// The programs' system calls on Windows: see platform.h. Its runtime has no
// poll for pipes, so reads are taken as they come.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>

// Some builds of the runtime expand wildcards in the arguments; here a name
// is taken as given, as on other systems.
extern "C" {
int _dowildcard = 0;
}

namespace pembrix::platform {

bool utf8_arguments()
{
    return false;
}

void binary_mode(int fd)
{
    _setmode(fd, _O_BINARY);
}

int open_file(const char *name, int flags)
{
    const int fd =
        ::_open(name, flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    // Windows refuses to open a directory with EACCES; name the real cause.
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        const bool dir = ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
        errno = dir ? EISDIR : EACCES;
    }
    return fd;
}

std::ptrdiff_t read_some(int fd, void *buf, std::size_t n)
{
    return ::_read(fd, buf, static_cast<unsigned>(n));
}

std::ptrdiff_t write_some(int fd, const void *buf, std::size_t n)
{
    return ::_write(fd, buf, static_cast<unsigned>(n));
}

bool close_file(int fd)
{
    return ::_close(fd) == 0;
}

bool is_terminal(int fd)
{
    return ::_isatty(fd) != 0;
}

bool waited_until_ready(int, bool)
{
    return false;
}

bool can_wait(int)
{
    return false;
}

bool ready(int)
{
    return true;
}

void widen_pipe(int, std::size_t) {}

bool truncate_file(int fd)
{
    return ::_chsize(fd, 0) == 0;
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return ::_aligned_malloc(size, alignment);
}

void aligned_free(void *p)
{
    ::_aligned_free(p);
}

} // namespace pembrix::platform
