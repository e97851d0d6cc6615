// AVX2: a row is sixteen 16-byte tables; a byte's low nibble indexes all the
// tables of its half at once and its bits 4 to 6 pick the result through a
// tree of blends. Rows whose ASCII half is the identity but for at most one
// byte skip the lower tables. Line ends: a block of 32 bytes with at most one
// to drop or insert moves by one byte past it with a single blend; denser
// blocks go through the controls of frame/shuffles.h, each 16-byte lane in
// one shuffle to drop and each 8 bytes spread over 16 to insert, and runs of
// them in plain ASCII skip the upper tables.
#include "kernels/frame/rows.h"
#include "kernels/frame/shuffles.h"
#include "kernels/frame/utf8_modes.h"
#include "kernels/kernels.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstring>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

// The kernel, declared once: its name, and the instruction sets its code is
// built for, of which x86_needs makes the check of the CPU (AVX for the VEX
// encoding, and the register state the operating system must save, come
// with AVX2).
#define PEMBRIX_KERNEL avx2_kernel
#define PEMBRIX_NAME "avx2"
#define PEMBRIX_ISA "avx2,bmi,popcnt"
#define PEMBRIX_NEEDS x86_needs(PEMBRIX_ISA)
#define PEMBRIX_TARGET __attribute__((target(PEMBRIX_ISA)))
// The helpers, left to the compiler's estimate.
#define PEMBRIX_HELPER PEMBRIX_TARGET inline
#define PEMBRIX_LOOP __attribute__((target(PEMBRIX_ISA), noinline))

namespace pembrix {
namespace {

using rows::ascii;

struct table {
    __m256i lower[8], upper[8]; // row[16h .. 16h + 15], in both halves
    __m256i from, to;           // the one change, for ascii::one_change
    ascii kind;
};

constexpr std::size_t block = 32;
constexpr unsigned blocks = 2;
constexpr std::size_t group = blocks * block;

// A group's blocks.
struct vectors {
    using type = __m256i;
};
using group_blocks = rows::per_block<vectors, blocks>;

PEMBRIX_TARGET table load(const convrow &row, int unused)
{
    table t;
    for (int h = 0; h < 8; ++h) {
        t.lower[h] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&row[16 * h])));
        t.upper[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
            reinterpret_cast<const __m128i *>(&row[128 + 16 * h])));
    }
    const rows::ascii_half h = rows::classify(row, unused);
    t.from = _mm256_set1_epi8(static_cast<char>(h.from));
    t.to = _mm256_set1_epi8(static_cast<char>(h.to));
    t.kind = h.kind;
    return t;
}

// Shuffles and blends share two ports here, the logic ops have more: bit 4
// picks between two tables by the index's top bit, where a shuffle gives 0,
// and an OR joins them; only bits 5 and 6 take blends.
struct selectors {
    __m256i even, odd, bit5, bit6; // bits 5 and 6 brought up to bit 7
};

PEMBRIX_HELPER selectors split(__m256i x)
{
    // The nibble, with bit 4 carried into bit 7 or its complement there.
    const __m256i even = _mm256_add_epi8(
        _mm256_and_si256(x, _mm256_set1_epi8(0x1F)), _mm256_set1_epi8(0x70));
    const __m256i x2 = _mm256_add_epi8(x, x);
    return {even, _mm256_xor_si256(even, _mm256_set1_epi8(-128)),
            _mm256_add_epi8(x2, x2), x2};
}

// row[16 * h + nibble] for the h given by bits 4 to 6, from the 8 tables.
PEMBRIX_HELPER __m256i half(const __m256i *tab, const selectors &s)
{
    __m256i v[4];
    for (int h = 0; h < 4; ++h)
        v[h] = _mm256_or_si256(_mm256_shuffle_epi8(tab[2 * h], s.even),
                               _mm256_shuffle_epi8(tab[2 * h + 1], s.odd));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(v[0], v[1], s.bit5),
                              _mm256_blendv_epi8(v[2], v[3], s.bit5), s.bit6);
}

// The bytes below 0x80 looked up; for blocks that hold no others.
template <ascii kind> PEMBRIX_HELPER __m256i lower(const table &t, __m256i x)
{
    if constexpr (kind == ascii::one_change)
        return _mm256_blendv_epi8(x, t.to, _mm256_cmpeq_epi8(x, t.from));
    else if constexpr (kind == ascii::general)
        return half(t.lower, split(x));
    return x;
}

