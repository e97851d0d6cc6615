// The AVX-512 kernel's counter for the guess, built under that kernel's
// instruction sets: included by src/kernel_avx512.cpp alone.
#pragma once

#include "count.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace pembrix::guess::avx512 {

// AVX-512 with VBMI: a block of 64 bytes at a time with no scalar step, its
// classes looked up with two-register byte permutes over the 128 high
// bytes, and UTF-8 followed in 64-bit masks, one bit a byte. It runs where
// the AVX-512 kernel does, so that choosing a kernel chooses this too.

// Per high byte, in bits: for each set s, bit s a letter and bit 3 + s a
// sign, bit 6 CP437's box drawing (flags); for each set, bit s a capital,
// bit 3 a UTF-8 continuation byte, bits 4-6 a lead of 1, 2 or 3 more
// (forms); the points alone in each set; the range of the byte after a
// lead.
struct vector_tables {
    alignas(64) std::array<std::uint8_t, 128> flags, forms, points[3], lo, hi;
    // Byte i below 0x20: whether it is a stray control.
    alignas(64) std::array<std::uint8_t, 64> controls;
    // For each lane, the byte before it: lane 63 of the block before, then
    // lanes 0 to 62 of this one.
    alignas(64) std::array<std::uint8_t, 64> before;
};

constexpr vector_tables make_vector_tables()
{
    vector_tables t{};
    for (std::size_t b = 0; b < 128; ++b) {
        unsigned flags = 0, forms = 0;
        for (std::size_t s = 0; s < 3; ++s) {
            const char c = classes[s][b];
            flags |= unsigned{is_letter(c)} << s | unsigned{c == 's'}
                                                       << (3 + s);
            forms |= unsigned{c == 'A' || c == 'B'} << s;
            t.points[s][b] = static_cast<std::uint8_t>(points_of(c));
        }
        flags |= unsigned{classes[PEMBRIX_SET_DOS][b] == 'x'} << 6;
        forms |= unsigned{b < 0x40} << 3;
        if (byte_table[b].need > 0)
            forms |= 1u << (3 + byte_table[b].need);
        t.flags[b] = static_cast<std::uint8_t>(flags);
        t.forms[b] = static_cast<std::uint8_t>(forms);
        t.lo[b] = byte_table[b].lo;
        t.hi[b] = byte_table[b].hi;
    }
    for (std::size_t b = 0; b < 64; ++b) {
        t.controls[b] = b < 0x20 && stray_control(static_cast<std::uint8_t>(b));
        t.before[b] = static_cast<std::uint8_t>(63 + b);
    }
    return t;
}

constexpr vector_tables vtab = make_vector_tables();

// 128 bytes in two registers, looked up by the low 7 bits of each lane.
struct table128 {
    __m512i low, high;
};

PEMBRIX_TARGET table128 load128(const std::array<std::uint8_t, 128> &t)
{
    return {_mm512_load_si512(t.data()), _mm512_load_si512(t.data() + 64)};
}

PEMBRIX_HELPER __m512i lookup128(const table128 &t, __m512i x)
{
    return _mm512_permutex2var_epi8(t.low, x, t.high);
}

PEMBRIX_HELPER std::uint64_t ones(std::uint64_t m)
{
    return static_cast<std::uint64_t>(_mm_popcnt_u64(m));
}

// Constants from memory, which compares take as operands, rather than
// broadcast in the loop.
template <unsigned B>
alignas(64) constexpr std::array<std::uint8_t, 64> splat = [] {
    std::array<std::uint8_t, 64> a{};
    a.fill(static_cast<std::uint8_t>(B));
    return a;
}();

template <unsigned B> PEMBRIX_HELPER __m512i bit()
{
    return _mm512_load_si512(splat<B>.data());
}

// The lanes of mask that have b set in x.
template <unsigned B>
PEMBRIX_HELPER std::uint64_t has(__m512i x, std::uint64_t mask)
{
    return _mm512_mask_test_epi8_mask(mask, x, bit<B>());
}

// The points of set S of the bytes of h that score, added to sum.
template <unsigned S>
PEMBRIX_HELPER void add_points(__m512i &sum, const table128 &points, __m512i v,
                               __m512i none, std::uint64_t h)
{
    const std::uint64_t keep =
        _mm512_mask_testn_epi8_mask(h, none, bit<1u << S>());
    sum = _mm512_add_epi64(
        sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(keep, lookup128(points, v)),
                             _mm512_setzero_si512()));
}

