// NEON (every aarch64 CPU): a row is four 64-byte tables for the
// four-register table lookup, one lookup for every kind of row. Line ends
// are dropped or inserted 8 bytes at a time through the shuffle controls of
// frame/shuffles.h, in blocks that have any.
#include "kernels/frame/rows.h"
#include "kernels/frame/utf8_modes.h"
#include "kernels/kernels.h"

#ifdef __aarch64__

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstring>

#include "kernels/frame/shuffles.h"

// The kernel, declared once: its name; every aarch64 CPU has NEON, so it
// needs nothing of the CPU and its code no target of its own.
#define PEMBRIX_KERNEL neon_kernel
#define PEMBRIX_NAME "neon"
#define PEMBRIX_NEEDS                                                          \
    {                                                                          \
    }
#define PEMBRIX_TARGET
#define PEMBRIX_HELPER inline
#define PEMBRIX_LOOP __attribute__((noinline))

namespace pembrix {
namespace {

using rows::ascii;

using vec = uint8x16_t;

constexpr std::size_t block = 16;
constexpr std::size_t group = block;

struct table {
    uint8x16x4_t q[4];
};

table load(const convrow &row, int)
{
    table t;
    for (int i = 0; i < 4; ++i)
        t.q[i] = vld1q_u8_x4(row.data() + 64 * i);
    return t;
}

// A lookup gives 0 for an index past its 64 bytes.
uint8x16_t lookup(const table &t, uint8x16_t x)
{
    const uint8x16_t step = vdupq_n_u8(64);
    uint8x16_t r = vqtbl4q_u8(t.q[0], x);
    for (int i = 1; i < 4; ++i) {
        x = vsubq_u8(x, step);
        r = vorrq_u8(r, vqtbl4q_u8(t.q[i], x));
    }
    return r;
}

// Bit j set where byte j of m is all ones.
unsigned bits_of(uint8x16_t m)
{
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                        1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(m, vld1q_u8(weights));
    return vaddv_u8(vget_low_u8(bits)) |
           static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8;
}

// Bit j set where byte j of x is byte.
unsigned equal(uint8x16_t x, std::uint8_t byte)
{
    return bits_of(vceqq_u8(x, vdupq_n_u8(byte)));
}

unsigned above_ascii(uint8x16_t x)
{
    return bits_of(vcltzq_s8(vreinterpretq_s8_u8(x)));
}

unsigned below(uint8x16_t x, std::uint8_t byte)
{
    return bits_of(vcltq_u8(x, vdupq_n_u8(byte)));
}

unsigned ones64(std::uint64_t m)
{
    return static_cast<unsigned>(std::popcount(m));
}

template <ascii>
void translate_group(const table &t, const std::uint8_t *in, std::uint8_t *out)
{
    vst1q_u8(out, lookup(t, vld1q_u8(in)));
}

// Any number of bytes to drop, 8 at a time. Every store ends within the
// bytes already read: in place is safe.
void many(rows::drop, uint8x16_t y, unsigned drop, std::uint8_t *out,
          std::size_t &o)
{
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = drop >> 8 * g & 0xFF;
        uint8x8_t control = vld1_u8(shuffles::compress[m].data());
        control = vadd_u8(control, vdup_n_u8(static_cast<uint8_t>(8 * g)));
        vst1_u8(out + o, vqtbl1_u8(y, control));
        o += 8 - static_cast<std::size_t>(std::popcount(m));
    }
}

// At most one, for frame/into_utf8.h: the same steps.
void one(rows::drop d, uint8x16_t y, unsigned drop, std::uint8_t *out,
         std::size_t &o)
{
    many(d, y, drop, out, o);
}

// Any number of CRs to insert, 8 bytes at a time.
void many(rows::insert, uint8x16_t y, unsigned marks, std::uint8_t *out,
          std::size_t &o)
{
    // A marked byte's CR LF, at places 8 and 9 of each group.
    const uint8x8_t line_end = vcreate_u8(shuffles::crlf);
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = marks >> 8 * g & 0xFF;
        const uint8x16_t half =
            vcombine_u8(g ? vget_high_u8(y) : vget_low_u8(y), line_end);
        const uint8x16_t spread =
            vqtbl1q_u8(half, vld1q_u8(shuffles::expand[m].data()));
        // At most 16 bytes, and out holds 2 * n.
        vst1q_u8(out + o, spread);
        o += 8 + static_cast<std::size_t>(std::popcount(m));
    }
}

