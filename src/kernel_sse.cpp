// SSSE3 and SSE4.1, for the x86-64 CPUs without AVX2: the AVX2 kernel's
// structure at half the width. A row is sixteen 16-byte tables looked up
// with byte shuffles, joined with XOR; rows whose ASCII half is the identity
// but for at most one byte skip the lower eight. Line ends: where none of
// four 16-byte blocks has more than one to drop or insert, each block moves
// by one byte past it with a single shuffle; denser blocks go 8 bytes at a
// time through the controls of kernel_shuffles.h. Some of these CPUs lack
// POPCNT, so counts come from a table.
#include "kernel_shuffles.h"
#include "kernels.h"

#include <array>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

#define TARGET __attribute__((target("ssse3,sse4.1")))
// The helpers, inlined into the loops whatever the compiler's estimate.
#define HELPER __attribute__((target("ssse3,sse4.1"), always_inline)) inline
// The loops over a chunk, out of line: inlined into their caller, whose copy
// of the table lies on its stack, g++ 12 spills the lookups' shuffles.
#define LOOP __attribute__((target("ssse3,sse4.1"), noinline))

namespace pembrix {
namespace {

constexpr std::size_t block = 16;
// Decisions are taken per group of blocks: text then goes one way nearly
// always, where a choice per block would be mispredicted.
constexpr std::size_t group = 4 * block;

// The lower half: a copy of x, x with one byte replaced, or a lookup.
enum class ascii { same, one_change, general };

struct table {
    // Each half of the row as 8 tables of 16 bytes, in differences: the
    // half's first table as it is, each later one XOR the one before. Where
    // the lower half is not looked up, which leaves every byte as it was,
    // the upper half is stored XOR the identity.
    __m128i lower[8], upper[8];
    __m128i from, flip; // the one change, as from ^ to
    ascii kind;
    const std::uint8_t *row;
};

TARGET table load(const convrow &row)
{
    table t;
    t.row = row.data();
    int changes = 0;
    std::uint8_t from = 0, to = 0;
    for (unsigned b = 0; b < 128; ++b)
        if (row[b] != b) {
            ++changes;
            from = static_cast<std::uint8_t>(b);
            to = row[b];
        }
    t.from = _mm_set1_epi8(static_cast<char>(from));
    t.flip = _mm_set1_epi8(static_cast<char>(from ^ to));
    t.kind = changes == 0   ? ascii::same
             : changes == 1 ? ascii::one_change
                            : ascii::general;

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
HELPER __m128i half(const __m128i *tab, __m128i y)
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
template <ascii kind> HELPER __m128i lower(const table &t, __m128i x)
{
    if constexpr (kind == ascii::one_change)
        return _mm_xor_si128(x,
                             _mm_and_si128(_mm_cmpeq_epi8(x, t.from), t.flip));
    else if constexpr (kind == ascii::general)
        return half(t.lower, x);
    return x;
}

template <ascii kind> HELPER __m128i lookup(const table &t, __m128i x)
{
    return _mm_xor_si128(lower<kind>(t, x),
                         half(t.upper, _mm_xor_si128(x, _mm_set1_epi8(-128))));
}

HELPER __m128i load_block(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

HELPER void store_block(std::uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

HELPER std::uint32_t equal(__m128i x, __m128i byte)
{
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(x, byte)));
}

HELPER __m128i load8(const std::uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

HELPER void store8(std::uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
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

// The place of the one marked byte of a 16-bit mask; 16 for none.
HELPER unsigned place(std::uint32_t marks)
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

// Loaded at 16 - p: a CR at place p alone; none for p = 16.
constexpr std::array<std::uint8_t, 32> make_cr_ramp()
{
    std::array<std::uint8_t, 32> r{};
    r[16] = CR;
    return r;
}
constexpr std::array<std::uint8_t, 32> cr_ramp = make_cr_ramp();

HELPER __m128i load_control(const control &c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(c.data()));
}

// The bytes above 0x7F of a group, one bit each.
HELPER std::uint64_t high_bytes(const __m128i *x)
{
    std::uint64_t m = 0;
    for (unsigned k = 0; k < 4; ++k)
        m |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(x[k])))
             << 16 * k;
    return m;
}

// Text has about two bytes above 0x7F in 64: looked up one by one, where the
// lower half of the row needs no tables, they cost less than the upper
// tables. Up to this many a group.
constexpr unsigned few = 4;

// The first `few` bytes above 0x7F of group `in`: their places and
// translations. Places left over name byte 63, whose translation is written
// again. True if that was all of them.
HELPER bool look_up_few(const table &t, const std::uint8_t *in,
                        std::uint64_t high, unsigned (&at)[few],
                        std::uint8_t (&to)[few])
{
    for (unsigned j = 0; j < few; ++j) {
        at[j] = static_cast<unsigned>(__builtin_ctzll(high | 1ull << 63));
        to[j] = t.row[in[at[j]]];
        high &= high - 1;
    }
    return !high;
}

template <ascii kind>
LOOP std::size_t translate_rows(const table &t, const std::uint8_t *in,
                                std::uint8_t *out, std::size_t n)
{
    std::size_t i = 0;
    // The group is read before any of it is written: out may trail in.
    for (; i + group <= n; i += group) {
        __m128i x[4];
        for (unsigned k = 0; k < 4; ++k)
            x[k] = load_block(in + i + k * block);
        const std::uint64_t high = high_bytes(x);
        if (!high) {
            for (unsigned k = 0; k < 4; ++k)
                store_block(out + i + k * block, lower<kind>(t, x[k]));
            continue;
        }
        unsigned at[few];
        std::uint8_t to[few];
        // The branch goes mostly one way on text and on binary data alike.
        if (kind != ascii::general && look_up_few(t, in + i, high, at, to)) {
            for (unsigned k = 0; k < 4; ++k)
                store_block(out + i + k * block, lower<kind>(t, x[k]));
            for (unsigned j = 0; j < few; ++j)
                out[i + at[j]] = to[j];
            continue;
        }
        for (unsigned k = 0; k < 4; ++k)
            store_block(out + i + k * block, lookup<kind>(t, x[k]));
    }
    for (; i + block <= n; i += block)
        store_block(out + i, lookup<kind>(t, load_block(in + i)));
    return i;
}

TARGET void translate(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n)
{
    const table t = load(row);
    const std::size_t i = t.kind == ascii::same
                              ? translate_rows<ascii::same>(t, in, out, n)
                          : t.kind == ascii::one_change
                              ? translate_rows<ascii::one_change>(t, in, out, n)
                              : translate_rows<ascii::general>(t, in, out, n);
    scalar_kernel.translate(row, in + i, out + i, n - i);
}

// One block's translation y with at most one byte to drop, at out + o.
HELPER void drop_one(__m128i y, std::uint32_t drop, std::uint8_t *out,
                     std::size_t &o)
{
    const unsigned p = place(drop);
    store_block(out + o, _mm_shuffle_epi8(y, load_control(drop_one_at[p])));
    o += 15 + (p >> 4);
}

// Any number of bytes to drop, 8 at a time.
HELPER void drop_many(__m128i y, std::uint32_t drop, std::uint8_t *out,
                      std::size_t &o)
{
    const unsigned low = drop & 0xFF, high = drop >> 8;
    // The upper group's controls pick from the upper 8 bytes; an empty
    // place (0x80) stays empty.
    const __m128i control = _mm_unpacklo_epi64(
        load8(shuffles::compress[low].data()),
        _mm_add_epi8(load8(shuffles::compress[high].data()), _mm_set1_epi8(8)));
    const __m128i kept = _mm_shuffle_epi8(y, control);
    store8(out + o, kept);
    o += 8u - ones[low];
    store8(out + o, _mm_unpackhi_epi64(kept, kept));
    o += 8u - ones[high];
}

template <ascii kind>
LOOP std::size_t drop_rows(const table &t, const std::uint8_t *in,
                           std::uint8_t *out, std::size_t &read, std::size_t n,
                           bool &after_cr)
{
    // Locals, which the stores through out cannot alias.
    std::size_t i = 0;
    const __m128i cr = _mm_set1_epi8(CR), lf = _mm_set1_epi8(LF);
    std::uint32_t carry = after_cr;
    std::size_t o = 0;
    // Every store ends within the bytes already read: in place is safe.
    for (; i + group <= n; i += group) {
        __m128i x[4];
        std::uint32_t drop[4], many = 0;
        for (unsigned k = 0; k < 4; ++k) {
            x[k] = load_block(in + i + k * block);
            const std::uint32_t crs = equal(x[k], cr);
            drop[k] = equal(x[k], lf) & (crs << 1 | carry);
            carry = crs >> 15;
            many |= drop[k] & (drop[k] - 1);
        }
        if (!many) {
            for (unsigned k = 0; k < 4; ++k)
                drop_one(lookup<kind>(t, x[k]), drop[k], out, o);
            continue;
        }
        for (unsigned k = 0; k < 4; ++k)
            drop_many(lookup<kind>(t, x[k]), drop[k], out, o);
    }
    for (; i + block <= n; i += block) {
        const __m128i x = load_block(in + i);
        const std::uint32_t crs = equal(x, cr);
        const std::uint32_t drop = equal(x, lf) & (crs << 1 | carry);
        carry = crs >> 15;
        drop_many(lookup<kind>(t, x), drop, out, o);
    }
    after_cr = carry;
    read = i;
    return o;
}

TARGET std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr)
{
    const table t = load(row);
    std::size_t i = 0, o;
    if (t.kind == ascii::same)
        o = drop_rows<ascii::same>(t, in, out, i, n, after_cr);
    else if (t.kind == ascii::one_change)
        o = drop_rows<ascii::one_change>(t, in, out, i, n, after_cr);
    else
        o = drop_rows<ascii::general>(t, in, out, i, n, after_cr);
    return o + scalar_kernel.drop_lf_after_cr(row, in + i, out + o, n - i,
                                              after_cr);
}

// One block's translation y with at most one CR to insert, at out + o.
HELPER void insert_one(__m128i y, std::uint32_t marks, std::uint8_t *out,
                       std::size_t &o)
{
    const unsigned p = place(marks);
    // The last byte, pushed out of the block by the CR; the second store
    // writes over the rest.
    store_block(out + o + 1, y);
    store_block(out + o, _mm_or_si128(_mm_shuffle_epi8(
                                          y, load_control(insert_one_at[p])),
                                      load_block(cr_ramp.data() + 16 - p)));
    o += 17 - (p >> 4);
}

// Any number of CRs to insert, 8 bytes at a time.
HELPER void insert_many(__m128i y, std::uint32_t marks, __m128i cr,
                        std::uint8_t *out, std::size_t &o)
{
    // Each group in the low 8 bytes, CRs above for the empty places.
    const __m128i groups[2] = {_mm_unpacklo_epi64(y, cr),
                               _mm_unpackhi_epi64(y, cr)};
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = marks >> 8 * g & 0xFF;
        const __m128i control =
            _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                             shuffles::expand[m].data())),
                         _mm_set1_epi8(8));
        store_block(out + o, _mm_shuffle_epi8(groups[g], control));
        o += 8u + ones[m];
    }
}