// The sum of all bytes.
PEMBRIX_HELPER std::uint64_t lane_total(__m512i x)
{
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_sad_epu8(x, _mm512_setzero_si512()));
    std::uint64_t sum = 0;
    for (const std::uint64_t l : lanes)
        sum += l;
    return sum;
}

// One more in each lane of counter that m has.
PEMBRIX_HELPER void count(__m512i &counter, std::uint64_t m)
{
    counter = _mm512_mask_sub_epi8(counter, m, counter, bit<0xFF>());
}

// m moved k lanes up, the top k lanes of the block before, before, coming
// in at the bottom.
inline std::uint64_t up(std::uint64_t m, std::uint64_t before, unsigned k)
{
    return m << k | before >> (64 - k);
}

// The counts of a piece, a block of 64 bytes at a time, in named steps: the
// counts of single bytes, UTF-8, the classes of the high bytes and their
// points. Each step keeps its state in members, which the compiler keeps in
// registers: the steps are inlined into one loop.
//
// UTF-8 in masks: a lead at i - k (k of 1 to 3, as many as it wants or
// fewer) and the bytes after it in range make byte i go on a sequence; the
// masks of the block before carry those at its end. A lead cannot go on
// one, so each byte goes on at most one.
struct counter {
    const table128 flags = load128(vtab.flags), forms = load128(vtab.forms),
                   lo = load128(vtab.lo), hi = load128(vtab.hi);
    const table128 points[3] = {load128(vtab.points[0]),
                                load128(vtab.points[1]),
                                load128(vtab.points[2])};
    const __m512i control_table = _mm512_load_si512(vtab.controls.data());
    const __m512i before_index = _mm512_load_si512(vtab.before.data());

    // Single bytes: CRs, LFs, CR LFs, NULs, controls and high bytes, each
    // lane counting its own in up to 255 blocks.
    __m512i counts[6] = {};
    std::uint64_t count_sums[6] = {};
    int counted = 0;

    // UTF-8: the masks of the block before, and what is open at the end of
    // this one. The open sequence of the last piece is taken as a lead just
    // before this one wanting as many more; its range is checked for byte 0
    // alone.
    std::uint64_t was_lead1 = 0, was_lead2 = 0, was_lead3 = 0, was_fit = 0,
                  was_cont = 0, was_open = 0;
    std::uint64_t first_fit = 0;
    std::uint64_t edge = 1; // lane 0 of the first block
    std::uint64_t end_need1 = 0, end_need2 = 0, end_need3 = 0;
    std::uint64_t valid = 0, broken = 0;
    // The last high byte, and whether it went on a sequence.
    std::size_t last_high;
    bool last_went_on = false;

    // Classes: bits 0 and 4 of each lane of tallies[k] count flag bits k and
    // 4 + k, the letters, the signs and box drawing, in up to 15 blocks.
    __m512i tallies[4] = {};
    int tallied = 0;
    std::uint64_t flag_sums[8] = {};

    // Points of each set, in 64-bit lanes.
    __m512i sums[3] = {};

    PEMBRIX_HELPER counter(const std::uint8_t *p, std::size_t n, const carry &c)
        : last_high(n)
    {
        const std::uint64_t top = std::uint64_t{1} << 63;
        was_lead1 = c.need == 1 ? top : 0;
        was_lead2 = c.need == 2 ? top : 0;
        was_lead3 = c.need == 3 ? top : 0;
        was_open = c.need > 0 ? top : 0;
        first_fit = p[0] >= c.lo && p[0] <= c.hi;
    }

    PEMBRIX_HELPER void flush_counts()
    {
        for (int k = 0; k < 6; ++k) {
            count_sums[k] += lane_total(counts[k]);
            counts[k] = _mm512_setzero_si512();
        }
        counted = 0;
    }

    PEMBRIX_HELPER void flush_tallies()
    {
        for (int k = 0; k < 4; ++k) {
            const __m512i low = _mm512_and_si512(tallies[k], bit<0x0F>()),
                          high = _mm512_and_si512(
                              _mm512_srli_epi16(tallies[k], 4), bit<0x0F>());
            flag_sums[k] += lane_total(low);
            flag_sums[k + 4] += lane_total(high);
            tallies[k] = _mm512_setzero_si512();
        }
        tallied = 0;
    }

