// SSSE3 and SSE4.1, for the x86-64 CPUs without AVX2: the AVX2 kernel's
// structure at half the width. A row is sixteen 16-byte tables looked up
// with byte shuffles, joined with XOR; rows whose ASCII half is the identity
// but for at most one byte skip the lower eight, and translate looks up the
// bytes above 0x7F one by one in groups of 64 that hold only a few. Line
// ends: where none of four 16-byte blocks has more than one to drop or
// insert, each block moves by one byte past it with a single shuffle; denser
// blocks go 8 bytes at a time through the controls of kernel_shuffles.h, and
// skip the upper tables where the group is plain ASCII. Some of these CPUs
// lack POPCNT, so counts come from a table.
#include "kernel_rows.h"
#include "kernel_shuffles.h"
#include "kernels.h"

#include <array>
#include <cstring>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

// The kernel, declared once: its name, and the instruction sets its code is
// built for, of which x86_needs makes the check of the CPU.
#define PEMBRIX_KERNEL sse_kernel
#define PEMBRIX_NAME "sse"
#define PEMBRIX_ISA "ssse3,sse4.1"
#define PEMBRIX_NEEDS x86_needs(PEMBRIX_ISA)
#define PEMBRIX_TARGET __attribute__((target(PEMBRIX_ISA)))
// The helpers, inlined into the loops whatever the compiler's estimate.
#define PEMBRIX_HELPER                                                         \
    __attribute__((target(PEMBRIX_ISA), always_inline)) inline
#define PEMBRIX_LOOP __attribute__((target(PEMBRIX_ISA), noinline))

namespace pembrix {
namespace {

using rows::ascii;

constexpr std::size_t block = 16;
// Decisions are taken per group of blocks: text then goes one way nearly
// always, where a choice per block would be mispredicted.
constexpr unsigned blocks = 4;
constexpr std::size_t group = blocks * block;

struct table {
    // Each half of the row as 8 tables of 16 bytes, in differences: the
    // half's first table as it is, each later one XOR the one before. Where
    // the lower half is not looked up, which leaves every byte as it was,
    // the upper half is stored XOR the identity.
    __m128i lower[8], upper[8];
    __m128i from, flip; // the one change, as from ^ to
    ascii kind;
    const convrow *row;
};

PEMBRIX_TARGET table load(const convrow &row, int unused)
{
    table t;
    t.row = &row;
    const rows::ascii_half h = rows::classify(row, unused);
    t.kind = h.kind;
    t.from = _mm_set1_epi8(static_cast<char>(h.from));
    t.flip = _mm_set1_epi8(static_cast<char>(h.from ^ h.to));

    const __m128i step = _mm_set1_epi8(16);
    __m128i identity = _mm_add_epi8(
        _mm_set1_epi8(-128),
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m128i before = _mm_setzero_si128();
    for (int h = 0; h < 8; ++h) {
        const __m128i part =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&row[16 * h]));
        t.lower[h] = _mm_xor_si128(part, before);
        before = part;
    }
    before = _mm_setzero_si128();
    for (int h = 0; h < 8; ++h) {
        __m128i part = _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(&row[128 + 16 * h]));
        if (t.kind != ascii::general) {
            part = _mm_xor_si128(part, identity);
            identity = _mm_add_epi8(identity, step);
        }
        t.upper[h] = _mm_xor_si128(part, before);
        before = part;
    }
    return t;
}

// Looks up the bytes of one half of the row, given as y: the bytes of that
// half as 0 to 127, those of the other as negative. For y = 16n + l of this
// half, y - 16k (saturating) keeps l in its low four bits and has its top
// bit clear exactly where k <= n, so the shuffles XOR the differences of
// tables 0 to n into table n's entry l; for a byte of the other half every
// shuffle gives 0. No blends: they are slow on some of these CPUs.
PEMBRIX_HELPER __m128i half(const __m128i *tab, __m128i y)
{
    __m128i r[2] = {_mm_shuffle_epi8(tab[0], y), _mm_setzero_si128()};
    const __m128i step = _mm_set1_epi8(16);
    for (int k = 1; k < 8; ++k) {
        y = _mm_subs_epi8(y, step);
        r[k & 1] = _mm_xor_si128(r[k & 1], _mm_shuffle_epi8(tab[k], y));
    }
    return _mm_xor_si128(r[0], r[1]);
}

// The bytes below 0x80 looked up, the others left as they are.
template <ascii kind> PEMBRIX_HELPER __m128i lower(const table &t, __m128i x)
{
    if constexpr (kind == ascii::one_change)
        return _mm_xor_si128(x,
                             _mm_and_si128(_mm_cmpeq_epi8(x, t.from), t.flip));
    else if constexpr (kind == ascii::general)
        return half(t.lower, x);
    return x;
}

template <ascii kind> PEMBRIX_HELPER __m128i lookup(const table &t, __m128i x)
{
    return _mm_xor_si128(lower<kind>(t, x),
                         half(t.upper, _mm_xor_si128(x, _mm_set1_epi8(-128))));
}

