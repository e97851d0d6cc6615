// AVX2: a row is sixteen 16-byte tables looked up with byte shuffles; plain
// ASCII, where a row is the identity but for at most one byte, takes a short
// path. Line ends are dropped or inserted 8 bytes at a time through the
// shuffle controls of kernel_shuffles.h; blocks without one are stored whole.
#include "kernel_shuffles.h"
#include "kernels.h"

#include <bit>
#include <cstring>

#ifdef PEMBRIX_X86_KERNELS

#include <immintrin.h>

#define TARGET __attribute__((target("avx2,popcnt")))

namespace pembrix {
namespace {

constexpr std::size_t block = 32;

struct table {
    __m256i sub[16];       // row[16h .. 16h + 15], in both halves
    bool ascii_one_change; // row[0..127] is the identity but for `from`
    std::uint8_t from, to;
};

TARGET table load(const convrow &row)
{
    table t;
    for (int h = 0; h < 16; ++h)
        t.sub[h] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&row[16 * h])));
    int changes = 0;
    t.from = t.to = 0;
    for (unsigned b = 0; b < 128; ++b)
        if (row[b] != b) {
            ++changes;
            t.from = static_cast<std::uint8_t>(b);
            t.to = row[b];
        }
    t.ascii_one_change = changes <= 1;
    return t;
}

// Looks up the bytes in [16 * first, 16 * first + 128); the others give 0.
// A shuffle yields 0 where the index has its top bit set, and the saturating
// add sets it for every byte outside the current table.
TARGET __m256i lookup_half(const table &t, __m256i x, int first)
{
    const __m256i step = _mm256_set1_epi8(16), bias = _mm256_set1_epi8(0x70);
    __m256i d =
        _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(16 * first)));
    __m256i r = _mm256_setzero_si256();
    for (int h = first; h < first + 8; ++h) {
        r = _mm256_or_si256(
            r, _mm256_shuffle_epi8(t.sub[h], _mm256_adds_epu8(d, bias)));
        d = _mm256_sub_epi8(d, step);
    }
    return r;
}

TARGET __m256i lookup(const table &t, __m256i x)
{
    __m256i low;
    if (t.ascii_one_change) {
        const __m256i hit =
            _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(t.from)));
        low = _mm256_blendv_epi8(x, _mm256_set1_epi8(static_cast<char>(t.to)),
                                 hit);
    } else {
        low = lookup_half(t, x, 0);
    }
    if (!_mm256_movemask_epi8(x))
        return low;
    return _mm256_blendv_epi8(low, lookup_half(t, x, 8), x);
}

TARGET __m256i load_block(const std::uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

TARGET void store_block(std::uint8_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

TARGET std::uint32_t equal(__m256i x, std::uint8_t byte)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(byte)))));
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

TARGET std::uint64_t compress_control(std::uint32_t drop, int group)
{
    std::uint64_t c;
    std::memcpy(&c, shuffles::compress[drop >> 8 * group & 0xFF].data(), 8);
    // Odd groups lie in the upper half of their 16-byte lane.
    return group & 1 ? c + 0x0808080808080808 : c;
}

TARGET std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr)
{
    const table t = load(row);
    std::uint32_t carry = after_cr;
    std::size_t i = 0, o = 0;
    for (; i + block <= n; i += block) {
        const __m256i x = load_block(in + i);
        const std::uint32_t crs = equal(x, CR);
        const std::uint32_t drop = equal(x, LF) & (crs << 1 | carry);
        carry = crs >> 31;
        // Every store ends within the bytes already read: in place is safe.
        if (!drop) {
            store_block(out + o, lookup(t, x));
            o += block;
            continue;
        }
        const __m256i control = _mm256_setr_epi64x(
            static_cast<long long>(compress_control(drop, 0)),
            static_cast<long long>(compress_control(drop, 1)),
            static_cast<long long>(compress_control(drop, 2)),
            static_cast<long long>(compress_control(drop, 3)));
        alignas(32) std::uint8_t kept[block];
        store_block(kept, _mm256_shuffle_epi8(lookup(t, x), control));
        for (int g = 0; g < 4; ++g) {
            std::memcpy(out + o, kept + 8 * g, 8);
            o += 8 -
                 static_cast<std::size_t>(std::popcount(drop >> 8 * g & 0xFF));
        }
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
        const __m256i x = load_block(in + i);
        const std::uint32_t marks = equal(x, mark);
        const __m256i y = lookup(t, x);
        if (!marks) {
            store_block(out + o, y);
            o += block;
            continue;
        }
        const __m128i halves[2] = {_mm256_castsi256_si128(y),
                                   _mm256_extracti128_si256(y, 1)};
        for (int g = 0; g < 4; ++g) {
            const unsigned m = marks >> 8 * g & 0xFF;
            const __m128i group =
                g & 1 ? _mm_srli_si128(halves[g / 2], 8) : halves[g / 2];
            const __m128i control = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(shuffles::expand[m].data()));
            const __m128i spread =
                _mm_or_si128(_mm_shuffle_epi8(group, control),
                             _mm_and_si128(_mm_cmpeq_epi8(control, empty), cr));
            // At most 16 bytes, and out holds 2 * n.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), spread);
            o += 8 + static_cast<std::size_t>(std::popcount(m));
        }
    }
    return o +
           scalar_kernel.insert_cr_before(row, mark, in + i, out + o, n - i);
}

} // namespace

const kernel avx2_kernel = {"avx2", translate, drop_lf_after_cr,
                            insert_cr_before};

} // namespace pembrix

#endif
