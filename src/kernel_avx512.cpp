// AVX-512 with VBMI and VBMI2: a 256-entry row is four registers, looked up
// with two-register byte permutes; line ends are dropped with a byte compress
// and CRs inserted with a byte expand, so no byte takes a scalar path.
#include "kernels.h"

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

#include <array>

// What this kernel needs of the CPU, beside the register state the operating
// system must save; kernels.cpp tests it. The compiler may use AVX2 and BMI1
// in code built for AVX-512F, so those of the AVX2 kernel too.
#define TARGET                                                                 \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,"      \
                          "popcnt")))

namespace pembrix {

const x86_features avx512_needs = {.popcnt = true,
                                   .avx = true,
                                   .osxsave = true,
                                   .avx2 = true,
                                   .bmi1 = true,
                                   .bmi2 = true,
                                   .avx512f = true,
                                   .avx512bw = true,
                                   .avx512vbmi = true,
                                   .avx512vbmi2 = true,
                                   .xcr0 = xcr0_ymm | xcr0_zmm};

namespace {

struct table {
    __m512i q[4];
};

TARGET table load(const convrow &row)
{
    table t;
    for (int i = 0; i < 4; ++i)
        t.q[i] = _mm512_loadu_si512(row.data() + 64 * i);
    return t;
}

TARGET __m512i lookup(const table &t, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// The first n of 64 lanes.
TARGET __mmask64 lanes(std::size_t n)
{
    return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~0ULL, static_cast<unsigned>(n));
}

TARGET std::size_t ones(std::uint64_t m)
{
    return static_cast<std::size_t>(_mm_popcnt_u64(m));
}

TARGET void translate(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n)
{
    const table t = load(row);
    for (std::size_t i = 0; i < n; i += 64) {
        const __mmask64 m = lanes(n - i);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        _mm512_mask_storeu_epi8(out + i, m, lookup(t, x));
    }
}

// The main loops take this many blocks of 64 bytes at a time: their
// popcounts are all known before the first store, so the stores wait only
// for the additions that place them.
constexpr std::size_t unroll = 4;

// Lane j takes lane 63 + j of a pair of registers: a block's bytes one
// lane up, with the last of the block before in lane 0.
constexpr auto one_back = [] {
    std::array<std::uint8_t, 64> a{};
    for (std::size_t j = 0; j < 64; ++j)
        a[j] = static_cast<std::uint8_t>(63 + j);
    return a;
}();

TARGET __m512i shifted(__m512i last, __m512i x)
{
    return _mm512_permutex2var_epi8(last, _mm512_loadu_si512(one_back.data()),
                                    x);
}

// The bytes of block x that drop keeps, of its first lanes m, compressed to
// the front, and how many: an LF goes where lane j of before, the byte
// before it, is a CR.
struct kept {
    __m512i bytes;
    std::size_t count;
};

TARGET kept drop_block(const table &t, __m512i x, __m512i before, __mmask64 m)
{
    const __mmask64 drop = _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8(CR)), x,
        _mm512_set1_epi8(LF));
    const __mmask64 keep = _kandn_mask64(drop, m);
    return {_mm512_maskz_compress_epi8(keep, lookup(t, x)), ones(keep)};
}

TARGET std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr)
{
    const table t = load(row);
    const __mmask64 all = ~__mmask64{0};
    // The last block read and its length: lane 63 stands for the byte
    // before in.
    __m512i last = _mm512_set1_epi8(after_cr ? CR : 0);
    std::size_t last_len = 64;
    std::size_t i = 0, o = 0;
    // Whole blocks are stored whole: the bytes past the kept ones are
    // overwritten by the next store, and o <= i keeps every store within n
    // and behind the bytes not yet read, so in place is safe. The bytes
    // before each block are loaded with it, before any store of the group,
    // but for the first block's, which the last store may have overwritten.
    for (; n - i >= unroll * 64; i += unroll * 64) {
        kept k[unroll];
        for (std::size_t j = 0; j < unroll; ++j) {
            const __m512i x = _mm512_loadu_si512(in + i + 64 * j);
            k[j] = drop_block(t, x,
                              j == 0 ? shifted(last, x)
                                     : _mm512_loadu_si512(in + i + 64 * j - 1),
                              all);
            if (j == unroll - 1)
                last = x;
        }
        for (std::size_t j = 0; j < unroll; ++j) {
            _mm512_storeu_si512(out + o, k[j].bytes);
            o += k[j].count;
        }
    }
    for (; n - i >= 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const kept k = drop_block(t, x, shifted(last, x), all);
        last = x;
        _mm512_storeu_si512(out + o, k.bytes);
        o += k.count;
    }
    if (i < n) {
        last_len = n - i;
        const __mmask64 m = lanes(last_len);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        const kept k = drop_block(t, x, shifted(last, x), m);
        last = x;
        _mm512_mask_storeu_epi8(out + o, lanes(k.count), k.bytes);
        o += k.count;
    }
    after_cr =
        _mm512_cmpeq_epi8_mask(last, _mm512_set1_epi8(CR)) >> (last_len - 1) &
        1;
    return o;
}

