// AVX-512 with VBMI and VBMI2: a 256-entry row is four registers, looked up
// with two-register byte permutes; line ends are dropped with a byte
// compress, and CRs inserted by spreading each byte over a pair of slots, a
// CR in the first, and compressing the slots in use, so no byte takes a
// scalar path. The loops take every byte: whole blocks with whole loads and
// stores, the last one with masks.
#include "kernels/frame/rows.h"
#include "kernels/kernels.h"

#include <array>
#include <concepts>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

// The kernel, declared once: its name, and the instruction sets its code is
// built for, of which x86_needs makes the check of the CPU (the AVX2
// kernel's needs and the register state come with AVX-512F). Its loops take
// every byte, the last block with masks.
#define PEMBRIX_KERNEL avx512_kernel
#define PEMBRIX_NAME "avx512"
#define PEMBRIX_ISA "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#define PEMBRIX_NEEDS x86_needs(PEMBRIX_ISA)
#define PEMBRIX_TAIL masked
#define PEMBRIX_TARGET __attribute__((target(PEMBRIX_ISA)))
#define PEMBRIX_HELPER PEMBRIX_TARGET inline
#define PEMBRIX_LOOP __attribute__((target(PEMBRIX_ISA), noinline))

namespace pembrix {
namespace {

using vec = __m512i;

constexpr std::size_t block = 64;

// The loops take this many blocks at a time: translate, with the table in
// registers; line ends, with all blocks read and their counts known before
// the first store, so that the stores wait only for the additions that
// place them.
constexpr std::size_t unroll = 4;
constexpr std::size_t group = unroll * block;

struct table {
    __m512i q[4];
};

PEMBRIX_TARGET table load(const convrow &row, int)
{
    table t;
    for (int i = 0; i < 4; ++i)
        t.q[i] = _mm512_loadu_si512(row.data() + 64 * i);
    return t;
}

PEMBRIX_HELPER __m512i lookup(const table &t, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// The first n of 64 lanes.
PEMBRIX_HELPER __mmask64 lanes(std::size_t n)
{
    return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~0ULL, static_cast<unsigned>(n));
}

PEMBRIX_HELPER std::size_t ones(std::uint64_t m)
{
    return static_cast<std::size_t>(_mm_popcnt_u64(m));
}

PEMBRIX_HELPER __m512i broadcast(std::uint8_t byte)
{
    return _mm512_set1_epi8(static_cast<char>(byte));
}

PEMBRIX_HELPER __mmask64 equal(__m512i x, std::uint8_t byte)
{
    return _mm512_cmpeq_epi8_mask(x, broadcast(byte));
}

// Whole blocks with whole loads and stores, a short last group's last block
// with masks.
template <rows::ascii>
PEMBRIX_HELPER void translate_group(const table &table_of,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t len)
{
    const table t = table_of;
    std::size_t i = 0;
    for (; len - i >= block; i += block)
        _mm512_storeu_si512(out + i, lookup(t, _mm512_loadu_si512(in + i)));
    if (i < len) {
        const __mmask64 m = lanes(len - i);
        _mm512_mask_storeu_epi8(out + i, m,
                                lookup(t, _mm512_maskz_loadu_epi8(m, in + i)));
    }
}

// Lane j takes lane 63 + j of a pair of registers: a block's bytes one lane
// up, with the last byte of the block before in lane 0.
constexpr auto one_back = [] {
    std::array<std::uint8_t, 64> a{};
    for (std::size_t j = 0; j < 64; ++j)
        a[j] = static_cast<std::uint8_t>(63 + j);
    return a;
}();

PEMBRIX_HELPER __m512i shifted(__m512i last, __m512i x)
{
    return _mm512_permutex2var_epi8(last, _mm512_loadu_si512(one_back.data()),
                                    x);
}

// What a block becomes: parts registers, each stored whole, and the bytes
// of each that count.
template <std::size_t parts> struct pieces {
    __m512i bytes[parts];
    std::size_t count[parts];
};

// The bytes of lanes m of block x that drop keeps, compressed to the
// front: an LF goes where lane j of before, the byte before it, is a CR.
template <std::derived_from<rows::drop> Op>
PEMBRIX_HELPER pieces<1> cut(const Op &, const table &t, __m512i x,
                             __m512i before, __mmask64 m)
{
    // (x ^ LF) | (before ^ CR), zero in the bytes that go: vector logic,
    // where two compares joined in mask registers take longer here.
    const __m512i differ = _mm512_ternarylogic_epi64(
        _mm512_xor_si512(x, broadcast(LF)), before, broadcast(CR), 0xF6);
    const __mmask64 keep = _mm512_mask_test_epi8_mask(m, differ, differ);
    return {{_mm512_maskz_compress_epi8(keep, lookup(t, x))}, {ones(keep)}};
}

// Lane j of a half of 32 lanes owns output slots 2j (its CR, if marked) and
// 2j + 1 (itself). Slot 2j + at of the result is lane from + j of v, the
// other slot of the pair lane 0 of other.
template <std::size_t from, std::size_t at>
constexpr auto pairs = [] {
    std::array<std::uint8_t, 64> a{};
    for (std::size_t s = 0; s < 64; ++s)
        a[s] = static_cast<std::uint8_t>(s % 2 == at ? from + s / 2 : 64);
    return a;
}();

template <std::size_t from, std::size_t at>
PEMBRIX_HELPER __m512i paired(__m512i v, __m512i other)
{
    return _mm512_permutex2var_epi8(
        v, _mm512_loadu_si512(pairs<from, at>.data()), other);
}

// The half from lane `from` of x, translated as y, with its slots m: those
// in use, the CR slot of a marked lane and every lane's own, are compressed
// to the front.
template <std::size_t from>
PEMBRIX_HELPER __m512i insert_half(__m512i x, __m512i y, __m512i marks,
                                   __mmask64 m)
{
    const __m512i lane_or_mark = paired<from, 0>(x, marks);
    const __m512i cr_and_byte = paired<from, 1>(y, broadcast(CR));
    return _mm512_maskz_compress_epi8(
        _mm512_mask_cmpeq_epi8_mask(m, lane_or_mark, marks), cr_and_byte);
}

// Lanes m of block x with a CR before each marked one, in two halves of up
// to 64 bytes.
template <std::derived_from<rows::insert> Op>
PEMBRIX_HELPER pieces<2> cut(const Op &op, const table &t, __m512i x, __m512i,
                             __mmask64 m)
{
    const __m512i marks = broadcast(op.mark);
    const std::uint64_t marked = _mm512_mask_cmpeq_epi8_mask(m, x, marks);
    const __m512i y = lookup(t, x);
    const std::size_t len = ones(m), low_len = len < 32 ? len : 32;
    return {{insert_half<0>(x, y, marks, lanes(2 * low_len)),
             insert_half<32>(x, y, marks, lanes(2 * (len - low_len)))},
            {low_len + ones(marked & 0xFFFFFFFF),
             len - low_len + ones(marked >> 32)}};
}

template <std::size_t parts>
PEMBRIX_HELPER void store_whole(const pieces<parts> &p, std::uint8_t *out,
                                std::size_t &o)
{
    for (std::size_t h = 0; h < parts; ++h) {
        _mm512_storeu_si512(out + o, p.bytes[h]);
        o += p.count[h];
    }
}

template <std::size_t parts>
PEMBRIX_HELPER void store_counted(const pieces<parts> &p, std::uint8_t *out,
                                  std::size_t &o)
{
    for (std::size_t h = 0; h < parts; ++h) {
        _mm512_mask_storeu_epi8(out + o, lanes(p.count[h]), p.bytes[h]);
        o += p.count[h];
    }
}

// Every byte, dropping or inserting. Whole blocks are stored whole: the
// bytes past those that count are overwritten by the next store. Dropping,
// o <= i keeps every store within n and behind the bytes not yet read, so
// in place is safe; inserting, o <= 2i keeps them within the 2n of out.
// The byte before each block (only drop uses it) is loaded with the blocks
// of its round, before their stores; but the first one's, which the last
// store of the round before may have overwritten, comes from the block
// kept in a register.
template <rows::ascii, class Op>
PEMBRIX_HELPER std::size_t
line_end_rows(const table &table_of, const std::uint8_t *in, std::uint8_t *out,
              std::size_t n, std::size_t &written, Op &op_of)
{
    constexpr bool drops = std::derived_from<Op, rows::drop>;
    // Copies, which the stores through out cannot alias: kept in registers
    // where the loop is not inlined.
    const table t = table_of;
    Op op = op_of;
    std::size_t o = written;
    const __mmask64 all = ~__mmask64{0};
    // The last block read and its length; lane 63 of the first stands for
    // the byte before in.
    __m512i last = _mm512_setzero_si512();
    std::size_t last_len = block;
    if constexpr (drops)
        last = broadcast(op.carry ? CR : 0);
    std::size_t i = 0;
    for (; n - i >= group; i += group) {
        decltype(cut(op, t, last, last, all)) p[unroll];
        for (std::size_t j = 0; j < unroll; ++j) {
            const std::uint8_t *at = in + i + block * j;
            const __m512i x = _mm512_loadu_si512(at);
            p[j] = cut(op, t, x,
                       j == 0 ? shifted(last, x) : _mm512_loadu_si512(at - 1),
                       all);
            last = x;
        }
        for (const auto &q : p)
            store_whole(q, out, o);
    }
    for (; n - i >= block; i += block) {
        const __m512i x = _mm512_loadu_si512(in + i);
        store_whole(cut(op, t, x, shifted(last, x), all), out, o);
        last = x;
    }
    if (i < n) {
        last_len = n - i;
        const __mmask64 m = lanes(last_len);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        store_counted(cut(op, t, x, shifted(last, x), m), out, o);
        last = x;
    }
    if constexpr (drops)
        op_of.carry = equal(last, CR) >> (last_len - 1) & 1;
    written = o;
    return n;
}

} // namespace
} // namespace pembrix

#include "guess/count_avx512.h" // the guess's counter, built for PEMBRIX_ISA
#define PEMBRIX_GUESS_COUNT guess::avx512::count

namespace pembrix {
namespace {

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
