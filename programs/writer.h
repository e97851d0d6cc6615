// The output's writer: whole blocks, written on a thread of its own while
// the next block is converted.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "chunk.h"
#include "file.h"

namespace pembrix {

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
    // Whether a write has failed: nothing is written after that.
    bool failed() const { return failed_; }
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
