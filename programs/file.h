// The program's files: raw binary descriptors, no translation of line ends
// or end-of-file marks on any platform, and the page-aligned buffers it
// reads into and writes from.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "identity.h"

namespace pembrix {

// Owns a descriptor it opened; adopts the standard streams. The destructor
// closes quietly; the driver calls close() itself so that errors are seen.
// Every failing call leaves the reason in errno.
class file {
  public:
    static file standard_input();
    static file standard_output();
    // Read-only; refuses a directory with EISDIR. Named files never take
    // descriptors 0 to 2, even when those are closed, so that no message for
    // standard error can end up in them.
    static file open_input(const char *name);
    // Created if missing, but not yet truncated: see truncate().
    static file open_output(const char *name);

    file(file &&other) noexcept;
    file &operator=(file &&) = delete;
    ~file();

    bool is_open() const { return fd_ >= 0; }
    bool is_terminal() const;
    // Whether writing to other could overwrite this file or feed back into
    // it: see same_storage().
    sameness same_file(const file &other) const;
    // The same for a name, which need not exist; it is not opened.
    sameness same_file(const char *name) const;
    // The same for two names, neither opened: opening a FIFO can wait.
    static sameness same_file(const char *a, const char *b);
    // Whether a message on standard error could be written into the file of
    // that name, or into standard input where name is null; neither is
    // opened or adopted.
    static bool is_standard_error(const char *name);
    // Empties a regular file; anything else (a device, a pipe) is left be.
    bool truncate();
    // Whether a read can wait for input: a pipe, FIFO, socket or terminal,
    // not a regular file or a disk.
    bool can_wait() const;
    // Asks a pipe to hold this much, so that the program at its other end
    // can run ahead while this one works; nothing else is changed.
    void widen_pipe(std::size_t bytes);
    // Whether a read would return at once; a failing check says yes, so that
    // the read reports it.
    bool ready() const;
    // What one read gives, up to buf.size() bytes: a pipe's or terminal's
    // short read as it comes. The byte count, 0 at the end, or -1. Like
    // write, waits when a descriptor made non-blocking by someone else is
    // not ready. Once a read has met the end, the input has ended: a
    // terminal's Ctrl-D is not read past.
    std::ptrdiff_t read(std::span<std::uint8_t> buf);
    bool write(std::span<const std::uint8_t> bytes);
    bool close();

  private:
    explicit file(int fd) : fd_(fd) {}
    int fd_;
    bool ended_ = false;
};

// Each read asks for this much: one read of a large block costs far less
// than many small ones. The converter takes it a chunk at a time.
inline constexpr std::size_t read_size = 128 * 1024;

// A page-aligned buffer from the heap, freed with it; empty when the memory
// cannot be had. size must be a multiple of the page size.
class page_buffer {
  public:
    static constexpr std::size_t page = 4096;
    static_assert(std::has_single_bit(page), "aligned_alloc's alignment");
    explicit page_buffer(std::size_t size);
    page_buffer(const page_buffer &) = delete;
    page_buffer &operator=(const page_buffer &) = delete;
    ~page_buffer();

    explicit operator bool() const { return data_ != nullptr; }
    std::span<std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    std::uint8_t *data_;
    std::size_t size_;
};

} // namespace pembrix
