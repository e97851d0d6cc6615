// WebAssembly SIMD128: the SSE kernel's structure, with i8x16.swizzle as the
// byte shuffle. A swizzle gives 0 for every index of 16 or more, so a row is
// sixteen 16-byte tables looked up with the byte minus 16k (wrapping), which
// hits exactly one of them, joined with XOR; rows whose ASCII half is the
// identity but for at most one byte skip the lower eight, and translate
// looks up the bytes above 0x7F one by one in groups of 64 that hold only a
// few. Line ends: where none of four 16-byte blocks has more than one to
// drop or insert, each block moves by one byte past it with a single
// swizzle; denser blocks go 8 bytes at a time through the controls of
// kernel_shuffles.h, whose index 0x80 a swizzle also reads as 0.
#include "kernel_rows.h"
#include "kernel_shuffles.h"
#include "kernels.h"

#include <array>
#include <bit>
#include <cstring>

#ifdef __wasm_simd128__

#include <wasm_simd128.h>

// The kernel, declared once: its name; a WebAssembly engine that runs
// SIMD128 runs all of it, so it needs nothing more and its code no target of
// its own (the build gives -msimd128 to every file).
#define PEMBRIX_KERNEL simd128_kernel
#define PEMBRIX_NAME "simd128"
#define PEMBRIX_NEEDS                                                          \
    {                                                                          \
    }
#define PEMBRIX_TARGET
// The helpers, inlined into the loops whatever the compiler's estimate.
#define PEMBRIX_HELPER __attribute__((always_inline)) inline
#define PEMBRIX_LOOP __attribute__((noinline))

