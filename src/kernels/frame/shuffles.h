// Byte-shuffle controls for groups of 8 bytes, indexed by the 8-bit mask of
// the group's marked bytes. They let the vector kernels that have a byte
// shuffle but no compress or expand drop or insert bytes without a branch.
// An index of 0x80 selects no input byte: a shuffle writes 0 there. Places
// past the bytes a control keeps are left to what is written next.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "common/modes.h"

namespace pembrix::shuffles {

using control8 = std::array<std::uint8_t, 8>;
using control16 = std::array<std::uint8_t, 16>;

// The unmarked bytes, in order; 8 - popcount(mask) of them, then zeros.
constexpr std::array<control8, 256> make_compress()
{
    std::array<control8, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (!(m >> j & 1))
                t[m][o++] = static_cast<std::uint8_t>(j);
    }
    return t;
}

// Drop controls for 16-byte groups, in one shuffle. For a group whose lower
// and upper 8 bytes have masks low and high, OR compress[low] with the 16
// bytes that start popcount(low) bytes into entry high here. An entry is 8
// zeros, then the upper 8's kept indexes, 8 to 15: read that far in, they
// start right after the lower 8's kept bytes. Zeros follow the last entry,
// for that read.
constexpr std::array<std::uint8_t, 257 * 16> make_compress_upper()
{
    const std::array<control8, 256> lower = make_compress();
    std::array<std::uint8_t, 257 * 16> t{};
    for (unsigned m = 0; m < 256; ++m)
        for (int k = 0; k < 8 - std::popcount(m); ++k)
            t[16 * m + 8 + k] = static_cast<std::uint8_t>(lower[m][k] + 8);
    return t;
}

// Every byte, each marked one as the CR LF it becomes: indexes 8 and 9,
// where the kernels put CR LF beside the group; 8 + popcount(mask) places.
constexpr std::array<control16, 256> make_expand()
{
    std::array<control16, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (m >> j & 1) {
                t[m][o++] = 8;
                t[m][o++] = 9;
            } else {
                t[m][o++] = static_cast<std::uint8_t>(j);
            }
        }
        while (o < 16)
            t[m][o++] = 0x80;
    }
    return t;
}

// What indexes 8 and 9 of the expand controls pick: the kernels put this
// pair beside each group, a 16-bit lane's low byte first.
inline constexpr std::uint16_t crlf = CR | LF << 8;

inline constexpr std::array<control8, 256> compress = make_compress();
inline constexpr std::array<std::uint8_t, 257 * 16> compress_upper =
    make_compress_upper();
inline constexpr std::array<control16, 256> expand = make_expand();

// The first, second and third bytes of UTF-8 of 16 bytes, one register of
// each, interleaved in threes into 48: lane group g (16 bytes) of the result
// takes from the registers' k-th bytes with control triples[k][g], as 16
// places past 16 inputs start again at index 0 (the second 16 of a block of
// 32 go in groups 3 to 5).
constexpr std::array<std::array<control16, 6>, 3> make_triples()
{
    std::array<std::array<control16, 6>, 3> t{};
    for (unsigned g = 0; g < 6; ++g)
        for (unsigned j = 0; j < 16; ++j) {
            const unsigned p = 16 * g + j;
            for (unsigned k = 0; k < 3; ++k)
                t[k][g][j] =
                    static_cast<std::uint8_t>(p % 3 == k ? p / 3 % 16 : 0x80);
        }
    return t;
}
alignas(16) inline constexpr std::array<std::array<control16, 6>, 3> triples =
    make_triples();

} // namespace pembrix::shuffles
