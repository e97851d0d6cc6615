// AVX-512 with VBMI and VBMI2: a 256-entry row is four registers, looked up
// with two-register byte permutes; line ends are dropped with a byte
// compress, and CRs inserted by spreading each byte over a pair of slots, a
// CR in the first, and compressing the slots in use, so no byte takes a
// scalar path. The loops take every byte: whole blocks with whole loads and
// stores, the last one with masks.
#include "kernels/frame/rows.h"
#include "kernels/frame/utf8_modes.h"
#include "kernels/kernels.h"

#include <array>
#include <bit>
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

PEMBRIX_HELPER __mmask64 above_ascii(__m512i x)
{
    return _mm512_movepi8_mask(x);
}

PEMBRIX_HELPER __mmask64 below(__m512i x, std::uint8_t byte)
{
    return _mm512_cmplt_epu8_mask(x, broadcast(byte));
}

PEMBRIX_HELPER unsigned ones64(std::uint64_t m)
{
    return static_cast<unsigned>(std::popcount(m));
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

// Into UTF-8, a block of 64 bytes at a time. ASCII keeps its bytes but for
// the line ends, which take masked moves; each byte above 0x7F has its
// first, second and third byte of UTF-8 looked up in the upper halves of
// the rows, a register each. The bytes are interleaved into len registers
// (lane j of register r holds byte (64r + j) % len of input byte
// (64r + j) / len), and each is compressed to the bytes that exist and
// stored whole, the next store starting where those end. A block of ASCII
// alone is stored as it is, or compressed past its dropped LFs; one with no
// character of three bytes takes two registers.
#define PEMBRIX_ENCODES_UTF8 1

template <unsigned len> struct spread {
    std::array<std::array<std::uint8_t, 64>, len> pair, third;
    std::array<std::uint64_t, len> first_lanes, third_lanes;
    std::array<unsigned, len> first_input; // the first input of register r
};

template <unsigned len> constexpr spread<len> make_spread()
{
    spread<len> s{};
    for (unsigned r = 0; r < len; ++r) {
        s.first_input[r] = (64 * r + len - 1) / len;
        for (unsigned j = 0; j < 64; ++j) {
            const unsigned p = 64 * r + j, kind = p % len, i = p / len;
            s.pair[r][j] = static_cast<std::uint8_t>(kind == 1 ? 64 + i : i);
            s.third[r][j] = static_cast<std::uint8_t>(i);
            s.first_lanes[r] |= std::uint64_t{kind == 0} << j;
            s.third_lanes[r] |= std::uint64_t{kind == 2} << j;
        }
    }
    return s;
}

template <unsigned len> constexpr spread<len> spreads = make_spread<len>();

// A block's len registers of UTF-8, from the first, second and third bytes
// of each input byte, compressed and stored at out + o: a first byte is
// there unless its LF is dropped (keep), a second where its input byte is
// high, a third where it is not 0, as no continuation byte is.
template <unsigned len>
PEMBRIX_HELPER void
store_spread(const __m512i (&pair)[len], const __m512i (&third_index)[len],
             __m512i b0, __m512i b1, __m512i b2, std::uint64_t keep,
             std::uint64_t high, std::uint8_t *out, std::size_t &o)
{
    const spread<len> &s = spreads<len>;
    for (unsigned r = 0; r < len; ++r) {
        __m512i y = _mm512_permutex2var_epi8(b0, pair[r], b1);
        const std::uint64_t firsts = s.first_lanes[r];
        std::uint64_t kept = _pdep_u64(keep >> s.first_input[r], firsts);
        if constexpr (len == 3) {
            y = _mm512_mask_permutexvar_epi8(y, s.third_lanes[r],
                                             third_index[r], b2);
            kept |= _mm512_test_epi8_mask(y, y) & ~firsts;
        } else {
            kept |= _pdep_u64(high >> s.first_input[r], firsts << 1);
        }
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(kept, y));
        o += ones(kept);
    }
}

// The rows' upper halves, two registers each.
struct upper_rows {
    __m512i first[2], second[2], third[2];
};

