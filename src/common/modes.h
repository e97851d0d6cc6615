// The library's own view of the modes: their numbers and names, the two
// line-end bytes, and the converter's entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pembrix {

inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

// A mode number is the mode's position in the program's convopt table and
// the row of convtab it translates through.
enum mode : std::int16_t {
    dos2ami,
    ami2dos,
    dos2mac,
    mac2dos,
    ami2mac,
    mac2ami,
};
inline constexpr std::size_t mode_count = 6;

// Each mode's name, as the switch and the library spell it.
inline constexpr const char *mode_names[mode_count] = {
    "dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami",
};

// How many times its input the output can be, at most: input made only of
// line ends doubles in ami2dos and mac2dos.
inline constexpr std::size_t growth(std::int16_t m)
{
    return m == ami2dos || m == mac2dos ? 2 : 1;
}

// What one call of convert_bytes leaves for the next: a CR that ended a chunk
// in dos2ami or dos2mac, whose LF may open the next one.
struct convstate {
    bool after_cr = false;
};

// Converts in (any size) by a mode from 0 to mode_count - 1 into out and
// returns the bytes written. In ami2dos and mac2dos these can be twice as
// many: out has room for 2 * in.size() and lies apart from in. In the other
// modes there are at most in.size(), and out may be in.data(). Allocates
// nothing and cannot fail.
std::size_t convert_bytes(std::int16_t mode, convstate &state,
                          std::span<const std::uint8_t> in, std::uint8_t *out);

} // namespace pembrix