template <ascii kind> PEMBRIX_HELPER __m256i lookup(const table &t, __m256i x)
{
    const selectors s = split(x);
    __m256i low = x;
    if constexpr (kind == ascii::general)
        low = half(t.lower, s);
    else
        low = lower<kind>(t, x);
    return _mm256_blendv_epi8(low, half(t.upper, s), x);
}

// Whether a block needs only the lower half of the row; given the OR of
// several, whether they all do.
template <ascii kind> PEMBRIX_HELPER bool plain(__m256i x)
{
    return kind != ascii::general && !_mm256_movemask_epi8(x);
}

// A block, as frame/loops.h takes it, and a bit for each of its bytes that
// is byte, byte 0 the lowest.
using vec = __m256i;

PEMBRIX_HELPER std::uint32_t equal(__m256i x, std::uint8_t byte)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(byte)))));
}

PEMBRIX_HELPER std::uint32_t above_ascii(__m256i x)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
}

// A bit for each byte of x below byte: those that the minimum keeps.
PEMBRIX_HELPER std::uint32_t below(__m256i x, std::uint8_t byte)
{
    const __m256i most = _mm256_set1_epi8(static_cast<char>(byte - 1));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x, most), x)));
}

PEMBRIX_HELPER unsigned ones64(std::uint64_t m)
{
    return static_cast<unsigned>(std::popcount(m));
}

PEMBRIX_HELPER __m256i load_block(const std::uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Loaded at 32 - p, a mask of the bytes from p on; p = 32 gives none.
constexpr std::array<std::uint8_t, 64> make_ramp()
{
    std::array<std::uint8_t, 64> r{};
    for (unsigned k = 32; k < 64; ++k)
        r[k] = 0xFF;
    return r;
}
alignas(64) constexpr std::array<std::uint8_t, 64> ramp = make_ramp();

PEMBRIX_HELPER __m256i from(unsigned p)
{
    return load_block(ramp.data() + 32 - p);
}

// Byte j of the result is byte j + 1 of v, or byte j - 1.
PEMBRIX_HELPER __m256i down_one(__m256i v)
{
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}

PEMBRIX_HELPER __m256i up_one(__m256i v)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

// A group translated in place. Plain ASCII skips the upper tables: text has
// a byte above 0x7F in most 64 bytes, so the branch is mostly one way for it
// too.
template <ascii kind>
PEMBRIX_HELPER void look_up_group(const table &t, group_blocks &x)
{
    if (plain<kind>(_mm256_or_si256(x[0], x[1]))) {
        for (unsigned k = 0; k < blocks; ++k)
            x[k] = lower<kind>(t, x[k]);
        return;
    }
    for (unsigned k = 0; k < blocks; ++k)
        x[k] = lookup<kind>(t, x[k]);
}

// The group is read before any of it is written: out may be in.
template <ascii kind>
PEMBRIX_HELPER void translate_group(const table &t, const std::uint8_t *in,
                                    std::uint8_t *out)
{
    group_blocks x;
    rows::load_each(x, in);
    look_up_group<kind>(t, x);
    for (unsigned k = 0; k < blocks; ++k)
        rows::store(out + k * block, x[k]);
}

PEMBRIX_HELPER __m128i load8(const shuffles::control8 &c)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c.data()));
}

// The place of the one marked byte of a 32-bit mask; 32 for none.
PEMBRIX_HELPER unsigned place(std::uint32_t marks)
{
    return static_cast<unsigned>(std::countr_zero(marks));
}

// One block's translation y with at most one byte to drop.
PEMBRIX_HELPER void one(rows::drop, __m256i y, std::uint32_t drop,
                        std::uint8_t *out, std::size_t &o)
{
    rows::store(out + o, _mm256_blendv_epi8(y, down_one(y), from(place(drop))));
    o += block - (drop != 0);
}