// The line-end loop over as many whole blocks as fit; returns the bytes
// read. A block without line ends is stored as it is looked up.
template <ascii, class Op>
std::size_t line_end_rows(const table &t, const std::uint8_t *in,
                          std::uint8_t *out, std::size_t n, std::size_t &o,
                          Op &op)
{
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        const uint8x16_t x = vld1q_u8(in + i);
        const unsigned ends = op.ends(x);
        const uint8x16_t y = lookup(t, x);
        if (!ends) {
            vst1q_u8(out + o, y);
            o += block;
            continue;
        }
        many(op, y, ends, out, o);
    }
    return i;
}

uint8x16_t load_block(const std::uint8_t *p)
{
    return vld1q_u8(p);
}

// Into UTF-8 (frame/into_utf8.h): a row's upper half as two tables of 64,
// which give 0 for the bytes below 0x80.
struct utf8_upper {
    uint8x16x4_t q[2];
};

utf8_upper load_upper(const convrow &row)
{
    return {{vld1q_u8_x4(row.data() + 128), vld1q_u8_x4(row.data() + 192)}};
}

void upper_pair(const utf8_upper &first, const utf8_upper &second, uint8x16_t x,
                uint8x16_t &f, uint8x16_t &s)
{
    const uint8x16_t y = vsubq_u8(x, vdupq_n_u8(128)),
                     z = vsubq_u8(x, vdupq_n_u8(192));
    f = vorrq_u8(vqtbl4q_u8(first.q[0], y), vqtbl4q_u8(first.q[1], z));
    s = vorrq_u8(vqtbl4q_u8(second.q[0], y), vqtbl4q_u8(second.q[1], z));
}

uint8x16_t where_high(uint8x16_t x, uint8x16_t a, uint8x16_t b)
{
    return vbslq_u8(vcltzq_s8(vreinterpretq_s8_u8(x)), b, a);
}

void pairs(uint8x16_t a, uint8x16_t b, uint8x16_t (&p)[2])
{
    p[0] = vzip1q_u8(a, b);
    p[1] = vzip2q_u8(a, b);
}

#include "kernels/frame/into_utf8.h" // the blocks into UTF-8

// From UTF-8 (frame/decode.h): the row with its halves swapped, so that
// its index takes bits 6 and 7 from the lead's bits 0 and 1 as they are,
// inserted by a shift; C4 and C5 then come before C2 and C3.
struct pair_table {
    table bytes;
};

pair_table load_pairs(const utf8_decoder &d)
{
    convrow swapped;
    for (unsigned k = 0; k < 256; ++k)
        swapped[k] = d.pairs[k ^ 0x80];
    return {load(swapped, 0)};
}

struct pairs_found {
    uint8x16_t y;
    unsigned leads, conts, unknown, replaced;
};

PEMBRIX_HELPER pairs_found look_up_pairs(const pair_table &t, uint8x16_t x)
{
    const uint8x16_t conts =
        vceqq_u8(vandq_u8(x, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
    const uint8x16_t leads =
        vcltq_u8(vsubq_u8(x, vdupq_n_u8(0xC2)), vdupq_n_u8(4));
    const uint8x16_t before = vextq_u8(vdupq_n_u8(0), x, 15);
    const uint8x16_t bytes = lookup(t.bytes, vsliq_n_u8(x, before, 6));
    const unsigned c = bits_of(conts);
    return {vbslq_u8(conts, bytes, x), bits_of(leads), c,
            bits_of(vandq_u8(conts, vceqzq_u8(bytes))),
            c & ~above_ascii(bytes)};
}

PEMBRIX_HELPER uint8x16_t with_byte(uint8x16_t y, std::uint8_t from,
                                    std::uint8_t to)
{
    return vbslq_u8(vceqq_u8(y, vdupq_n_u8(from)), vdupq_n_u8(to), y);
}

#include "kernels/frame/decode.h" // the blocks from UTF-8

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