    // The line ends, NULs and controls of block v, whose lanes in are
    // bytes of the piece.
    PEMBRIX_HELPER void count_single_bytes(__m512i v, __m512i before,
                                           std::uint64_t in)
    {
        if (++counted == 255)
            flush_counts();
        const __mmask64 is_cr = _mm512_cmpeq_epi8_mask(v, bit<CR>()),
                        is_lf = _mm512_cmpeq_epi8_mask(v, bit<LF>());
        guess::avx512::count(counts[0], is_cr);
        guess::avx512::count(counts[1], is_lf);
        guess::avx512::count(counts[2],
                             is_lf & _mm512_cmpeq_epi8_mask(before, bit<CR>()) &
                                 ~edge);
        guess::avx512::count(
            counts[3], _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) & in);
        const std::uint64_t stray =
            _mm512_cmplt_epu8_mask(v, bit<0x20>()) &
            _mm512_test_epi8_mask(
                _mm512_permutex2var_epi8(control_table, v, control_table),
                bit<1>()) &
            in;
        guess::avx512::count(counts[4],
                             stray | _mm512_cmpeq_epi8_mask(v, bit<0x7F>()));
    }

    // A block of plain ASCII: it breaks a sequence left open.
    PEMBRIX_HELPER void ascii_block()
    {
        broken += was_open >> 63;
        was_lead1 = was_lead2 = was_lead3 = was_fit = was_cont = 0;
        was_open = 0;
        end_need1 = end_need2 = end_need3 = 0;
        edge = 0;
    }

    // UTF-8 in the block at at, with high bytes h and forms g.
    PEMBRIX_HELPER void follow_utf8(std::size_t at, __m512i v, __m512i before,
                                    __m512i g, std::uint64_t h,
                                    std::uint64_t in)
    {
        const std::uint64_t lead1 = has<0x10>(g, h), lead2 = has<0x20>(g, h),
                            lead3 = has<0x40>(g, h), cont = has<0x08>(g, h);
        const std::uint64_t lead = lead1 | lead2 | lead3,
                            lead23 = lead2 | lead3;
        const __m512i lo_v = lookup128(lo, before),
                      hi_v = lookup128(hi, before);
        const std::uint64_t fit = ((_mm512_cmpge_epu8_mask(v, lo_v) &
                                    _mm512_cmple_epu8_mask(v, hi_v) & ~edge) |
                                   (first_fit & edge)) &
                                  h;
        const std::uint64_t go1 =
            up(lead, was_lead1 | was_lead2 | was_lead3, 1) & fit;
        const std::uint64_t go2 =
            up(lead23, was_lead2 | was_lead3, 2) & up(fit, was_fit, 1) & cont;
        const std::uint64_t go3 = up(lead3, was_lead3, 3) &
                                  up(fit, was_fit, 2) & up(cont, was_cont, 1) &
                                  cont;
        const std::uint64_t goes = go1 | go2 | go3;
        const std::uint64_t done = (up(lead1, was_lead1, 1) & go1) |
                                   (up(lead2, was_lead2, 2) & go2) | go3;
        const std::uint64_t open = lead | (goes & ~done);
        valid += ones(done);
        broken +=
            ones(up(open, was_open, 1) & ~goes & in) + ones(h & ~goes & ~lead);
        end_need1 = lead1 | (go1 & up(lead2, was_lead2, 1)) |
                    (go2 & up(lead3, was_lead3, 2));
        end_need2 = lead2 | (go1 & up(lead3, was_lead3, 1));
        end_need3 = lead3;
        was_lead1 = lead1, was_lead2 = lead2, was_lead3 = lead3;
        was_fit = fit, was_cont = cont, was_open = open;
        const int j = 63 - std::countl_zero(h);
        last_high = at + static_cast<std::size_t>(j);
        last_went_on = goes >> j & 1;
    }

    // The letters, signs and box drawing of the high bytes h, flags f.
    PEMBRIX_HELPER void tally_classes(__m512i f, std::uint64_t h)
    {
        const __m512i fh = _mm512_maskz_mov_epi8(h, f);
        tallies[0] =
            _mm512_add_epi8(tallies[0], _mm512_and_si512(fh, bit<0x11>()));
        tallies[1] = _mm512_add_epi8(
            tallies[1],
            _mm512_and_si512(_mm512_srli_epi16(fh, 1), bit<0x11>()));
        tallies[2] = _mm512_add_epi8(
            tallies[2],
            _mm512_and_si512(_mm512_srli_epi16(fh, 2), bit<0x11>()));
        tallies[3] = _mm512_add_epi8(
            tallies[3],
            _mm512_and_si512(_mm512_srli_epi16(fh, 3), bit<0x01>()));
        if (++tallied == 15)
            flush_tallies();
    }

    // The points of the high bytes h in each set: none for a capital after
    // a small ASCII letter, nor for a letter right after itself.
    PEMBRIX_HELPER void score(__m512i v, __m512i before, __m512i f, __m512i g,
                              std::uint64_t h)
    {
        const std::uint64_t same = _mm512_cmpeq_epi8_mask(before, v);
        const std::uint64_t in_word =
            ~same & _mm512_cmplt_epu8_mask(_mm512_sub_epi8(before, bit<'a'>()),
                                           bit<26>());
        // Bit s: the byte scores nothing in set s here.
        const __m512i none =
            _mm512_or_si512(_mm512_and_si512(g, _mm512_movm_epi8(in_word)),
                            _mm512_and_si512(f, _mm512_movm_epi8(same)));
        add_points<0>(sums[0], points[0], v, none, h);
        add_points<1>(sums[1], points[1], v, none, h);
        add_points<2>(sums[2], points[2], v, none, h);
    }

    // The sums into sc and t, and the state left open after the last byte
    // and the range of the byte after the last high one, as count_portable
    // leaves them.
    PEMBRIX_HELPER void finish(const std::uint8_t *p, std::size_t n,
                               scanner &sc, tally &t)
    {
        flush_tallies();
        flush_counts();
        t.cr += count_sums[0], t.lf += count_sums[1], t.crlf += count_sums[2];
        t.nul += count_sums[3], t.control += count_sums[4];
        t.high += count_sums[5];
        sc.utf8 += valid, sc.invalid += broken;
        for (unsigned s = 0; s < 3; ++s) {
            alignas(64) std::uint64_t lanes[8];
            _mm512_store_si512(lanes, sums[s]);
            for (const std::uint64_t l : lanes)
                sc.point_sums[s] += l;
            sc.letter_sums[s] += flag_sums[s];
        }
        for (unsigned f = 0; f < 4; ++f)
            sc.sign_sums[f] += flag_sums[3 + f];
        const unsigned last = static_cast<unsigned>((n - 1) % block);
        sc.c.need = (end_need1 >> last & 1) | (end_need2 >> last & 1) * 2 |
                    (end_need3 >> last & 1) * 3;
        if (last_high < n) {
            const byte_sums &sums_of = byte_table[p[last_high] - 0x80u];
            sc.c.lo = last_went_on ? 0x80u : sums_of.lo;
            sc.c.hi = last_went_on ? 0xBFu : sums_of.hi;
        }
    }
};

// The same counts as count_portable.
PEMBRIX_TARGET void count(const std::uint8_t *p, std::size_t n, scanner &sc,
                          tally &t)
{
    counter k(p, n, sc.c);
    __m512i prev = _mm512_set1_epi8(static_cast<char>(sc.c.last));
    for (std::size_t at = 0; at < n; at += block) {
        const std::size_t len = std::min(block, n - at);
        const __mmask64 in =
            len == block ? ~__mmask64{0} : (__mmask64{1} << len) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(in, p + at);
        const __m512i before =
            _mm512_permutex2var_epi8(prev, k.before_index, v);
        prev = v;
        k.count_single_bytes(v, before, in);
        const std::uint64_t h = _mm512_movepi8_mask(v);
        if (h == 0) {
            k.ascii_block();
            continue;
        }
        guess::avx512::count(k.counts[5], h);
        const __m512i f = lookup128(k.flags, v), g = lookup128(k.forms, v);
        k.follow_utf8(at, v, before, g, h, in);
        k.tally_classes(f, h);
        k.score(v, before, f, g, h);
        k.edge = 0;
    }
    k.finish(p, n, sc, t);
}

} // namespace pembrix::guess::avx512
