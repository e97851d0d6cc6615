// SSSE3 and SSE4.1, for the x86-64 CPUs without AVX2: the AVX2 kernel's
// structure at half the width. A row is sixteen 16-byte tables looked up
// with byte shuffles, only the upper eight where a block has a byte above
// 0x7F; plain ASCII, where a row is the identity but for at most one byte,
// takes a short path. Line ends are dropped or inserted 8 bytes at a time
// through the shuffle controls of kernel_shuffles.h; blocks without one are
// stored whole. Some of these CPUs lack POPCNT, and BLENDV is slow on some,
// so counts come from a table and the halves of a lookup are joined with XOR.
#include "kernel_shuffles.h"
#include "kernels.h"

#include <array>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

#define TARGET __attribute__((target("ssse3,sse4.1")))
// The helpers, inlined into the loops whatever the compiler's estimate.
#define HELPER __attribute__((target("ssse3,sse4.1"), always_inline)) inline

namespace pembrix {
namespace {

constexpr std::size_t block = 16;

struct table {
    // The row as sixteen tables of 16 bytes, each half of it (the bytes
    // below 0x80, and those above) in differences: the half's first table as
    // it is, each later one XOR the one before. Where the ASCII half takes
    // the short path, which leaves every byte above 0x7F as it was, the upper
    // half is stored XOR the identity.
    __m128i sub[16];
    bool ascii_one_change; // row[0..127] is the identity but for `from`
    std::uint8_t from, to;
};

constexpr std::array<std::uint8_t, 256> make_ones()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 1; m < 256; ++m)
        t[m] = static_cast<std::uint8_t>(t[m >> 1] + (m & 1));
    return t;
}

// The number of bits set in each 8-bit mask.
constexpr std::array<std::uint8_t, 256> ones = make_ones();

TARGET table load(const convrow &row)
{
    table t;
    int changes = 0;
    t.from = t.to = 0;
    for (unsigned b = 0; b < 128; ++b)
        if (row[b] != b) {
            ++changes;
            t.from = static_cast<std::uint8_t>(b);
            t.to = row[b];
        }
    t.ascii_one_change = changes <= 1;

    const __m128i step = _mm_set1_epi8(16);
    __m128i identity = _mm_add_epi8(
        _mm_set1_epi8(static_cast<char>(0x80)),
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m128i before = _mm_setzero_si128();
    for (int h = 0; h < 16; ++h) {
        __m128i part =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&row[16 * h]));
        if (h >= 8 && t.ascii_one_change) {
            part = _mm_xor_si128(part, identity);
            identity = _mm_add_epi8(identity, step);
        }
        t.sub[h] = h % 8 ? _mm_xor_si128(part, before) : part;
        before = part;
    }
    return t;
}

// Looks up the bytes of one half of the row, given as y: the bytes of that
// half as 0 to 127, those of the other as negative. For y = 16n + l of this
// half, y - 16k (saturating) keeps l in its low four bits and has its top
// bit clear exactly where k <= n, so the shuffles XOR the differences of
// tables 0 to n into table n's entry l; for a byte of the other half every
// shuffle gives 0.
HELPER __m128i lookup_half(const table &t, __m128i y, int first)
{
    __m128i r[2] = {_mm_shuffle_epi8(t.sub[first], y), _mm_setzero_si128()};
    const __m128i step = _mm_set1_epi8(16);
    __m128i d = y;
    for (int k = 1; k < 8; ++k) {
        d = _mm_subs_epi8(d, step);
        r[k & 1] =
            _mm_xor_si128(r[k & 1], _mm_shuffle_epi8(t.sub[first + k], d));
    }
    return _mm_xor_si128(r[0], r[1]);
}

HELPER __m128i lookup(const table &t, __m128i x)
{
    // Bytes above 0x7F come out 0, or as they were on the short path.
    __m128i low;
    if (t.ascii_one_change) {
        const __m128i hit =
            _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(t.from)));
        low = _mm_xor_si128(
            x, _mm_and_si128(hit,
                             _mm_set1_epi8(static_cast<char>(t.from ^ t.to))));
    } else {
        low = lookup_half(t, x, 0);
    }
    if (!_mm_movemask_epi8(x))
        return low;
    const __m128i high = lookup_half(
        t, _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80))), 8);
    return _mm_xor_si128(low, high);
}

HELPER __m128i load_block(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

HELPER void store_block(std::uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

HELPER std::uint32_t equal(__m128i x, std::uint8_t byte)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(byte)))));
}

HELPER __m128i load8(const std::uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

HELPER void store8(std::uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

TARGET void translate(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n)
{
    const table t = load(row);
    std::size_t i = 0;
    for (; i + block <= n; i += block)
        store_block(out + i, lookup(t, load_block(in + i)));
    scalar_kernel.translate(row, in + i, out + i, n - i);
}

TARGET std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr)
{
    const table t = load(row);
    std::uint32_t carry = after_cr;
    std::size_t i = 0, o = 0;
    for (; i + block <= n; i += block) {
        const __m128i x = load_block(in + i);
        const std::uint32_t crs = equal(x, CR);
        const std::uint32_t drop = equal(x, LF) & (crs << 1 | carry);
        carry = crs >> 15;
        // Every store ends within the bytes already read: in place is safe.
        if (!drop) {
            store_block(out + o, lookup(t, x));
            o += block;
            continue;
        }
        const unsigned low = drop & 0xFF, high = drop >> 8;
        // The upper group's controls pick from the upper 8 bytes; an empty
        // place (0x80) stays empty.
        const __m128i control = _mm_unpacklo_epi64(
            load8(shuffles::compress[low].data()),
            _mm_add_epi8(load8(shuffles::compress[high].data()),
                         _mm_set1_epi8(8)));
        const __m128i kept = _mm_shuffle_epi8(lookup(t, x), control);
        store8(out + o, kept);
        o += 8u - ones[low];
        store8(out + o, _mm_unpackhi_epi64(kept, kept));
        o += 8u - ones[high];
    }
    after_cr = carry;
    return o + scalar_kernel.drop_lf_after_cr(row, in + i, out + o, n - i,
                                              after_cr);
}

TARGET std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n)
{
    const table t = load(row);
    const __m128i empty = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i cr = _mm_set1_epi8(CR);
    std::size_t i = 0, o = 0;
    for (; i + block <= n; i += block) {
        const __m128i x = load_block(in + i);
        const std::uint32_t marks = equal(x, mark);
        const __m128i y = lookup(t, x);
        if (!marks) {
            store_block(out + o, y);
            o += block;
            continue;
        }
        for (unsigned g = 0; g < 2; ++g) {
            const unsigned m = marks >> 8 * g & 0xFF;
            const __m128i control = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(shuffles::expand[m].data()));
            // The empty places take a CR; the upper group's bytes are picked
            // 8 places on.
            const __m128i crs =
                _mm_and_si128(_mm_cmpeq_epi8(control, empty), cr);
            const __m128i pick =
                g ? _mm_add_epi8(control, _mm_set1_epi8(8)) : control;
            // At most 16 bytes, and out holds 2 * n.
            store_block(out + o, _mm_or_si128(_mm_shuffle_epi8(y, pick), crs));
            o += 8u + ones[m];
        }
    }
    return o +
           scalar_kernel.insert_cr_before(row, mark, in + i, out + o, n - i);
}

} // namespace

const kernel sse_kernel = {"sse", translate, drop_lf_after_cr,
                           insert_cr_before};

} // namespace pembrix

#endif
