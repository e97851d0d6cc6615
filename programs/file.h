// Byte-stream files for the driver: raw binary descriptors, no translation
// of line ends or end-of-file marks on any platform.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "pembrix.h"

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
    // it: the same regular file, FIFO or socket (through links and other
    // paths too), or block devices for the same device. A terminal or
    // another character device, such as /dev/null, can be both.
    bool same_file(const file &other) const;
    // The same for a name, which need not exist; it is not opened.
    bool same_file(const char *name) const;
    // The same for two names, neither opened: opening a FIFO can wait.
    static bool same_file(const char *a, const char *b);
    // Whether a message on standard error would be written into this file.
    bool is_standard_error() const;
    // The same for the file of that name, or for standard input where name
    // is null, neither of them opened or adopted.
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

// Writes blocks on a thread of its own, in turn, so that the next block is
// converted while this one is written. Up to `depth` blocks wait or are
// being written at once, so that neither side waits for the other at every
// block, as a thread that sleeps costs a wake-up. The thread starts with the
// first block; where it cannot, blocks are written at once.
class write_behind {
  public:
    static constexpr unsigned depth = 3;

    explicit write_behind(file &out) : out_(out) {}
    write_behind(const write_behind &) = delete;
    write_behind &operator=(const write_behind &) = delete;
    // Waits for the last block to be written.
    ~write_behind() { stop(); }
    // Waits for the blocks queued, then ends the thread.
    void stop();

    // Queues a block, which must stay as it is until it has been written;
    // fewer than `depth` may be waiting. false, with the reason in errno,
    // once a write has failed; nothing is written after that.
    bool start(std::span<const std::uint8_t> block);
    // Waits until no more than `most` blocks are waiting or being written.
    bool wait(unsigned most = 0);

  private:
    void run();

    file &out_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::array<std::span<const std::uint8_t>, depth> queue_;
    unsigned first_ = 0, count_ = 0;
    bool quit_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Stores that bypass the cache: SSE2, which every x86-64 CPU has.
#if defined(__x86_64__) || defined(_M_X64)
#define PEMBRIX_STREAMING_STORES 1
#else
#define PEMBRIX_STREAMING_STORES 0
#endif

// Collects output into whole blocks and writes a block at a time: a write
// that starts and ends on a page boundary costs far less than many small
// ones. The buffer holds a block more than the writer may have at once, the
// one being filled. A terminal gets each piece at once instead, as it is
// committed.
class block_writer {
  public:
    static constexpr std::size_t block_size = 128 * 1024;
    // Room past a block, so that a piece of output sized to the room left
    // may end past the block; a page, so that every slot is page-aligned.
    static constexpr std::size_t slack = 4096;
    static constexpr std::size_t slot_size = block_size + slack;
    static constexpr std::size_t buffer_size =
        (write_behind::depth + 1) * slot_size;

    // buffer outlives the writer.
    block_writer(file &out, std::span<std::uint8_t, buffer_size> buffer);

    // Where the next at most room_left() bytes are to be put, then
    // committed; that is always more than `slack`.
    std::uint8_t *room() { return filling_ + held_; }
    std::size_t room_left() const { return slot_size - held_; }
    // Takes the n bytes put at room() and writes every whole block. false
    // once a write has failed, with the reason in errno.
    bool commit(std::size_t n);
    // Copies at most room_left() bytes to room() and commits them. Its
    // stores bypass the cache: the writer's thread reads each block out of
    // memory, not out of this thread's cache, which would slow this
    // thread's next stores into the slot. Only where streams is true;
    // elsewhere it would be a plain copy added.
    bool put(std::span<const std::uint8_t> bytes);
    static constexpr bool streams = PEMBRIX_STREAMING_STORES;
    // Writes what is held, unless a write has failed before.
    bool flush();
    std::size_t held() const { return held_; }
    // Ends the writer's thread, as the program must before it exits.
    void stop() { behind_.stop(); }

  private:
    file &out_;
    std::span<std::uint8_t, buffer_size> buffer_;
    std::uint8_t *filling_; // the slot being filled
    std::size_t held_ = 0;
    bool direct_;
    bool failed_ = false;
    write_behind behind_;
};

// Where a growing mode converts a chunk before block_writer::put streams it
// into the block: a grown chunk, in whole pages.
inline constexpr std::size_t stage_size = (grown_size + page_buffer::page - 1) /
                                          page_buffer::page * page_buffer::page;

} // namespace pembrix
