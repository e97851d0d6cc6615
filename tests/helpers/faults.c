/* Preloaded into the program by the command-line tests to make the system
 * fail where a test chooses. Each variable, when set, turns on one fault:
 *
 *   FAULT_MALLOC_SIZE=n   malloc fails for every request of exactly n bytes
 *   FAULT_MALLOC_NTH=n    the n-th call of malloc fails
 *                         (aligned_alloc counts as malloc for both)
 *   FAULT_READ_AFTER=n    read delivers n bytes in all, then fails with EIO
 *   FAULT_WRITE_AFTER=n   write takes n bytes in all, then fails with EIO
 *   FAULT_WRITE_NTH=n     the n-th call of write fails with EIO, once, after
 *                         a tenth of a second, as a failing disk takes time
 *   FAULT_WRITE_DELAY=ms  each write waits that long first, as a slow disk
 *   FAULT_CLOSE=1         close of a descriptor written to fails with EIO
 *   FAULT_CLOSE_FD=n      close of descriptor n fails with EIO (for one
 *                         that stdio writes, which write() does not see)
 *   FAULT_SHORT=n         read and write move at most n bytes a call
 *   FAULT_EINTR=1         every other read and write fails with EINTR
 *   FAULT_LINK_AT_OPEN=p  the first open that may create a file first puts a
 *                         symbolic link to p in place of the name it opens
 *   FAULT_LOG=path        each fault that strikes appends a line there
 *   FAULT_LOG_WRITES=1    so does each write, with the bytes it asked for
 *   FAULT_THREAD=1        pthread_create fails with EAGAIN
 *   FAULT_TRUNCATE=1      ftruncate fails with EIO
 *   FAULT_POLL_EINTR=1    every other poll fails with EINTR
 *   FAULT_FSTAT_AFTER_READ=1  fstat fails with EIO once a read has given
 *                         bytes
 *
 * Only the program's own calls are seen: the C library writes standard error
 * through its internal entry points, not through write(). malloc fails with
 * ENOMEM, the others as said; read, write and open go to the kernel
 * directly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_memalign(size_t, size_t);

static long long setting(const char *name)
{
    const char *s = getenv(name);
    return s && *s ? strtoll(s, NULL, 10) : -1;
}

static struct {
    int ready;
    long long malloc_size, malloc_nth, read_after, write_after, write_nth,
        write_delay, close_fails, close_fd, short_io, eintr, log_writes,
        thread_fails, truncate_fails, poll_eintr, fstat_after_read;
    const char *log, *link_at_open;
    long long mallocs, bytes_read, bytes_written, writes;
    unsigned calls, polls;
    unsigned char written[1024]; /* descriptors that write was called on */
} f;

static void init(void)
{
    if (f.ready)
        return;
    f.malloc_size = setting("FAULT_MALLOC_SIZE");
    f.malloc_nth = setting("FAULT_MALLOC_NTH");
    f.read_after = setting("FAULT_READ_AFTER");
    f.write_after = setting("FAULT_WRITE_AFTER");
    f.write_nth = setting("FAULT_WRITE_NTH");
    f.write_delay = setting("FAULT_WRITE_DELAY");
    f.thread_fails = setting("FAULT_THREAD") > 0;
    f.truncate_fails = setting("FAULT_TRUNCATE") > 0;
    f.poll_eintr = setting("FAULT_POLL_EINTR") > 0;
    f.fstat_after_read = setting("FAULT_FSTAT_AFTER_READ") > 0;
    f.close_fails = setting("FAULT_CLOSE") > 0;
    f.close_fd = setting("FAULT_CLOSE_FD");
    f.short_io = setting("FAULT_SHORT");
    f.eintr = setting("FAULT_EINTR") > 0;
    f.log_writes = setting("FAULT_LOG_WRITES") > 0;
    f.log = getenv("FAULT_LOG");
    f.link_at_open = getenv("FAULT_LINK_AT_OPEN");
    f.ready = 1;
}

/* Notes a fault in FAULT_LOG, so that a test knows it struck. */
static void struck(const char *what, long long arg)
{
    if (!f.log)
        return;
    char line[96];
    int len = snprintf(line, sizeof line, "%s %lld\n", what, arg);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, f.log,
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, (size_t)len);
        syscall(SYS_close, fd);
    }
}