PEMBRIX_HELPER __m128i load16(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

PEMBRIX_HELPER std::size_t ones(std::uint32_t m)
{
    return static_cast<std::size_t>(std::popcount(m));
}

// A lane's 16 bytes without those its 16-bit mask drops, in one shuffle:
// the lower 8 bytes' control joined with the upper 8's, moved down by the
// bytes the lower 8 lose (see frame/shuffles.h).
PEMBRIX_HELPER __m128i compress_control(std::uint32_t drop)
{
    const unsigned low = drop & 0xFF, high = drop >> 8 & 0xFF;
    return _mm_or_si128(
        load8(shuffles::compress[low]),
        load16(&shuffles::compress_upper[16 * high + ones(low)]));
}

// Any number of bytes to drop: each lane in one shuffle, the upper one
// stored where the lower one's kept bytes end.
PEMBRIX_HELPER void many(rows::drop, __m256i y, std::uint32_t drop,
                         std::uint8_t *out, std::size_t &o)
{
    const __m256i kept = _mm256_shuffle_epi8(
        y,
        _mm256_inserti128_si256(_mm256_castsi128_si256(compress_control(drop)),
                                compress_control(drop >> 16), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o),
                     _mm256_castsi256_si128(kept));
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(out + o + 16 - ones(drop & 0xFFFF)),
        _mm256_extracti128_si256(kept, 1));
    o += block - ones(drop);
}

// One block's translation y with at most one CR to insert, at place p; 32
// for none. The marked byte becomes LF, whatever y holds there.
PEMBRIX_HELPER void insert_at(__m256i y, unsigned p, std::uint8_t *out)
{
    // The last byte, pushed out of the block by the CR; the second store
    // writes over the rest, and the line end over bytes p and p + 1. With no
    // CR, p is 32: those bytes are the first of what follows, which is
    // written later.
    rows::store(out + 1, y);
    rows::store(out, _mm256_blendv_epi8(y, up_one(y), from(p)));
    std::memcpy(out + p, &shuffles::crlf, 2); // x86 is little-endian
}

PEMBRIX_HELPER __m256i load16_pair(const shuffles::control16 &low,
                                   const shuffles::control16 &high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(low.data()))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(high.data())), 1);
}

PEMBRIX_HELPER void store16(std::uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Any number of CRs to insert, 8 bytes at a time.
PEMBRIX_HELPER void many(rows::insert, __m256i y, std::uint32_t marks,
                         std::uint8_t *out, std::size_t &o)
{
    // Each group in the low 8 bytes, CR LF above.
    const __m256i line_ends = _mm256_set1_epi16(shuffles::crlf);
    const __m256i even = _mm256_unpacklo_epi64(y, line_ends),
                  odd = _mm256_unpackhi_epi64(y, line_ends);
    const auto &e = shuffles::expand;
    const __m256i spread02 = _mm256_shuffle_epi8(
        even, load16_pair(e[marks & 0xFF], e[marks >> 16 & 0xFF]));
    const __m256i spread13 = _mm256_shuffle_epi8(
        odd, load16_pair(e[marks >> 8 & 0xFF], e[marks >> 24]));
    const auto added = [&](std::uint32_t bits) {
        return static_cast<std::size_t>(std::popcount(marks & bits));
    };
    store16(out + o, _mm256_castsi256_si128(spread02));
    store16(out + o + 8 + added(0xFF), _mm256_castsi256_si128(spread13));
    store16(out + o + 16 + added(0xFFFF),
            _mm256_extracti128_si256(spread02, 1));
    store16(out + o + 24 + added(0xFFFFFF),
            _mm256_extracti128_si256(spread13, 1));
    o += block + added(~0u);
}

PEMBRIX_HELPER void one(rows::insert, __m256i y, std::uint32_t marks,
                        std::uint8_t *out, std::size_t &o)
{
    insert_at(y, place(marks), out + o);
    o += block + (marks != 0);
}

// The bytes of a block one place up: byte j of the result is byte j - 1 of
// x, byte 0 the last of before, the block in front of it.
PEMBRIX_HELPER __m256i one_back(__m256i before, __m256i x)
{
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21),
                              15);
}

// The line ends of block x, the block before it last: for drop the LFs
// after a CR, by vector logic on x and on x one place up; for insert the
// marked bytes.
template <std::derived_from<rows::drop> Op>
PEMBRIX_HELPER std::uint32_t ends_of(const Op &, __m256i last, __m256i x)
{
    const __m256i lf = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(LF));
    const __m256i cr =
        _mm256_cmpeq_epi8(one_back(last, x), _mm256_set1_epi8(CR));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(lf, cr)));
}

