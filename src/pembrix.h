// Shared by the driver and the converter: mode numbers, the chunk record and
// the converter's entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pembrix {

inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

// A mode number is the mode's position in the driver's convopt table and the
// row of convtab it translates through.
enum mode : std::int16_t {
    dos2ami,
    ami2dos,
    dos2mac,
    mac2dos,
    ami2mac,
    mac2ami,
};
inline constexpr std::size_t mode_count = 6;

// The driver reads this much at a time; a chunk made only of line ends grows
// to twice that in ami2dos and mac2dos.
inline constexpr std::size_t chunk_size = 16000;
inline constexpr std::size_t grown_size = 2 * chunk_size;

struct chunk {
    std::int16_t count; // 0 to grown_size
    std::uint8_t *data;
};

// What one call of convert leaves for the next: a CR that ended a chunk in
// dos2ami or dos2mac, whose LF may open the next one.
struct convstate {
    bool after_cr = false;
};

// Converts in->count (1 to chunk_size) bytes and returns the chunk to write:
// `in` itself, rewritten in place, or in ami2dos and mac2dos a new chunk that
// the caller frees with chunk_free. An unknown mode returns `in` untouched.
// Ends the program if memory runs out.
chunk *convert(chunk *in, std::int16_t mode, convstate &state);

// Frees a chunk that convert allocated: its data, then the record.
struct chunk_free {
    void operator()(chunk *c) const noexcept;
};
using owned_chunk = std::unique_ptr<chunk, chunk_free>;

} // namespace pembrix
