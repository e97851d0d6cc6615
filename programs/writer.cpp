// The block writer: see writer.h.
#include "writer.h"

#include <cstring>
#include <utility>

namespace pembrix {

block_writer::block_writer(file &out,
                           std::span<std::uint8_t, buffer_size> buffer)
    : out_(out), buffer_(buffer), direct_(out.is_terminal())
{
}

bool block_writer::commit(std::size_t n)
{
    held_ += n;
    if (direct_)
        return flush();
    if (held_ < block_size || failed_)
        return !failed_;
    failed_ = !out_.write(buffer_.first<block_size>());
    // What ran past the block starts the next one.
    held_ -= block_size;
    std::memcpy(buffer_.data(), buffer_.data() + block_size, held_);
    return !failed_;
}

bool block_writer::flush()
{
    if (failed_)
        return false;
    const std::size_t n = std::exchange(held_, 0);
    failed_ = !out_.write(buffer_.first(n));
    return !failed_;
}

} // namespace pembrix