template <std::derived_from<rows::insert> Op>
PEMBRIX_HELPER std::uint32_t ends_of(const Op &op, __m256i, __m256i x)
{
    return equal(x, op.mark);
}

// The line-end loops over as many whole blocks as fit; returns the bytes
// read. Line ends are decided per block: two blocks in flight run out of
// registers. Text takes the first loop, which looks up both halves of the
// row before it branches on the line ends; any test of the bytes there cost
// text 4 to 9%. A block with many line ends and only ASCII starts a run of
// dense line ends, which the second loop takes until a byte above 0x7F:
// without the upper tables, and every block on the path for many.
template <ascii kind, class Op>
PEMBRIX_HELPER std::size_t line_end_rows(const table &t, const std::uint8_t *in,
                                         std::uint8_t *out, std::size_t n,
                                         std::size_t &o, Op &op)
{
    constexpr bool drops = std::derived_from<Op, rows::drop>;
    // The block before the first: a CR in its last byte if one was carried.
    __m256i last = _mm256_setzero_si256();
    if constexpr (drops)
        last = _mm256_set1_epi8(op.after_cr() ? CR : 0);
    std::size_t i = 0;
    while (i + block <= n) {
        for (; i + block <= n; i += block) {
            const __m256i x = load_block(in + i);
            const std::uint32_t ends = ends_of(op, last, x);
            last = x;
            const __m256i y = lookup<kind>(t, x);
            if (!(ends & (ends - 1))) {
                one(op, y, ends, out, o);
                continue;
            }
            many(op, y, ends, out, o);
            if (plain<kind>(x)) {
                i += block;
                break;
            }
        }
        for (; i + block <= n; i += block) {
            const __m256i x = load_block(in + i);
            if (!plain<kind>(x))
                break;
            many(op, lower<kind>(t, x), ends_of(op, last, x), out, o);
            last = x;
        }
    }
    if constexpr (drops)
        op.carry = equal(last, CR) >> 31;
    return i;
}

// Into UTF-8 (frame/into_utf8.h): a row's upper half as the tables that
// half() looks up, both rows through one split of the block.
struct utf8_upper {
    __m256i t[8];
};

PEMBRIX_HELPER utf8_upper load_upper(const convrow &row)
{
    utf8_upper u;
    for (int h = 0; h < 8; ++h)
        u.t[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
            reinterpret_cast<const __m128i *>(&row[128 + 16 * h])));
    return u;
}

PEMBRIX_HELPER void upper_pair(const utf8_upper &first,
                               const utf8_upper &second, __m256i x, __m256i &f,
                               __m256i &s)
{
    const selectors sel = split(x);
    f = half(first.t, sel);
    s = half(second.t, sel);
}

PEMBRIX_HELPER __m256i where_high(__m256i x, __m256i a, __m256i b)
{
    return _mm256_blendv_epi8(a, b, x);
}