// The output of a block is at most len * 64 bytes, and each of the len
// stores writes 64: the last ends at most len * 64 bytes past the block's
// first output, within len times the input up to the block's end.
template <rows::utf8_eol eol, unsigned len>
PEMBRIX_HELPER encoded encode_len(const utf8_encoder &e, const std::uint8_t *in,
                                  std::uint8_t *out, std::size_t n,
                                  bool &after_cr)
{
    upper_rows u;
    for (int q = 0; q < 2; ++q) {
        u.first[q] = _mm512_loadu_si512(e.first.data() + 128 + 64 * q);
        u.second[q] = _mm512_loadu_si512(e.second.data() + 128 + 64 * q);
        u.third[q] = _mm512_loadu_si512(e.third.data() + 128 + 64 * q);
    }
    using rows::utf8_eol;
    constexpr bool drops = eol == utf8_eol::cr_lf;
    __m512i pair[len], third_index[len], pair2[2], unused[2];
    for (unsigned r = 0; r < len; ++r) {
        pair[r] = _mm512_loadu_si512(spreads<len>.pair[r].data());
        third_index[r] = _mm512_loadu_si512(spreads<len>.third[r].data());
    }
    for (unsigned r = 0; r < 2; ++r)
        pair2[r] = unused[r] = _mm512_loadu_si512(spreads<2>.pair[r].data());
    const __m512i three_lead = broadcast(0xE0);
    // The block before, its last byte a CR if one was carried.
    __m512i last = broadcast(after_cr ? CR : 0);
    std::size_t i = 0, o = 0;
    for (; n - i >= block; i += block) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const std::uint64_t high = _mm512_movepi8_mask(x);
        // ASCII stays but for the line ends.
        __m512i ascii = x;
        std::uint64_t drop = 0;
        if constexpr (eol != utf8_eol::keep) {
            ascii = _mm512_mask_mov_epi8(x, equal(x, CR), broadcast(LF));
            if constexpr (drops) {
                // (x ^ LF) | (before ^ CR), zero in the LFs that go: vector
                // logic, as in cut() above.
                const __m512i differ = _mm512_ternarylogic_epi64(
                    _mm512_xor_si512(x, broadcast(LF)), shifted(last, x),
                    broadcast(CR), 0xF6);
                drop = _mm512_testn_epi8_mask(differ, differ);
                last = x;
            } else {
                ascii =
                    _mm512_mask_mov_epi8(ascii, equal(x, LF), broadcast(CR));
            }
        }
        if (!high) {
            if constexpr (drops)
                _mm512_storeu_si512(out + o,
                                    _mm512_maskz_compress_epi8(~drop, ascii));
            else
                _mm512_storeu_si512(out + o, ascii);
            o += block - ones(drop);
            continue;
        }
        const __m512i first_hi =
            _mm512_permutex2var_epi8(u.first[0], x, u.first[1]);
        const __m512i firsts = _mm512_mask_blend_epi8(high, ascii, first_hi);
        const __m512i b1 =
            _mm512_maskz_permutex2var_epi8(high, u.second[0], x, u.second[1]);
        if constexpr (len == 3) {
            // A lead of three bytes, 0xE0 to 0xEF.
            const std::uint64_t threes =
                _mm512_mask_cmpge_epu8_mask(high, first_hi, three_lead);
            if (threes) {
                const __m512i b2 = _mm512_maskz_permutex2var_epi8(
                    high, u.third[0], x, u.third[1]);
                store_spread<3>(pair, third_index, firsts, b1, b2, ~drop, high,
                                out, o);
                continue;
            }
        }
        store_spread<2>(pair2, unused, firsts, b1, firsts, ~drop, high, out, o);
    }
    if constexpr (drops)
        after_cr = equal(last, CR) >> 63;
    return {i, o};
}

