// The portable counter: sixteen bytes at a time in the compiler's vectors,
// each byte above 0x7F taken one at a time.
#include "count.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pembrix::guess {
namespace {

#if defined(__GNUC__)
// Sixteen bytes at a time in the compiler's vectors (SSE2, NEON, SIMD128 and
// wider where the build allows), each lane a count.
using v16 = std::uint8_t __attribute__((vector_size(16)));
using s16 = std::int8_t __attribute__((vector_size(16)));

v16 load(const std::uint8_t *p)
{
    v16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t lane_sum(v16 v)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += v[i];
    return sum;
}

// The top bits of the sixteen lanes, lane i at bit i.
std::uint64_t top_bits(v16 v)
{
#if defined(__SSE2__)
    return static_cast<std::uint16_t>(_mm_movemask_epi8((__m128i)v));
#else
    std::uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w[2];
        std::memcpy(w, &v, sizeof w);
        // The top bits of eight bytes gathered into one byte.
        for (int h = 0; h < 2; ++h)
            bits |= ((w[h] >> 7 & 0x0101'0101'0101'0101u) *
                         0x0102'0408'1020'4080u >>
                     56)
                    << 8 * h;
    } else {
        for (int i = 0; i < 16; ++i)
            bits |= std::uint64_t{v[i]} >> 7 << i;
    }
    return bits;
#endif
}

// Counts the blocks at p, at most blocks_per_stretch, each reading one byte
// past itself for a CR LF at its end; sets highs[b] to a mask of the bytes
// above 0x7F in block b, and returns a mask of the blocks that have any.
// NULs and other controls, rare in text, are counted one by one in the
// blocks that have any.
std::uint64_t count_stretch(const std::uint8_t *p, std::size_t blocks, tally &t,
                            std::uint64_t *highs)
{
    v16 cr{}, lf{}, crlf{}, high{};
    std::uint64_t with_high = 0;
    for (std::size_t b = 0; b < blocks; ++b, p += block) {
        v16 any_low{};
        std::uint64_t here = 0;
        for (std::size_t k = 0; k < block; k += 16) {
            const v16 v = load(p + k), next = load(p + k + 1);
            // A comparison gives 0xFF for true: subtracting it counts one.
            const v16 is_cr = (v16)(v == CR), is_lf = (v16)(v == LF);
            const v16 is_high = (v16)((s16)v < 0);
            cr -= is_cr;
            lf -= is_lf;
            crlf -= is_cr & (v16)(next == LF);
            high -= is_high;
            here |= top_bits(is_high) << k;
            any_low |= ((v16)(v < 0x20) & ~(is_cr | is_lf)) | (v16)(v == 0x7F);
        }
        highs[b] = here;
        with_high |= std::uint64_t{here != 0} << b;
        std::uint64_t l[2];
        std::memcpy(l, &any_low, sizeof l);
        if ((l[0] | l[1]) != 0)
            for (std::size_t i = 0; i < block; ++i) {
                t.nul += p[i] == 0;
                t.control += stray_control(p[i]);
            }
    }
    t.cr += lane_sum(cr), t.lf += lane_sum(lf), t.crlf += lane_sum(crlf);
    t.high += lane_sum(high);
    return with_high;
}
#else
std::uint64_t count_stretch(const std::uint8_t *p, std::size_t blocks, tally &t,
                            std::uint64_t *highs)
{
    std::uint64_t with_high = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        highs[b] = 0;
    for (std::size_t i = 0; i < blocks * block; ++i) {
        const std::uint8_t b = p[i];
        t.cr += b == CR;
        t.lf += b == LF;
        t.crlf += b == CR && p[i + 1] == LF;
        t.nul += b == 0;
        t.control += stray_control(b);
        t.high += b >> 7;
        with_high |= static_cast<std::uint64_t>(b >> 7) << i / block;
        highs[i / block] |= static_cast<std::uint64_t>(b >> 7) << i % block;
    }
    return with_high;
}
#endif

} // namespace

void count_portable(const std::uint8_t *p, std::size_t n, scanner &sc, tally &t)
{
    // Whole blocks but the last, which has no byte past it.
    const std::size_t blocks = n > 0 ? (n - 1) / block : 0;
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t some = std::min(blocks - done, blocks_per_stretch);
        const std::size_t at = done * block;
        std::uint64_t highs[blocks_per_stretch];
        for (std::uint64_t m = count_stretch(p + at, some, t, highs); m != 0;
             m &= m - 1) {
            const auto b = static_cast<std::size_t>(std::countr_zero(m));
            sc.find_in_block(at, at + b * block, highs[b]);
        }
        sc.take(at);
        done += some;
    }
    const std::size_t i = blocks * block;
    for (std::size_t at = i; at < n; ++at) {
        const std::uint8_t b = p[at];
        t.cr += b == CR;
        t.lf += b == LF;
        t.crlf += b == CR && at + 1 < n && p[at + 1] == LF;
        t.nul += b == 0;
        t.control += stray_control(b);
        t.high += b >> 7;
    }
    sc.find_in_tail(i, i, n);
    sc.take(i);
    // A sequence still open that an ASCII byte of this piece broke.
    if (sc.c.need > 0 && sc.expect < n)
        sc.utf8_broken();
}

} // namespace pembrix::guess
