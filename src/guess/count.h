// The counts of one piece: line ends, controls, UTF-8 and the classes of
// the bytes above 0x7F, gathered in one pass by the kernel's counter.
#pragma once

#include "classes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pembrix::guess {

// The carried state: the last byte of the last piece (0 before the first),
// and the UTF-8 sequence left open there: the continuation bytes still
// wanted, and the range the next one must fall in.
struct carry {
    unsigned last;
    unsigned need; // 0 to 3
    unsigned lo, hi;
};

inline carry unpack(unsigned c)
{
    return {c & 0xFFu, (c >> 8) & 3u, 0x80u + ((c >> 16) & 0x3Fu),
            0x80u + ((c >> 24) & 0x3Fu)};
}

inline unsigned pack(const carry &c)
{
    return c.last | c.need << 8 | (c.lo - 0x80u) << 16 | (c.hi - 0x80u) << 24;
}

struct tally {
    std::uint64_t cr = 0, lf = 0, crlf = 0, nul = 0, control = 0, high = 0;
};

// Blocks of this many bytes are counted at once; those of plain ASCII, the
// most of most text, need nothing more. Their counts add up in stretches.
inline constexpr std::size_t block = 64;

// Lanes of 8 bits hold 255: a block adds at most 4 to each.
inline constexpr std::size_t blocks_per_stretch = 63;

// The bytes above 0x7F of one piece: their classes and UTF-8.
struct scanner {
    const std::uint8_t *p;
    carry c;

    scanner(const std::uint8_t *piece, carry from_last) : p(piece), c(from_last)
    {
    }

    std::size_t expect = 0; // where the open UTF-8 sequence goes on
    std::uint64_t utf8 = 0, invalid = 0;
    std::uint64_t points = 0, letters = 0, signs = 0; // see byte_sums
    std::uint64_t point_sums[3] = {}, letter_sums[3] = {}, sign_sums[4] = {};

    template <std::size_t N>
    static void unpack_fields(std::uint64_t packed, std::uint64_t (&sums)[N])
    {
        static_assert(N <= 4, "four 16-bit fields in 64 bits");
        for (std::size_t f = 0; f < N; ++f)
            sums[f] += packed >> 16 * f & 0xFFFF;
    }

    void utf8_broken()
    {
        ++invalid;
        c.need = 0;
    }

    // Where the bytes above 0x7F are, from base: at most a stretch of
    // blocks and a block more.
    std::array<std::uint16_t, (blocks_per_stretch + 1) * block + 4> at;
    std::size_t found = 0;

    // The bytes above 0x7F of the block at from, whose mask is given.
    void find_in_block(std::size_t base, std::size_t from, std::uint64_t mask)
    {
        // Four places at a time, unconditionally: text has few per block.
        const std::size_t count = static_cast<std::size_t>(std::popcount(mask));
        const auto offset = static_cast<std::uint16_t>(from - base);
        for (std::size_t k = 0; k < count; k += 4)
            for (std::size_t j = 0; j < 4; ++j) {
                at[found + k + j] = static_cast<std::uint16_t>(
                    offset + (std::countr_zero(mask) & (block - 1)));
                mask &= mask - 1;
            }
        found += count;
    }

    // The bytes above 0x7F in [from, to), fewer than a block.
    void find_in_tail(std::size_t base, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i) {
            at[found] = static_cast<std::uint16_t>(i - base);
            found += p[i] >> 7;
        }
    }

    // Takes the bytes found: their classes and their place in UTF-8, with
    // no branch on them (in text that is not UTF-8 they follow no pattern a
    // predictor could learn) and the state in registers. Then moves the
    // packed sums out before they can overflow.
    void take(std::size_t base)
    {
        unsigned need = c.need, lo = c.lo, hi = c.hi;
        std::size_t next = expect;
        std::uint64_t valid = 0, broken = 0, pts = 0, lts = 0, sgs = 0;
        for (std::size_t k = 0; k < found; ++k) {
            const std::size_t i = base + at[k];
            const unsigned b = p[i];
            const byte_sums &sums = byte_table[b - 0x80u];
            const unsigned before = i > 0 ? p[i - 1] : c.last;
            const unsigned same = before == b;
            const unsigned x =
                same * again + (1 - same) * (before - 'a' < 26u) * in_word;
            pts += sums.points[x];
            lts += sums.letters;
            sgs += sums.signs;
            // b goes on the open sequence, or breaks it and may begin the
            // next. Selections by mask, which compilers do not turn into
            // branches.
            const unsigned open = need > 0;
            const unsigned goes_on = open & (i == next) & (b >= lo) & (b <= hi);
            const unsigned keep = 0u - goes_on;
            broken +=
                (open & (1 - goes_on)) + ((1 - goes_on) & (sums.need == 0));
            valid += goes_on & (need == 1);
            need = ((need - 1) & keep) | (sums.need & ~keep);
            lo = (0x80u & keep) | (sums.lo & ~keep);
            hi = (0xBFu & keep) | (sums.hi & ~keep);
            next = i + 1;
        }
        c.need = need, c.lo = lo, c.hi = hi;
        expect = next;
        utf8 += valid, invalid += broken;
        points += pts, letters += lts, signs += sgs;
        found = 0;
        // Field by field, as many as each sum has: the packed sums hold four
        // 16-bit fields, the last of signs CP437's box drawing.
        unpack_fields(points, point_sums);
        unpack_fields(letters, letter_sums);
        unpack_fields(signs, sign_sums);
        points = letters = signs = 0;
    }
};

// Counts a piece of n bytes, one block at a time, in the compiler's
// vectors: the counter of every kernel that has none of its own.
void count_portable(const std::uint8_t *p, std::size_t n, scanner &sc,
                    tally &t);

} // namespace pembrix::guess