// Each mode through its own loop (frame/utf8_modes.h).
PEMBRIX_TARGET encoded encode_blocks(const utf8_encoder &e,
                                     const std::uint8_t *in, std::uint8_t *out,
                                     std::size_t n, bool &after_cr)
{
    using rows::utf8_eol;
    const rows::utf8_mode m = rows::mode_of(e);
    if (!m.known)
        return {};
    switch (m.eol) {
    case utf8_eol::cr_lf:
        return encode_len<utf8_eol::cr_lf, 3>(e, in, out, n, after_cr);
    case utf8_eol::swap:
        return encode_len<utf8_eol::swap, 3>(e, in, out, n, after_cr);
    default:
        return m.max_len == 2
                   ? encode_len<utf8_eol::keep, 2>(e, in, out, n, after_cr)
                   : encode_len<utf8_eol::keep, 3>(e, in, out, n, after_cr);
    }
}

// From UTF-8 (frame/decode.h): the characters' bytes from a row in four
// registers; the leads compressed out; in utf2dos each byte spread over a
// pair of lanes, a CR in the first, and the pairs compressed to the LFs'
// CRs and the bytes, or a single CR put in by two stores.
PEMBRIX_HELPER void many(rows::drop, __m512i y, std::uint64_t drop,
                         std::uint8_t *out, std::size_t &o)
{
    _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(~drop, y));
    o += block - ones(drop);
}

PEMBRIX_HELPER void many(rows::insert, __m512i y, std::uint64_t marks,
                         std::uint8_t *out, std::size_t &o)
{
    const __m512i crs = broadcast(CR);
    for (unsigned r = 0; r < 2; ++r) {
        const __m512i p = _mm512_permutex2var_epi8(
            crs, _mm512_loadu_si512(spreads<2>.pair[r].data()), y);
        const std::uint64_t keep =
            spreads<2>.first_lanes[0] << 1 |
            _pdep_u64(marks >> 32 * r, spreads<2>.first_lanes[0]);
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, p));
        o += ones(keep);
    }
}

// One CR at most: the block stored a byte up, then the bytes before the
// mark over it, then the CR.
PEMBRIX_HELPER void one(rows::insert, __m512i y, std::uint64_t marks,
                        std::uint8_t *out, std::size_t &o)
{
    const std::size_t p =
        marks ? static_cast<std::size_t>(std::countr_zero(marks)) : block;
    _mm512_storeu_si512(out + o + 1, y);
    _mm512_mask_storeu_epi8(out + o, lanes(p), y);
    out[o + p] = CR;
    o += block + (marks != 0);
}

// The row with its halves swapped: its index takes bits 6 and 7 from the
// lead's bits 0 and 1 as they are, C4 and C5 then coming before C2 and C3.
struct pair_table {
    table bytes;
};

PEMBRIX_TARGET pair_table load_pairs(const utf8_decoder &d)
{
    const table t = load(d.pairs, 0);
    return {{{t.q[2], t.q[3], t.q[0], t.q[1]}}};
}

struct pairs_found {
    __m512i y;
    std::uint64_t leads, conts, unknown, replaced;
};

// Leads C2-C5, continuations 80-BF; a continuation's character from the
// low two bits of the byte before it and its own six.
PEMBRIX_HELPER pairs_found look_up_pairs(const pair_table &t, __m512i x)
{
    const std::uint64_t high = _mm512_movepi8_mask(x);
    const std::uint64_t conts =
        _mm512_mask_testn_epi8_mask(high, x, broadcast(0x40));
    const std::uint64_t leads = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(x, broadcast(0xC2)), broadcast(4));
    const __m512i before = shifted(_mm512_setzero_si512(), x);
    const __m512i index = _mm512_ternarylogic_epi64(
        _mm512_slli_epi16(before, 6), x, broadcast(0x3F),
        0xD8); // c ? b : a
    const __m512i bytes = lookup(t.bytes, index);
    const std::uint64_t below = conts & ~_mm512_movepi8_mask(bytes);
    return {_mm512_mask_blend_epi8(conts, x, bytes), leads, conts,
            below ? _mm512_mask_testn_epi8_mask(below, bytes, bytes) : 0,
            below};
}

PEMBRIX_HELPER __m512i with_byte(__m512i y, std::uint8_t from, std::uint8_t to)
{
    return _mm512_mask_blend_epi8(equal(y, from), y, broadcast(to));
}

#include "kernels/frame/decode.h" // the blocks from UTF-8

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