namespace pembrix {
namespace {

using rows::ascii;

using vec = v128_t;

constexpr std::size_t block = 16;
// Decisions are taken per group of blocks: text then goes one way nearly
// always, where a choice per block would be mispredicted.
constexpr unsigned blocks = 4;
constexpr std::size_t group = blocks * block;

struct table {
    // Each half of the row as 8 tables of 16 bytes. Where the lower half is
    // not looked up, which leaves every byte as it was, the upper half is
    // stored XOR the identity.
    v128_t lower[8], upper[8];
    v128_t from, flip; // the one change, as from ^ to
    ascii kind;
    const convrow *row;
};

PEMBRIX_TARGET table load(const convrow &row, int unused)
{
    table t;
    t.row = &row;
    const rows::ascii_half h = rows::classify(row, unused);
    t.kind = h.kind;
    t.from = wasm_u8x16_splat(h.from);
    t.flip = wasm_u8x16_splat(static_cast<std::uint8_t>(h.from ^ h.to));

    const v128_t step = wasm_u8x16_splat(16);
    v128_t identity = wasm_u8x16_make(128, 129, 130, 131, 132, 133, 134, 135,
                                      136, 137, 138, 139, 140, 141, 142, 143);
    for (int k = 0; k < 8; ++k) {
        t.lower[k] = wasm_v128_load(&row[16 * k]);
        t.upper[k] = wasm_v128_load(&row[128 + 16 * k]);
        if (t.kind != ascii::general) {
            t.upper[k] = wasm_v128_xor(t.upper[k], identity);
            identity = wasm_i8x16_add(identity, step);
        }
    }
    return t;
}

// Looks up the bytes of one half of the row, given as y: the bytes of that
// half as 0 to 127, those of the other as 128 to 255. y - 16k is below 16 for
// the one table k that holds y's entry; every other swizzle gives 0.
PEMBRIX_HELPER v128_t half(const v128_t *tab, v128_t y)
{
    v128_t r[2] = {wasm_i8x16_swizzle(tab[0], y), wasm_i64x2_splat(0)};
    const v128_t step = wasm_u8x16_splat(16);
    for (int k = 1; k < 8; ++k) {
        y = wasm_i8x16_sub(y, step);
        r[k & 1] = wasm_v128_xor(r[k & 1], wasm_i8x16_swizzle(tab[k], y));
    }
    return wasm_v128_xor(r[0], r[1]);
}

// The bytes below 0x80 looked up, the others left as they are.
template <ascii kind> PEMBRIX_HELPER v128_t lower(const table &t, v128_t x)
{
    if constexpr (kind == ascii::one_change)
        return wasm_v128_xor(x,
                             wasm_v128_and(wasm_i8x16_eq(x, t.from), t.flip));
    else if constexpr (kind == ascii::general)
        return half(t.lower, x);
    return x;
}

template <ascii kind> PEMBRIX_HELPER v128_t lookup(const table &t, v128_t x)
{
    return wasm_v128_xor(
        lower<kind>(t, x),
        half(t.upper, wasm_v128_xor(x, wasm_u8x16_splat(128))));
}

PEMBRIX_HELPER v128_t load_block(const std::uint8_t *p)
{
    return wasm_v128_load(p);
}

// A bit for each byte of x that is byte, byte 0 the lowest.
PEMBRIX_HELPER std::uint32_t equal(v128_t x, std::uint8_t byte)
{
    return wasm_i8x16_bitmask(wasm_i8x16_eq(x, wasm_u8x16_splat(byte)));
}

PEMBRIX_HELPER v128_t load8(const std::uint8_t *p)
{
    return wasm_v128_load64_zero(p);
}

// The number of bits set in an 8-bit mask.
PEMBRIX_HELPER unsigned ones(unsigned m)
{
    return static_cast<unsigned>(std::popcount(m));
}

// The place of the one marked byte of a 16-bit mask; 16 for none.
PEMBRIX_HELPER unsigned place(std::uint32_t marks)
{
    return static_cast<unsigned>(std::countr_zero(marks | 0x10000));
}

// Swizzle controls for a block with one byte to drop or one CR to insert at
// place p; p = 16 leaves the block as it is. A CR's place selects no byte;
// after a drop the last place is left to the next block.
using control = std::array<std::uint8_t, 16>;

constexpr std::array<control, 17> make_moves(bool insert)
{
    std::array<control, 17> t{};
    for (unsigned p = 0; p <= 16; ++p)
        for (unsigned j = 0; j < 16; ++j)
            t[p][j] = static_cast<std::uint8_t>(j < p     ? j
                                                : !insert ? j + 1
                                                : j == p  ? 0x80
                                                          : j - 1);
    return t;
}
constexpr std::array<control, 17> drop_one_at = make_moves(false);
constexpr std::array<control, 17> insert_one_at = make_moves(true);

PEMBRIX_HELPER v128_t load_control(const control &c)
{
    return wasm_v128_load(c.data());
}

// Text has about two bytes above 0x7F in 64: where the lower half of the row
// needs no tables, looking them up one by one costs less than the upper
// tables. Up to this many in a group of 64.
constexpr unsigned few = 4;

// A group's first `few` bytes above 0x7F: their places and translations.
// Places left over name byte 63, whose translation is written again.
struct few_bytes {
    unsigned at[few];
    std::uint8_t to[few];
};

// True if the group (64 bytes at in, bit j of high set where byte j is above
// 0x7F) has no more than `few` of them.
PEMBRIX_HELPER bool look_up_few(const convrow &row, const std::uint8_t *in,
                                std::uint64_t high, few_bytes &f)
{
    for (unsigned j = 0; j < few; ++j) {
        f.at[j] = static_cast<unsigned>(std::countr_zero(high | 1ull << 63));
        f.to[j] = row[in[f.at[j]]];
        high &= high - 1;
    }
    return !high;
}

struct group_bytes {
    v128_t x[blocks];
};

// The bytes above 0x7F of a group, one bit each.
PEMBRIX_HELPER std::uint64_t high_bytes(const group_bytes &g)
{
    std::uint64_t m = 0;
    for (unsigned k = 0; k < blocks; ++k)
        m |= std::uint64_t{wasm_i8x16_bitmask(g.x[k])} << 16 * k;
    return m;
}

// A group's translation y; true where its few bytes above 0x7F are left out
// of y, to be written from f after y is stored. The branches go mostly one
// way on text and on binary data alike.
template <ascii kind>
PEMBRIX_HELPER bool look_up_group(const table &t, const std::uint8_t *in,
                                  const group_bytes &g, v128_t (&y)[blocks],
                                  few_bytes &f)
{
    const std::uint64_t high = high_bytes(g);
    if (!high || (kind != ascii::general && look_up_few(*t.row, in, high, f))) {
        for (unsigned k = 0; k < blocks; ++k)
            y[k] = lower<kind>(t, g.x[k]);
        return high;
    }
    for (unsigned k = 0; k < blocks; ++k)
        y[k] = lookup<kind>(t, g.x[k]);
    return false;
}

// A block's lookup in a group with many line ends, plain if the group is all
// ASCII: dense line ends mostly come with plain ASCII, which needs no upper
// tables. Groups with at most one a block do not ask, as text mostly has a
// byte above 0x7F in 64 and the branch would cost it more than it saves.
template <ascii kind>
PEMBRIX_HELPER v128_t dense_lookup(const table &t, v128_t x, bool plain)
{
    if (kind != ascii::general && plain)
        return lower<kind>(t, x);
    return lookup<kind>(t, x);
}

// One block's translation y with at most one byte to drop.
PEMBRIX_HELPER void one(rows::drop, v128_t y, std::uint32_t drop,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(drop);
    rows::store(out + o, wasm_i8x16_swizzle(y, load_control(drop_one_at[p])));
    o += 15 + (p >> 4);
}

// Any number of bytes to drop, in one swizzle: the lower 8 bytes' control
// joined with the upper 8's, moved down by the bytes the lower 8 lose.
PEMBRIX_HELPER void many(rows::drop, v128_t y, std::uint32_t drop,
                         std::uint8_t *out, std::size_t &o)
{
    const unsigned low = drop & 0xFF, high = drop >> 8;
    const v128_t control = wasm_v128_or(
        load8(shuffles::compress[low].data()),
        load_block(&shuffles::compress_upper[16 * high + ones(low)]));
    rows::store(out + o, wasm_i8x16_swizzle(y, control));
    o += 16u - ones(low) - ones(high);
}

// One block's translation y with at most one CR to insert, at place p.
// The marked byte becomes LF, whatever y holds there.
PEMBRIX_HELPER void insert_at(v128_t y, unsigned p, std::uint8_t *out)
{
    // The last byte, pushed out of the block by the CR; the second store
    // writes over the rest, and the line end over bytes p and p + 1. With no
    // CR, p is 16: those bytes are the first of what follows, which is
    // written later.
    rows::store(out + 1, y);
    rows::store(out, wasm_i8x16_swizzle(y, load_control(insert_one_at[p])));
    std::memcpy(out + p, &shuffles::crlf, 2); // WebAssembly is little-endian
}

PEMBRIX_HELPER void one(rows::insert, v128_t y, std::uint32_t marks,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(marks);
    insert_at(y, p, out + o);
    o += 17 - (p >> 4);
}

// Any number of CRs to insert, 8 bytes at a time.
PEMBRIX_HELPER void many(rows::insert, v128_t y, std::uint32_t marks,
                         std::uint8_t *out, std::size_t &o)
{
    // Each group in the low 8 bytes, CR LF above.
    const v128_t line_ends = wasm_u16x8_splat(shuffles::crlf);
    const v128_t groups[2] = {wasm_i64x2_shuffle(y, line_ends, 0, 2),
                              wasm_i64x2_shuffle(y, line_ends, 1, 3)};
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = marks >> 8 * g & 0xFF;
        const v128_t control = wasm_v128_load(shuffles::expand[m].data());
        rows::store(out + o, wasm_i8x16_swizzle(groups[g], control));
        o += 8u + ones(m);
    }
}

template <ascii kind>
PEMBRIX_HELPER void translate_group(const table &t, const std::uint8_t *in,
                                    std::uint8_t *out)
{
    group_bytes g;
    rows::load_each(g.x, in);
    v128_t y[blocks];
    few_bytes f{};
    const bool patch = look_up_group<kind>(t, in, g, y, f);
    for (unsigned k = 0; k < blocks; ++k)
        rows::store(out + k * block, y[k]);
    if (patch)
        for (unsigned j = 0; j < few; ++j)
            out[f.at[j]] = f.to[j];
}

// The line-end loop over as many whole groups, then blocks, as fit; returns
// the bytes read. Where no block of a group has more than one line end,
// each moves past its one; otherwise all four take the path for many.
template <ascii kind, class Op>
PEMBRIX_HELPER std::size_t line_end_rows(const table &t, const std::uint8_t *in,
                                         std::uint8_t *out, std::size_t n,
                                         std::size_t &o, Op &op)
{
    std::size_t i = 0;
    for (; i + group <= n; i += group) {
        group_bytes g;
        rows::load_each(g.x, in + i);
        std::uint32_t ends[blocks], several = 0;
        for (unsigned k = 0; k < blocks; ++k) {
            ends[k] = op.ends(g.x[k]);
            several |= ends[k] & (ends[k] - 1);
        }
        if (!several) {
            // Each block moved as soon as it is looked up: four lookups
            // held at once run out of registers.
            for (unsigned k = 0; k < blocks; ++k)
                one(op, lookup<kind>(t, g.x[k]), ends[k], out, o);
            continue;
        }
        const bool plain = !high_bytes(g);
        for (unsigned k = 0; k < blocks; ++k)
            many(op, dense_lookup<kind>(t, g.x[k], plain), ends[k], out, o);
    }
    for (; i + block <= n; i += block) {
        const v128_t x = load_block(in + i);
        many(op, lookup<kind>(t, x), op.ends(x), out, o);
    }
    return i;
}

#include "kernel_loops.h" // the loops, then the kernel

#endif
