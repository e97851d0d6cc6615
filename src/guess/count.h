// The counts of one piece: line ends, controls and UTF-8 over every byte,
// the classes of the bytes above 0x7F over the first class_limit of them.
// The portable counter here takes one byte at a time and is the reference;
// the vector kernels share one counter of 64-byte units in masks
// (kernels/frame/guess.h) that gives the same counts.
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

// The bytes above 0x7F whose classes are summed, from the first of the
// sample: enough to describe it, and a bound on the time they take.
inline constexpr std::uint64_t class_limit = 4096;

// The piece's UTF-8, and the classes of its bytes above 0x7F while the
// sample's budget lasts.
struct scanner {
    const std::uint8_t *p;
    std::size_t n;
    carry c;
    std::uint64_t budget; // bytes above 0x7F still to be classed
    // Whether the bytes above 0x7F are still followed: not after the
    // sample's first NUL, from which on it is binary whatever comes.
    bool follow;

    std::uint64_t utf8 = 0, invalid = 0;
    // The first byte above 0x7F, n for none.
    std::size_t first_high;
    // Sums in 16-bit fields, as byte_table has them: at most class_limit
    // bytes add at most 4 each.
    std::uint64_t points = 0, letters = 0, signs = 0;
    static_assert(class_limit * 4 < 65536);

    scanner(const std::uint8_t *piece, std::size_t size, carry from_last,
            std::uint64_t classes, bool after_nul)
        : p(piece), n(size), c(from_last), budget(classes), follow(!after_nul),
          first_high(size)
    {
    }

    // The classes of the byte above 0x7F at i, in its context: after a small
    // ASCII letter, after itself, or alone.
    void classify(std::size_t i)
    {
        const unsigned b = p[i];
        const byte_sums &sums = byte_table[b - 0x80u];
        const unsigned before = i > 0 ? p[i - 1] : c.last;
        const unsigned x = before == b          ? again
                           : before - 'a' < 26u ? in_word
                                                : alone;
        points += sums.points[x];
        letters += sums.letters;
        signs += sums.signs;
        --budget;
    }

    // The bytes above 0x7F of the 64 from base whose mask is given, in
    // order, while the budget lasts.
    void classify_mask(std::size_t base, std::uint64_t high)
    {
        for (; high != 0 && budget > 0; high &= high - 1)
            classify(base + static_cast<std::size_t>(std::countr_zero(high)));
    }

    // The byte at i, the next of UTF-8: it goes on the open sequence, or
    // breaks it and may begin the next. An ASCII byte breaks it too.
    void step(std::size_t i)
    {
        const unsigned b = p[i];
        if (b < 0x80) {
            invalid += c.need > 0;
            c.need = 0;
            return;
        }
        first_high = std::min(first_high, i);
        if (budget > 0)
            classify(i);
        if (c.need > 0 && b >= c.lo && b <= c.hi) {
            utf8 += --c.need == 0;
            c.lo = 0x80, c.hi = 0xBF;
            return;
        }
        const byte_sums &lead = byte_table[b - 0x80u];
        invalid += (c.need > 0) + (lead.need == 0);
        c.need = lead.need, c.lo = lead.lo, c.hi = lead.hi;
    }
};

// Byte b's counts in 16-bit fields: CR, LF, NUL, a stray control.
constexpr std::array<std::uint64_t, 256> make_single_bytes()
{
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = std::uint64_t{b == CR} | std::uint64_t{b == LF} << 16 |
               std::uint64_t{b == 0} << 32 |
               std::uint64_t{stray_control(static_cast<std::uint8_t>(b))} << 48;
    return t;
}

inline constexpr std::array<std::uint64_t, 256> single_bytes =
    make_single_bytes();

// Bytes a span may have, for its 16-bit fields.
inline constexpr std::size_t span_limit = 65535;

// The bytes from `from` to `to` of the piece, at most span_limit, with no
// branch on what they are but for UTF-8; a CR LF counts at its CR.
inline void count_span(std::size_t from, std::size_t to, scanner &sc, tally &t)
{
    std::uint64_t fields = 0, high = 0, crlf = 0;
    for (std::size_t i = from; i < to; ++i) {
        const unsigned b = sc.p[i];
        const unsigned next = i + 1 < sc.n ? sc.p[i + 1] : 0;
        fields += single_bytes[b];
        high += b >> 7;
        crlf += unsigned{b == CR} & unsigned{next == LF};
        if (sc.follow) {
            sc.step(i);
            sc.follow = b != 0;
        }
    }
    t.cr += fields & 0xFFFF, t.lf += fields >> 16 & 0xFFFF;
    t.nul += fields >> 32 & 0xFFFF, t.control += fields >> 48;
    t.high += high, t.crlf += crlf;
}

// Counts the piece, a byte at a time: the counter of the scalar kernel.
void count_portable(const std::uint8_t *p, std::size_t n, scanner &sc,
                    tally &t);

} // namespace pembrix::guess
