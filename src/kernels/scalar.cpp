// The portable kernel, and the reference every other kernel must match byte
// for byte.
//
// Each operation works through its input eight bytes at a time: it reads the
// eight bytes, then writes what they become, so that writing never overtakes
// reading when out is in; a plain loop does the last few bytes. No branch
// depends on the data, so that dense line ends cost no more than letters.
//
// `#pragma GCC unroll` (GCC and Clang) writes the eight steps out even at -O2,
// where GCC would otherwise keep an inner loop and the eight bytes in memory,
// and run at half the speed.
#include <array>
#include <cstring>

#include "kernels/kernels.h"

namespace pembrix {
namespace {

constexpr std::size_t block = 8; // the 8 of each #pragma GCC unroll

// A block's bytes, all read before any is written.
[[gnu::always_inline]] inline void read_block(std::uint8_t (&b)[block],
                                              const std::uint8_t *in)
{
#pragma GCC unroll 8
    for (std::size_t k = 0; k < block; ++k)
        b[k] = in[k];
}

void translate(const convrow &row, const std::uint8_t *in, std::uint8_t *out,
               std::size_t n)
{
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        std::uint8_t b[block];
        read_block(b, in + i);
#pragma GCC unroll 8
        for (std::size_t k = 0; k < block; ++k)
            out[i + k] = row[b[k]];
    }
    for (; i < n; ++i)
        out[i] = row[in[i]];
}

// A byte is dropped when it and the byte before it are CR LF. Every byte is
// written, and the write pointer moves on only past the bytes kept.
std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                             std::uint8_t *out, std::size_t n, bool &after_cr)
{
    constexpr unsigned crlf = CR << 8 | LF;
    unsigned prev = after_cr ? CR : 0; // the byte before, or one that is no CR
    std::uint8_t *const begin = out;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        std::uint8_t b[block];
        read_block(b, in + i);
#pragma GCC unroll 8
        for (std::size_t k = 0; k < block; ++k) {
            *out = row[b[k]];
            out += (prev << 8 | b[k]) != crlf;
            prev = b[k];
        }
    }
    for (; i < n; ++i) {
        const std::uint8_t b = in[i];
        *out = row[b];
        out += (prev << 8 | b) != crlf;
        prev = b;
    }
    after_cr = prev == CR;
    return static_cast<std::size_t>(out - begin);
}

std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                             const std::uint8_t *in, std::uint8_t *out,
                             std::size_t n)
{
    std::uint8_t *const begin = out;
    // A few bytes, such as those a vector kernel leaves, are not worth the
    // table below: each writes a CR, which the translation overwrites unless
    // the byte is the mark.
    if (n < 64) {
        for (std::size_t i = 0; i < n; ++i) {
            *out = CR;
            out += in[i] == mark;
            *out++ = row[in[i]];
        }
        return static_cast<std::size_t>(out - begin);
    }

    // The two bytes written for each input byte: CR and its translation for
    // the mark; for any other byte its translation twice, of which only the
    // first counts and the next byte's output overwrites the second. That
    // copy can lie one byte past the bytes returned, never past 2 * n: after
    // a byte that is not the mark, the output so far is shorter than twice
    // the input so far.
    struct two {
        std::uint8_t bytes[2];
    };
    std::array<two, 256> becomes;
    for (unsigned v = 0; v < 256; ++v)
        becomes[v] = v == mark ? two{{CR, row[v]}} : two{{row[v], row[v]}};

    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        std::uint8_t b[block];
        read_block(b, in + i);
        // Within the block the output of byte k starts at k plus the CRs
        // added before it: one running sum, and out moves once per block.
        std::size_t added = 0;
#pragma GCC unroll 8
        for (std::size_t k = 0; k < block; ++k) {
            std::memcpy(out + k + added, becomes[b[k]].bytes, 2);
            added += b[k] == mark;
        }
        out += block + added;
    }
    for (; i < n; ++i) {
        const std::uint8_t b = in[i];
        std::memcpy(out, becomes[b].bytes, 2);
        out += 1 + (b == mark);
    }
    return static_cast<std::size_t>(out - begin);
}

// Eight bytes at a time: a word with a high bit set, or a byte equal to
// stop, ends the run within it.
std::size_t ascii_prefix(const std::uint8_t *in, std::size_t n,
                         std::uint8_t stop)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const std::uint64_t stops = ones * stop;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        std::uint64_t w;
        std::memcpy(&w, in + i, block);
        const std::uint64_t x = w ^ stops; // a zero byte where w has stop
        if (((x - ones) & ~x & highs) | (w & highs))
            break;
    }
    while (i < n && in[i] < 0x80 && in[i] != stop)
        ++i;
    return i;
}

// The modes into UTF-8 do every byte of the scalar kernel themselves.
encoded encode_utf8(const utf8_encoder &, const std::uint8_t *, std::uint8_t *,
                    std::size_t, bool &)
{
    return {};
}

encoded decode_utf8(const utf8_decoder &, const std::uint8_t *, std::uint8_t *,
                    std::size_t)
{
    return {};
}

} // namespace

const kernel scalar_kernel = {"scalar",
                              {},
                              translate,
                              drop_lf_after_cr,
                              insert_cr_before,
                              ascii_prefix,
                              encode_utf8,
                              decode_utf8,
                              guess::count_portable};

} // namespace pembrix