// Interleaves a and b byte by byte: inputs 0-15 in the first, 16-31 in the
// second register.
PEMBRIX_HELPER void pairs(__m256i a, __m256i b, __m256i (&p)[2])
{
    const __m256i lo = _mm256_unpacklo_epi8(a, b),
                  hi = _mm256_unpackhi_epi8(a, b);
    p[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
    p[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// The bytes of a, b and c interleaved in threes, in order over p: register
// r's lanes take inputs 0-15 and 0-15, 0-15 and 16-31, 16-31 and 16-31.
PEMBRIX_HELPER void triples(__m256i a, __m256i b, __m256i c, __m256i (&p)[3])
{
    const __m256i v[3] = {a, b, c};
    __m256i from[3][3];
    for (unsigned k = 0; k < 3; ++k) {
        from[0][k] = _mm256_permute2x128_si256(v[k], v[k], 0x00);
        from[1][k] = v[k];
        from[2][k] = _mm256_permute2x128_si256(v[k], v[k], 0x11);
    }
    for (unsigned r = 0; r < 3; ++r) {
        __m256i y = _mm256_setzero_si256();
        for (unsigned k = 0; k < 3; ++k) {
            y = _mm256_or_si256(
                y,
                _mm256_shuffle_epi8(
                    from[r][k], load16_pair(shuffles::triples[k][2 * r],
                                            shuffles::triples[k][2 * r + 1])));
        }
        p[r] = y;
    }
}
#define PEMBRIX_UTF8_TRIPLES 1

#include "kernels/frame/into_utf8.h" // the blocks into UTF-8

// From UTF-8 (frame/decode.h): the characters' bytes from a row, as a
// translation looks bytes up.
// In utf2dos, the bytes that drop leaves, each 16-byte lane compressed in
// one shuffle, then spread for the CRs 8 at a time, each lane stored where
// the one before ends.
#define PEMBRIX_SPREADS_KEPT 1

PEMBRIX_HELPER void spread_kept(__m256i y, std::uint32_t drop,
                                std::uint8_t *out, std::size_t &o)
{
    const __m256i kept = _mm256_shuffle_epi8(
        y,
        _mm256_inserti128_si256(_mm256_castsi128_si256(compress_control(drop)),
                                compress_control(drop >> 16), 1));
    const std::uint32_t lfs = equal(kept, LF);
    const __m128i line_ends = _mm_set1_epi16(shuffles::crlf);
    const __m128i lanes[2] = {_mm256_castsi256_si128(kept),
                              _mm256_extracti128_si256(kept, 1)};
    for (unsigned h = 0; h < 2; ++h) {
        const std::size_t n = 16 - ones(drop >> 16 * h & 0xFFFF);
        const std::uint32_t marks = lfs >> 16 * h & ((1u << n) - 1);
        const unsigned low = marks & 0xFF;
        store16(out + o,
                _mm_shuffle_epi8(_mm_unpacklo_epi64(lanes[h], line_ends),
                                 load16(shuffles::expand[low].data())));
        store16(out + o + 8 + ones(low),
                _mm_shuffle_epi8(_mm_unpackhi_epi64(lanes[h], line_ends),
                                 load16(shuffles::expand[marks >> 8].data())));
        o += n + ones(marks);
    }
}

struct pair_table {
    table bytes;
    __m256i high_bits; // a lead's bits 6 and 7 of the row's index
};

PEMBRIX_TARGET pair_table load_pairs(const utf8_decoder &d)
{
    alignas(16) static constexpr std::uint8_t high_bits[16] = {
        0, 0, 0x00, 0x40, 0x80, 0xC0};
    return {load(d.pairs, rows::every_byte),
            _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i *>(high_bits)))};
}

PEMBRIX_HELPER __m256i masked_equal(__m256i x, std::uint8_t mask,
                                    std::uint8_t byte)
{
    return _mm256_cmpeq_epi8(
        _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(mask))),
        _mm256_set1_epi8(static_cast<char>(byte)));
}

struct pairs_found {
    __m256i y;
    std::uint32_t leads, conts, unknown, replaced;
};

PEMBRIX_HELPER std::uint32_t bits_of(__m256i m)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

PEMBRIX_HELPER pairs_found look_up_pairs(const pair_table &t, __m256i x)
{
    const __m256i conts = masked_equal(x, 0xC0, 0x80);
    const __m256i leads = _mm256_or_si256(masked_equal(x, 0xFE, 0xC2),
                                          masked_equal(x, 0xFE, 0xC4));
    const __m256i index = _mm256_or_si256(
        _mm256_and_si256(x, _mm256_set1_epi8(0x3F)),
        _mm256_shuffle_epi8(
            t.high_bits, _mm256_and_si256(up_one(x), _mm256_set1_epi8(0x0F))));
    // Without a lead C4 or C5 the upper half of the row is not needed.
    const __m256i bytes = _mm256_movemask_epi8(index)
                              ? lookup<ascii::general>(t.bytes, index)
                              : half(t.bytes.lower, split(index));
    const __m256i none = _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256());
    const std::uint32_t c = bits_of(conts);
    return {_mm256_blendv_epi8(x, bytes, conts), bits_of(leads), c,
            bits_of(_mm256_and_si256(conts, none)), c & ~bits_of(bytes)};
}

PEMBRIX_HELPER __m256i with_byte(__m256i y, std::uint8_t from, std::uint8_t to)
{
    return _mm256_blendv_epi8(
        y, _mm256_set1_epi8(static_cast<char>(to)),
        _mm256_cmpeq_epi8(y, _mm256_set1_epi8(static_cast<char>(from))));
}

#include "kernels/frame/decode.h" // the blocks from UTF-8

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