/* Whether this allocation of n bytes is to fail. */
static int malloc_fails(size_t n)
{
    init();
    ++f.mallocs;
    if ((f.malloc_size > 0 && n == (size_t)f.malloc_size) ||
        f.mallocs == f.malloc_nth) {
        struck("malloc", (long long)n);
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t n)
{
    return malloc_fails(n) ? NULL : __libc_malloc(n);
}

void *aligned_alloc(size_t alignment, size_t n)
{
    return malloc_fails(n) ? NULL : __libc_memalign(alignment, n);
}

/* How much of n one call may move, or -1 with errno set. */
static long long allowance(size_t n, long long done, long long limit,
                           const char *what)
{
    if (f.eintr && __atomic_fetch_add(&f.calls, 1, __ATOMIC_RELAXED) % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    long long take = (long long)n;
    if (f.short_io > 0 && take > f.short_io)
        take = f.short_io;
    if (limit >= 0 && done + take > limit)
        take = limit - done;
    if (take <= 0 && n > 0) {
        struck(what, done);
        errno = EIO;
        return -1;
    }
    return take;
}

ssize_t read(int fd, void *buf, size_t n)
{
    init();
    long long take = allowance(n, f.bytes_read, f.read_after, "read");
    if (take < 0)
        return -1;
    ssize_t got = (ssize_t)syscall(SYS_read, fd, buf, (size_t)take);
    if (got > 0)
        f.bytes_read += got;
    return got;
}

ssize_t write(int fd, const void *buf, size_t n)
{
    init();
    if (fd >= 0 && fd < (int)sizeof f.written)
        f.written[fd] = 1;
    if (f.log_writes)
        struck("write of", (long long)n);
    if (f.write_delay > 0) {
        struck("delay", f.write_delay);
        usleep((useconds_t)(f.write_delay * 1000));
    }
    if (++f.writes == f.write_nth) {
        usleep(100000);
        struck("write", f.bytes_written);
        errno = EIO;
        return -1;
    }
    long long take = allowance(n, f.bytes_written, f.write_after, "write");
    if (take < 0)
        return -1;
    ssize_t put = (ssize_t)syscall(SYS_write, fd, buf, (size_t)take);
    if (put > 0)
        f.bytes_written += put;
    return put;
}

int close(int fd)
{
    init();
    int r = (int)syscall(SYS_close, fd);
    if (r == 0 && ((f.close_fails && fd >= 0 && fd < (int)sizeof f.written &&
                    f.written[fd]) ||
                   (f.close_fd >= 0 && fd == f.close_fd))) {
        struck("close", fd);
        errno = EIO;
        return -1;
    }
    return r;
}

/* The race that an output name loses to someone who replaces it between the
 * program's look at the name and its open. */
int open(const char *name, int flags, ...)
{
    init();
    unsigned mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    if (f.link_at_open && (flags & O_CREAT)) {
        const char *target = f.link_at_open;
        f.link_at_open = NULL;
        if ((unlink(name) == 0 || errno == ENOENT) &&
            symlink(target, name) == 0)
            struck("open", 0);
    }
    return (int)syscall(SYS_openat, AT_FDCWD, name, flags, mode);
}

int ftruncate(int fd, off_t length)
{
    init();
    if (f.truncate_fails) {
        struck("ftruncate", fd);
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_ftruncate, fd, length);
}

typedef int create_fn(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                      void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*start)(void *), void *arg)
{
    init();
    if (f.thread_fails) {
        struck("pthread_create", 0);
        return EAGAIN;
    }
    create_fn *next;
    /* The way POSIX gives for a function's address from dlsym. */
    *(void **)&next = dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attr, start, arg);
}

int poll(struct pollfd *fds, nfds_t n, int timeout)
{
    init();
    if (f.poll_eintr &&
        __atomic_fetch_add(&f.polls, 1, __ATOMIC_RELAXED) % 2 == 0) {
        struck("poll", timeout);
        errno = EINTR;
        return -1;
    }
    struct timespec ts = {timeout / 1000, (timeout % 1000) * 1000000L};
    return (int)syscall(SYS_ppoll, fds, n, timeout < 0 ? NULL : &ts, NULL,
                        sizeof(unsigned long));
}

/* glibc's fstat and fstat64 are one call on 64-bit systems; both are
 * caught. */
static int fstat_fails(int fd)
{
    init();
    if (f.fstat_after_read && f.bytes_read > 0) {
        struck("fstat", fd);
        errno = EIO;
        return 1;
    }
    return 0;
}

int fstat(int fd, struct stat *st)
{
    return fstat_fails(fd)
               ? -1
               : (int)syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH);
}

int fstat64(int fd, struct stat64 *st)
{
    return fstat_fails(fd)
               ? -1
               : (int)syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH);
}
