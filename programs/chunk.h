// The program's step: a chunk of input at a time through the library's
// public stream call, as any other program would convert.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pembrix/pembrix.h>

namespace pembrix {

// The program converts this much at a time, which grows to grown_size at
// most.
inline constexpr std::size_t chunk_size = 16000;
inline constexpr std::size_t grown_size = 2 * chunk_size;

// The most input, up to chunk_size, whose output surely fits in room bytes
// and in a chunk: a chunk made only of line ends doubles in ami2dos and
// mac2dos, a byte of code page 437 is three bytes of UTF-8. A whole number
// of 64-byte blocks where it is more, so that reads of whole blocks leave
// the kernels no bytes after their last block but at the input's end.
inline constexpr std::size_t kernel_block = 64;
static_assert(chunk_size % kernel_block == 0);

inline std::size_t chunk_input(int mode, std::size_t room)
{
    const std::size_t held = pembrix_max_output(mode, 0);
    const std::size_t per_byte = pembrix_max_output(mode, 1) - held;
    const std::size_t fits = room < grown_size ? room : grown_size;
    const std::size_t n = fits > held ? (fits - held) / per_byte : 0;
    if (n >= chunk_size)
        return chunk_size;
    return n > kernel_block ? n - n % kernel_block : n;
}

struct chunk {
    std::int16_t count; // 0 to grown_size
    std::uint8_t *data;
};

// Converts in->count bytes (1 to chunk_size), the stream's next piece, into
// out->data, sets out->count and returns out; adds what it met to counts.
// out->data has room for chunk_input's output, and lies apart from
// in->data where the mode can grow. The stream was set up, so the call
// cannot fail.
inline chunk *convert(chunk *in, pembrix_stream &stream, chunk *out,
                      pembrix_counts &counts)
{
    out->count = static_cast<std::int16_t>(pembrix_stream_convert_counted(
        &stream, in->data, static_cast<std::size_t>(in->count), out->data,
        &counts));
    return out;
}

} // namespace pembrix