template <ascii kind>
LOOP std::size_t insert_rows(const table &t, std::uint8_t mark,
                             const std::uint8_t *in, std::uint8_t *out,
                             std::size_t &read, std::size_t n)
{
    // Locals, which the stores through out cannot alias.
    std::size_t i = 0;
    const __m128i marks_of = _mm_set1_epi8(static_cast<char>(mark));
    const __m128i cr = _mm_set1_epi8(CR);
    std::size_t o = 0;
    // Stores reach at most 2 * i + 17 bytes past each block's start, and
    // out holds 2 * n.
    for (; i + group <= n; i += group) {
        __m128i x[4];
        std::uint32_t marks[4], many = 0;
        for (unsigned k = 0; k < 4; ++k) {
            x[k] = load_block(in + i + k * block);
            marks[k] = equal(x[k], marks_of);
            many |= marks[k] & (marks[k] - 1);
        }
        if (!many) {
            for (unsigned k = 0; k < 4; ++k)
                insert_one(lookup<kind>(t, x[k]), marks[k], out, o);
            continue;
        }
        for (unsigned k = 0; k < 4; ++k)
            insert_many(lookup<kind>(t, x[k]), marks[k], cr, out, o);
    }
    for (; i + block <= n; i += block) {
        const __m128i x = load_block(in + i);
        insert_many(lookup<kind>(t, x), equal(x, marks_of), cr, out, o);
    }
    read = i;
    return o;
}

TARGET std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n)
{
    const table t = load(row);
    std::size_t i = 0, o;
    if (t.kind == ascii::same)
        o = insert_rows<ascii::same>(t, mark, in, out, i, n);
    else if (t.kind == ascii::one_change)
        o = insert_rows<ascii::one_change>(t, mark, in, out, i, n);
    else
        o = insert_rows<ascii::general>(t, mark, in, out, i, n);
    return o +
           scalar_kernel.insert_cr_before(row, mark, in + i, out + o, n - i);
}

} // namespace

const kernel sse_kernel = {"sse", translate, drop_lf_after_cr,
                           insert_cr_before};

} // namespace pembrix

#endif