// Lane j of a half of 32 owns output slots 2j (its CR, if marked) and
// 2j + 1 (itself); slots has the second of each lane in use, and pext packs
// the slots in use into the mask of the output places that take y's bytes.
TARGET __m512i expand_half(__m512i y, std::uint64_t hits, std::uint64_t slots)
{
    const __mmask64 bytes = _pext_u64(
        0xAAAAAAAAAAAAAAAA, _pdep_u64(hits, 0x5555555555555555) | slots);
    return _mm512_mask_expand_epi8(_mm512_set1_epi8(CR), bytes, y);
}

// Block x with a CR before each lane of hits, in two halves of up to 64
// bytes, each half's first len lanes.
struct grown {
    __m512i bytes[2];
    std::size_t count[2];
};

TARGET grown insert_block(const table &t, __m512i x, std::uint64_t hits,
                          std::size_t len)
{
    const __m512i y = lookup(t, x);
    const std::uint64_t low = hits & 0xFFFFFFFF, high = hits >> 32;
    const std::size_t low_len = len < 32 ? len : 32, high_len = len - low_len;
    return {{expand_half(y, low, 0xAAAAAAAAAAAAAAAA & lanes(2 * low_len)),
             expand_half(_mm512_maskz_shuffle_i64x2(0xFF, y, y, 0xEE), high,
                         0xAAAAAAAAAAAAAAAA & lanes(2 * high_len))},
            {low_len + ones(low), high_len + ones(high)}};
}

TARGET std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n)
{
    const table t = load(row);
    const __m512i marks = _mm512_set1_epi8(static_cast<char>(mark));
    std::size_t i = 0, o = 0;
    // 64 bytes in, up to 128 out. Whole blocks are stored whole: the bytes
    // past a half's are overwritten by the next store, and o <= 2i keeps
    // every store within the 2n of out.
    for (; n - i >= unroll * 64; i += unroll * 64) {
        grown g[unroll];
        for (std::size_t j = 0; j < unroll; ++j) {
            const __m512i x = _mm512_loadu_si512(in + i + 64 * j);
            g[j] = insert_block(t, x, _mm512_cmpeq_epi8_mask(x, marks), 64);
        }
        for (std::size_t j = 0; j < unroll; ++j)
            for (int h = 0; h < 2; ++h) {
                _mm512_storeu_si512(out + o, g[j].bytes[h]);
                o += g[j].count[h];
            }
    }
    for (; n - i >= 64; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const grown g =
            insert_block(t, x, _mm512_cmpeq_epi8_mask(x, marks), 64);
        for (int h = 0; h < 2; ++h) {
            _mm512_storeu_si512(out + o, g.bytes[h]);
            o += g.count[h];
        }
    }
    if (i < n) {
        const __mmask64 m = lanes(n - i);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        const grown g =
            insert_block(t, x, _mm512_mask_cmpeq_epi8_mask(m, x, marks), n - i);
        for (int h = 0; h < 2; ++h) {
            _mm512_mask_storeu_epi8(out + o, lanes(g.count[h]), g.bytes[h]);
            o += g.count[h];
        }
    }
    return o;
}

} // namespace

const kernel avx512_kernel = {"avx512", translate, drop_lf_after_cr,
                              insert_cr_before};

} // namespace pembrix

#endif
