#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#if PEMBRIX_STREAMING_STORES
#include <emmintrin.h>
#endif

namespace pembrix {

void write_behind::stop()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard l(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool write_behind::wait(unsigned most)
{
    std::unique_lock l(lock_);
    changed_.wait(l, [&] { return count_ <= most; });
    if (error_ == 0)
        return true;
    errno = error_;
    return false;
}

bool write_behind::start(std::span<const std::uint8_t> block)
{
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&write_behind::run, this);
        } catch (const std::exception &) { // no thread, or no memory for one
            if (error_ == 0 && !out_.write(block))
                error_ = errno;
            return wait();
        }
    }
    {
        const std::lock_guard l(lock_);
        if (error_ != 0) {
            errno = error_;
            return false;
        }
        queue_[(first_ + count_++) % depth] = block;
    }
    changed_.notify_all();
    return true;
}

void write_behind::run()
{
    std::unique_lock l(lock_);
    for (;;) {
        changed_.wait(l, [this] { return count_ > 0 || quit_; });
        if (count_ == 0)
            return;
        const std::span<const std::uint8_t> block = queue_[first_];
        const bool go_on = error_ == 0;
        l.unlock();
        const bool written = go_on && out_.write(block);
        const int err = errno;
        l.lock();
        if (go_on && !written)
            error_ = err;
        first_ = (first_ + 1) % depth;
        --count_;
        changed_.notify_all();
    }
}

block_writer::block_writer(file &out,
                           std::span<std::uint8_t, buffer_size> buffer)
    : out_(out), buffer_(buffer), filling_(buffer.data()),
      direct_(out.is_terminal()), behind_(out)
{
}

bool block_writer::commit(std::size_t n)
{
    held_ += n;
    if (direct_)
        return flush();
    if (held_ < block_size)
        return true;
    // The next slot is free once no more than depth - 1 blocks are queued:
    // those are the slots just before this one.
    std::uint8_t *const next =
        filling_ + slot_size == buffer_.data() + buffer_.size()
            ? buffer_.data()
            : filling_ + slot_size;
    failed_ = failed_ || !behind_.wait(write_behind::depth - 1);
    if (failed_)
        return false;
    held_ -= block_size;
    std::memcpy(next, filling_ + block_size, held_);
    failed_ = !behind_.start({filling_, block_size});
    filling_ = next;
    return !failed_;
}

bool block_writer::put(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) // its data may be null, which memcpy may not take
        return commit(0);
#if PEMBRIX_STREAMING_STORES
    // A streaming store takes 16 aligned bytes.
    std::uint8_t *const to = room();
    const std::size_t n = bytes.size();
    const std::size_t head =
        std::min(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    std::memcpy(to, bytes.data(), head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(
            reinterpret_cast<__m128i *>(to + i),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bytes[i])));
    std::memcpy(to + i, bytes.data() + i, n - i);
    // Before another thread may read them.
    _mm_sfence();
#else
    std::memcpy(room(), bytes.data(), bytes.size());
#endif
    return commit(bytes.size());
}

bool block_writer::flush()
{
    failed_ = failed_ || !behind_.wait();
    if (failed_)
        return false;
    const std::size_t n = std::exchange(held_, 0);
    failed_ = !out_.write({filling_, n});
    return !failed_;
}

} // namespace pembrix
