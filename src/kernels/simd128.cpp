// WebAssembly SIMD128: the SSE kernel's structure, with i8x16.swizzle as the
// byte shuffle. A swizzle gives 0 for every index of 16 or more, so a row is
// sixteen 16-byte tables looked up with the byte minus 16k (wrapping), which
// hits exactly one of them, joined with XOR; rows whose ASCII half is the
// identity but for at most one byte skip the lower eight, and translate
// looks up the bytes above 0x7F one by one in groups of 64 that hold only a
// few. Line ends: where none of four 16-byte blocks has more than one to
// drop or insert, each block moves by one byte past it with a single
// swizzle; denser blocks go 8 bytes at a time through the controls of
// frame/shuffles.h, whose index 0x80 a swizzle also reads as 0. What the
// two share is written once, in frame/bytes16.h.
#include "kernels/frame/rows.h"
#include "kernels/frame/shuffles.h"
#include "kernels/frame/utf8_modes.h"
#include "kernels/kernels.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstring>

#ifdef __wasm_simd128__

#include <wasm_simd128.h>

// The kernel, declared once: its name; a WebAssembly engine that runs
// SIMD128 runs all of it, so it needs nothing more and its code no target of
// its own (the build gives -msimd128 to every file).
#define PEMBRIX_KERNEL simd128_kernel
#define PEMBRIX_NAME "simd128"
#define PEMBRIX_NEEDS                                                          \
    {                                                                          \
    }
#define PEMBRIX_TARGET
// The helpers, inlined into the loops whatever the compiler's estimate.
#define PEMBRIX_HELPER __attribute__((always_inline)) inline
#define PEMBRIX_LOOP __attribute__((noinline))

namespace pembrix {
namespace {

using vec = v128_t;

// The row's tables as they are.
PEMBRIX_HELPER void as_tables(v128_t (&)[8]) {}

// A byte's index into the next table, y - 16 (wrapping), for half in
// frame/bytes16.h. Of the half looked up, y is 0 to 127, of the other 128
// to 255: y - 16k is below 16 for the one table k that holds y's entry, and
// every other swizzle gives 0.
PEMBRIX_HELPER v128_t next_table(v128_t y)
{
    return wasm_i8x16_sub(y, wasm_u8x16_splat(16));
}

PEMBRIX_HELPER v128_t load_block(const std::uint8_t *p)
{
    return wasm_v128_load(p);
}

PEMBRIX_HELPER v128_t load8(const std::uint8_t *p)
{
    return wasm_v128_load64_zero(p);
}

PEMBRIX_HELPER v128_t load_control(const std::array<std::uint8_t, 16> &c)
{
    return wasm_v128_load(c.data());
}

// A swizzle gives 0 for the index 0x80, as a shuffle does.
PEMBRIX_HELPER v128_t shuffle(v128_t x, v128_t control)
{
    return wasm_i8x16_swizzle(x, control);
}

PEMBRIX_HELPER v128_t one_back(v128_t before, v128_t x)
{
    return wasm_i8x16_shuffle(before, x, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                              25, 26, 27, 28, 29, 30);
}

PEMBRIX_HELPER v128_t splat(std::uint8_t byte)
{
    return wasm_u8x16_splat(byte);
}

PEMBRIX_HELPER v128_t bytes_equal(v128_t a, v128_t b)
{
    return wasm_i8x16_eq(a, b);
}

PEMBRIX_HELPER std::uint32_t top_bits(v128_t x)
{
    return wasm_i8x16_bitmask(x);
}

PEMBRIX_HELPER void with_line_ends(v128_t y, v128_t (&groups)[2])
{
    const v128_t line_ends = wasm_u16x8_splat(shuffles::crlf);
    groups[0] = wasm_i64x2_shuffle(y, line_ends, 0, 2);
    groups[1] = wasm_i64x2_shuffle(y, line_ends, 1, 3);
}

// The number of bits set in an 8-bit mask.
PEMBRIX_HELPER unsigned ones(unsigned m)
{
    return static_cast<unsigned>(std::popcount(m));
}

PEMBRIX_HELPER std::uint32_t below(v128_t x, std::uint8_t byte)
{
    return wasm_i8x16_bitmask(wasm_u8x16_lt(x, wasm_u8x16_splat(byte)));
}

PEMBRIX_HELPER unsigned ones64(std::uint64_t m)
{
    return static_cast<unsigned>(std::popcount(m));
}

#include "kernels/frame/bytes16.h" // the parts shared with SSE

// Into UTF-8 (frame/into_utf8.h).
PEMBRIX_HELPER v128_t where_high(v128_t x, v128_t a, v128_t b)
{
    return wasm_v128_bitselect(b, a, wasm_i8x16_lt(x, wasm_i8x16_splat(0)));
}

PEMBRIX_HELPER void pairs(v128_t a, v128_t b, v128_t (&p)[2])
{
    p[0] = wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6,
                              22, 7, 23);
    p[1] = wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                              29, 14, 30, 15, 31);
}

#include "kernels/frame/into_utf8.h" // the blocks into UTF-8

#include "kernels/frame/decode16.h" // from UTF-8

#include "kernels/frame/loops.h" // the loops, then the kernel

#endif
