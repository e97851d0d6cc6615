// The output's writer: whole blocks, each written as soon as it is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "file.h"

namespace pembrix {

// Collects output into whole blocks and writes a block at a time: a write
// that starts and ends on a page boundary costs far less than many small
// ones. A terminal gets each piece at once instead, as it is committed.
class block_writer {
  public:
    static constexpr std::size_t block_size = 128 * 1024;
    // Room past a block, so that a piece of output sized to the room left
    // may end past the block; a page, so that the buffer stays whole pages.
    static constexpr std::size_t slack = 4096;
    static constexpr std::size_t buffer_size = block_size + slack;

    // buffer outlives the writer.
    block_writer(file &out, std::span<std::uint8_t, buffer_size> buffer);

    // Where the next at most room_left() bytes are to be put, then
    // committed; that is always more than `slack`.
    std::uint8_t *room() { return buffer_.data() + held_; }
    std::size_t room_left() const { return buffer_size - held_; }
    // Takes the n bytes put at room() and writes the block once it is whole.
    // false once a write has failed, with the reason in errno.
    bool commit(std::size_t n);
    // Writes what is held, unless a write has failed before.
    bool flush();
    std::size_t held() const { return held_; }
    // Whether a write has failed: nothing is written after that.
    bool failed() const { return failed_; }

  private:
    file &out_;
    std::span<std::uint8_t, buffer_size> buffer_;
    std::size_t held_ = 0;
    bool direct_;
    bool failed_ = false;
};

} // namespace pembrix
