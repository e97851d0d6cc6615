// The program's step: a chunk of input at a time through the library's
// public stream call, as any other program would convert.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pembrix/pembrix.h>

namespace pembrix {

// How many times its input a chunk's output can be, at most: a chunk made
// only of line ends doubles in ami2dos and mac2dos.
inline std::size_t growth(int mode)
{
    return pembrix_max_output(mode, 1);
}

// The program converts this much at a time, which grows to grown_size at
// most.
inline constexpr std::size_t chunk_size = 16000;
inline constexpr std::size_t grown_size = 2 * chunk_size;

struct chunk {
    std::int16_t count; // 0 to grown_size
    std::uint8_t *data;
};

// Converts in->count bytes (1 to chunk_size), the stream's next piece, into
// out->data, sets out->count and returns out. out->data has room for
// growth(mode) times the input, and lies apart from in->data where the mode
// can grow. The stream was set up, so the call cannot fail.
inline chunk *convert(chunk *in, pembrix_stream &stream, chunk *out)
{
    out->count = static_cast<std::int16_t>(pembrix_stream_convert(
        &stream, in->data, static_cast<std::size_t>(in->count), out->data));
    return out;
}

} // namespace pembrix
