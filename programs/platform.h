// What the programs need of the system and do differently on Windows: raw
// binary descriptors, waiting on a pipe, aligned memory. One implementation
// for POSIX systems (platform_posix.cpp), one for Windows
// (platform_windows.cpp).
#pragma once

#include <cstddef>

namespace pembrix::platform {

// Windows hands a program its arguments in the ANSI code page, in which each
// byte above 0x7F is a character and none is a control; elsewhere they are
// taken as UTF-8.
bool utf8_arguments();

// Makes a standard stream carry raw bytes (no CR LF, no Ctrl-Z).
void binary_mode(int fd);

// open(2) with no translation and close-on-exec. A directory fails with
// EISDIR where the system gives another reason. The descriptor is never 0
// to 2, even when those are closed, so that no message for standard error
// can end up in the file.
int open_file(const char *name, int flags);

// One read or write as the system does it: -1 with errno, EINTR included.
std::ptrdiff_t read_some(int fd, void *buf, std::size_t n);
std::ptrdiff_t write_some(int fd, const void *buf, std::size_t n);
bool close_file(int fd);
bool is_terminal(int fd);

// After a read or write failed with errno: whether the descriptor was merely
// not ready (non-blocking, as someone else set it) and now is.
bool waited_until_ready(int fd, bool reading);
// Whether a read can wait for input: a pipe, FIFO, socket or terminal.
bool can_wait(int fd);
// Whether a read would return at once; a failing check says yes.
bool ready(int fd);
// Asks a pipe to hold this much; anything else is left be.
void widen_pipe(int fd, std::size_t bytes);
// Cuts a file to nothing.
bool truncate_file(int fd);

void *aligned_alloc(std::size_t alignment, std::size_t size);
void aligned_free(void *p);

} // namespace pembrix::platform