PEMBRIX_HELPER __m128i load_block(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

PEMBRIX_HELPER __m128i load8(const std::uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// The number of bits set in each 8-bit mask.
constexpr std::array<std::uint8_t, 256> make_ones()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 1; m < 256; ++m)
        t[m] = static_cast<std::uint8_t>(t[m >> 1] + (m & 1));
    return t;
}
constexpr std::array<std::uint8_t, 256> ones = make_ones();

// A block, as kernel_loops.h takes it, and a bit for each of its bytes that
// is byte, byte 0 the lowest.
using vec = __m128i;

PEMBRIX_HELPER std::uint32_t equal(__m128i x, std::uint8_t byte)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(byte)))));
}

// The place of the one marked byte of a 16-bit mask; 16 for none.
PEMBRIX_HELPER unsigned place(std::uint32_t marks)
{
    return static_cast<unsigned>(__builtin_ctz(marks | 0x10000));
}

// Shuffle controls for a block with one byte to drop or one CR to insert at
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
alignas(16) constexpr std::array<control, 17> drop_one_at = make_moves(false);
alignas(16) constexpr std::array<control, 17> insert_one_at = make_moves(true);

PEMBRIX_HELPER __m128i load_control(const control &c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(c.data()));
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
        f.at[j] = static_cast<unsigned>(__builtin_ctzll(high | 1ull << 63));
        f.to[j] = row[in[f.at[j]]];
        high &= high - 1;
    }
    return !high;
}

struct group_bytes {
    __m128i x[blocks];
};

// The bytes above 0x7F of a group, one bit each.
PEMBRIX_HELPER std::uint64_t high_bytes(const group_bytes &g)
{
    std::uint64_t m = 0;
    for (unsigned k = 0; k < blocks; ++k)
        m |=
            std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(g.x[k])))
            << 16 * k;
    return m;
}

// A group's translation y; true where its few bytes above 0x7F are left out
// of y, to be written from f after y is stored. The branches go mostly one
// way on text and on binary data alike.
template <ascii kind>
PEMBRIX_HELPER bool look_up_group(const table &t, const std::uint8_t *in,
                                  const group_bytes &g, __m128i (&y)[blocks],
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
PEMBRIX_HELPER __m128i dense_lookup(const table &t, __m128i x, bool plain)
{
    if (kind != ascii::general && plain)
        return lower<kind>(t, x);
    return lookup<kind>(t, x);
}

// One block's translation y with at most one byte to drop.
PEMBRIX_HELPER void one(rows::drop, __m128i y, std::uint32_t drop,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(drop);
    rows::store(out + o, _mm_shuffle_epi8(y, load_control(drop_one_at[p])));
    o += 15 + (p >> 4);
}

// Any number of bytes to drop, in one shuffle: the lower 8 bytes' control
// joined with the upper 8's, moved down by the bytes the lower 8 lose.
PEMBRIX_HELPER void many(rows::drop, __m128i y, std::uint32_t drop,
                         std::uint8_t *out, std::size_t &o)
{
    const unsigned low = drop & 0xFF, high = drop >> 8;
    const __m128i control = _mm_or_si128(
        load8(shuffles::compress[low].data()),
        load_block(&shuffles::compress_upper[16 * high + ones[low]]));
    rows::store(out + o, _mm_shuffle_epi8(y, control));
    o += 16u - ones[low] - ones[high];
}

// One block's translation y with at most one CR to insert, at place p.
// The marked byte becomes LF, whatever y holds there.
PEMBRIX_HELPER void insert_at(__m128i y, unsigned p, std::uint8_t *out)
{
    // The last byte, pushed out of the block by the CR; the second store
    // writes over the rest, and the line end over bytes p and p + 1. With no
    // CR, p is 16: those bytes are the first of what follows, which is
    // written later.
    rows::store(out + 1, y);
    rows::store(out, _mm_shuffle_epi8(y, load_control(insert_one_at[p])));
    std::memcpy(out + p, &shuffles::crlf, 2); // x86 is little-endian
}

PEMBRIX_HELPER void one(rows::insert, __m128i y, std::uint32_t marks,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(marks);
    insert_at(y, p, out + o);
    o += 17 - (p >> 4);
}

// Any number of CRs to insert, 8 bytes at a time.
PEMBRIX_HELPER void many(rows::insert, __m128i y, std::uint32_t marks,
                         std::uint8_t *out, std::size_t &o)
{
    // Each group in the low 8 bytes, CR LF above.
    const __m128i line_ends = _mm_set1_epi16(shuffles::crlf);
    const __m128i groups[2] = {_mm_unpacklo_epi64(y, line_ends),
                               _mm_unpackhi_epi64(y, line_ends)};
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = marks >> 8 * g & 0xFF;
        const __m128i control = _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(shuffles::expand[m].data()));
        rows::store(out + o, _mm_shuffle_epi8(groups[g], control));
        o += 8u + ones[m];
    }
}

template <ascii kind>
PEMBRIX_HELPER void translate_group(const table &t, const std::uint8_t *in,
                                    std::uint8_t *out)
{
    group_bytes g;
    rows::load_each(g.x, in);
    __m128i y[blocks];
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
        const __m128i x = load_block(in + i);
        many(op, lookup<kind>(t, x), op.ends(x), out, o);
    }
    return i;
}

#include "kernel_loops.h" // the loops, then the kernel

#endif
