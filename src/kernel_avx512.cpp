// AVX-512 with VBMI and VBMI2: a 256-entry row is four registers, looked up
// with two-register byte permutes; line ends are dropped with a byte compress
// and CRs inserted with a byte expand, so no byte takes a scalar path.
#include "kernels.h"

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

// What this kernel needs of the CPU, stated once: its code is built for
// these instruction sets, and x86_needs makes of them the CPU's check (the
// AVX2 kernel's needs and the register state come with AVX-512F).
#define PEMBRIX_ISA "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#define PEMBRIX_TARGET __attribute__((target(PEMBRIX_ISA)))

namespace pembrix {
namespace {

struct table {
    __m512i q[4];
};

PEMBRIX_TARGET table load(const convrow &row)
{
    table t;
    for (int i = 0; i < 4; ++i)
        t.q[i] = _mm512_loadu_si512(row.data() + 64 * i);
    return t;
}

PEMBRIX_TARGET __m512i lookup(const table &t, __m512i x)
{
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// The first n of 64 lanes.
PEMBRIX_TARGET __mmask64 lanes(std::size_t n)
{
    return n >= 64 ? ~__mmask64{0} : _bzhi_u64(~0ULL, static_cast<unsigned>(n));
}

PEMBRIX_TARGET void translate(const convrow &row, const std::uint8_t *in,
                              std::uint8_t *out, std::size_t n)
{
    const table t = load(row);
    for (std::size_t i = 0; i < n; i += 64) {
        const __mmask64 m = lanes(n - i);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        _mm512_mask_storeu_epi8(out + i, m, lookup(t, x));
    }
}

PEMBRIX_TARGET std::size_t drop_lf_after_cr(const convrow &row,
                                            const std::uint8_t *in,
                                            std::uint8_t *out, std::size_t n,
                                            bool &after_cr)
{
    const table t = load(row);
    const __m512i cr = _mm512_set1_epi8(CR), lf = _mm512_set1_epi8(LF);
    std::uint64_t carry = after_cr;
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; i += 64) {
        const std::size_t len = n - i < 64 ? n - i : 64;
        const __mmask64 m = lanes(len);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        const std::uint64_t crs = _mm512_mask_cmpeq_epi8_mask(m, x, cr);
        const std::uint64_t lfs = _mm512_mask_cmpeq_epi8_mask(m, x, lf);
        const __mmask64 keep = m & ~(lfs & (crs << 1 | carry));
        carry = crs >> (len - 1) & 1;
        const __m512i kept = _mm512_maskz_compress_epi8(keep, lookup(t, x));
        const std::size_t k = static_cast<std::size_t>(_mm_popcnt_u64(keep));
        // Stores stay behind the bytes not yet read, so in place is safe.
        _mm512_mask_storeu_epi8(out + o, lanes(k), kept);
        o += k;
    }
    after_cr = carry;
    return o;
}

PEMBRIX_TARGET std::size_t insert_cr_before(const convrow &row,
                                            std::uint8_t mark,
                                            const std::uint8_t *in,
                                            std::uint8_t *out, std::size_t n)
{
    const table t = load(row);
    const __m512i crs = _mm512_set1_epi8(CR), marks = _mm512_set1_epi8(mark);
    std::size_t o = 0;
    // 32 bytes in, up to 64 out. Lane j owns output slots 2j (its CR, if
    // marked) and 2j + 1 (itself); pext packs the slots in use into the mask
    // of the output places that take input bytes.
    for (std::size_t i = 0; i < n; i += 32) {
        const std::size_t len = n - i < 32 ? n - i : 32;
        const __mmask64 m = lanes(len);
        const __m512i x = _mm512_maskz_loadu_epi8(m, in + i);
        const std::uint64_t hits = _mm512_mask_cmpeq_epi8_mask(m, x, marks);
        const std::uint64_t slots =
            (_pdep_u64(hits, 0x5555555555555555) | 0xAAAAAAAAAAAAAAAA) &
            lanes(2 * len);
        const __mmask64 bytes = _pext_u64(0xAAAAAAAAAAAAAAAA, slots);
        const __m512i y = _mm512_mask_expand_epi8(crs, bytes, lookup(t, x));
        const std::size_t k =
            len + static_cast<std::size_t>(_mm_popcnt_u64(hits));
        _mm512_mask_storeu_epi8(out + o, lanes(k), y);
        o += k;
    }
    return o;
}

} // namespace

const kernel avx512_kernel = {"avx512", x86_needs(PEMBRIX_ISA), translate,
                              drop_lf_after_cr, insert_cr_before};

} // namespace pembrix

#undef PEMBRIX_TARGET
#undef PEMBRIX_ISA

#endif
