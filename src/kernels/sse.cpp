// SSSE3 and SSE4.1, for the x86-64 CPUs without AVX2: the AVX2 kernel's
// structure at half the width. A row is sixteen 16-byte tables looked up
// with byte shuffles, joined with XOR; rows whose ASCII half is the identity
// but for at most one byte skip the lower eight, and translate looks up the
// bytes above 0x7F one by one in groups of 64 that hold only a few. Line
// ends: where none of four 16-byte blocks has more than one to drop or
// insert, each block moves by one byte past it with a single shuffle; denser
// blocks go 8 bytes at a time through the controls of frame/shuffles.h, and
// skip the upper tables where the group is plain ASCII. Some of these CPUs
// lack POPCNT, so counts come from a table. The parts shared with SIMD128
// are in frame/bytes16.h; this file gives them the SSE instructions.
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
// built for, of which x86_needs makes the check of the CPU.
#define PEMBRIX_KERNEL sse_kernel
#define PEMBRIX_NAME "sse"
#define PEMBRIX_ISA "ssse3,sse4.1"
#define PEMBRIX_NEEDS x86_needs(PEMBRIX_ISA)
#define PEMBRIX_TARGET __attribute__((target(PEMBRIX_ISA)))
// The helpers, inlined into the loops whatever the compiler's estimate.
#define PEMBRIX_HELPER                                                         \
    __attribute__((target(PEMBRIX_ISA), always_inline)) inline
#define PEMBRIX_LOOP __attribute__((target(PEMBRIX_ISA), noinline))

namespace pembrix {
namespace {

// A block, as frame/loops.h takes it.
using vec = __m128i;

// A half of the row in the form of its tables: in differences, the half's
// first table as it is, each later one XOR the one before.
PEMBRIX_HELPER void as_tables(__m128i (&half)[8])
{
    for (int k = 7; k > 0; --k)
        half[k] ^= half[k - 1];
}

// A byte's index into the next table, y - 16 (saturating), for half in
// frame/bytes16.h. Of the half looked up, y is 0 to 127, of the other
// negative. For y = 16n + l of this half, y - 16k keeps l in its low four
// bits and has its top bit clear exactly where k <= n, so the shuffles XOR
// the differences of tables 0 to n into table n's entry l; for a byte of
// the other half every shuffle gives 0. No blends: they are slow on some of
// these CPUs.
PEMBRIX_HELPER __m128i next_table(__m128i y)
{
    return _mm_subs_epi8(y, _mm_set1_epi8(16));
}

PEMBRIX_HELPER __m128i load_block(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

PEMBRIX_HELPER __m128i load8(const std::uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// Aligned, so that the shuffle can take the control from memory.
PEMBRIX_HELPER __m128i load_control(const std::array<std::uint8_t, 16> &c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(c.data()));
}

PEMBRIX_HELPER __m128i shuffle(__m128i x, __m128i control)
{
    return _mm_shuffle_epi8(x, control);
}

PEMBRIX_HELPER __m128i one_back(__m128i before, __m128i x)
{
    return _mm_alignr_epi8(x, before, 15);
}

PEMBRIX_HELPER __m128i splat(std::uint8_t byte)
{
    return _mm_set1_epi8(static_cast<char>(byte));
}

PEMBRIX_HELPER __m128i bytes_equal(__m128i a, __m128i b)
{
    return _mm_cmpeq_epi8(a, b);
}

PEMBRIX_HELPER std::uint32_t top_bits(__m128i x)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(x));
}

PEMBRIX_HELPER void with_line_ends(__m128i y, __m128i (&groups)[2])
{
    const __m128i line_ends = _mm_set1_epi16(shuffles::crlf);
    groups[0] = _mm_unpacklo_epi64(y, line_ends);
    groups[1] = _mm_unpackhi_epi64(y, line_ends);
}

// The number of bits set in each 8-bit mask, from a table: some of these
// CPUs lack POPCNT.
constexpr std::array<std::uint8_t, 256> make_ones()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned m = 1; m < 256; ++m)
        t[m] = static_cast<std::uint8_t>(t[m >> 1] + (m & 1));
    return t;
}
constexpr std::array<std::uint8_t, 256> bit_counts = make_ones();

PEMBRIX_HELPER unsigned ones(unsigned m)
{
    return bit_counts[m];
}

// A bit for each byte of x below byte: those that the minimum keeps.
PEMBRIX_HELPER std::uint32_t below(__m128i x, std::uint8_t byte)
{
    return top_bits(_mm_cmpeq_epi8(_mm_min_epu8(x, splat(byte - 1)), x));
}

// The bits set in m, in halves of the word added up in place: some of these
// CPUs lack POPCNT, and a call to the library's count would cost more.
PEMBRIX_HELPER unsigned ones64(std::uint64_t m)
{
    m -= m >> 1 & 0x5555'5555'5555'5555u;
    m = (m & 0x3333'3333'3333'3333u) + (m >> 2 & 0x3333'3333'3333'3333u);
    m = (m + (m >> 4)) & 0x0F0F'0F0F'0F0F'0F0Fu;
    return static_cast<unsigned>(m * 0x0101'0101'0101'0101u >> 56);
}

#include "kernels/frame/bytes16.h" // the parts shared with SIMD128

// Into UTF-8 (frame/into_utf8.h).
PEMBRIX_HELPER __m128i where_high(__m128i x, __m128i a, __m128i b)
{
    return _mm_blendv_epi8(a, b, x);
}

PEMBRIX_HELPER void pairs(__m128i a, __m128i b, __m128i (&p)[2])
{
    p[0] = _mm_unpacklo_epi8(a, b);
    p[1] = _mm_unpackhi_epi8(a, b);
}

#include "kernels/frame/into_utf8.h" // the blocks into UTF-8

#include "kernels/frame/decode16.h" // from UTF-8

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
