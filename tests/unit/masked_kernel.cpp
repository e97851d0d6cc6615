// A kernel through the frame's masked tail (frame/rows.h), in plain C++,
// so that kernel_test holds that variant of the frame to the scalar kernel
// on every CPU: blocks of 16 bytes as arrays, the last one short and padded
// with zeros as a masked load pads it, and stores of just the bytes kept.
// A vector kernel with masked loads and stores goes the same way.
#include <algorithm>
#include <array>
#include <bit>

#include "kernels/frame/rows.h"
#include "kernels/kernels.h"

#define PEMBRIX_KERNEL masked_model_kernel
#define PEMBRIX_NAME "masked_model"
#define PEMBRIX_NEEDS                                                          \
    {                                                                          \
    }
#define PEMBRIX_TAIL masked
#define PEMBRIX_TARGET
#define PEMBRIX_HELPER inline
#define PEMBRIX_LOOP __attribute__((noinline))

namespace pembrix {

extern const kernel masked_model_kernel;

namespace {

using rows::ascii;

constexpr std::size_t block = 16, group = 2 * block;

struct vec {
    std::array<std::uint8_t, block> b;
};

std::uint32_t equal(const vec &x, std::uint8_t byte)
{
    std::uint32_t m = 0;
    for (std::size_t j = 0; j < block; ++j)
        m |= std::uint32_t{x.b[j] == byte} << j;
    return m;
}

std::uint32_t above_ascii(const vec &x)
{
    std::uint32_t m = 0;
    for (std::size_t j = 0; j < block; ++j)
        m |= std::uint32_t{x.b[j] >= 0x80} << j;
    return m;
}

std::uint32_t below(const vec &x, std::uint8_t byte)
{
    std::uint32_t m = 0;
    for (std::size_t j = 0; j < block; ++j)
        m |= std::uint32_t{x.b[j] < byte} << j;
    return m;
}

unsigned ones64(std::uint64_t m)
{
    return static_cast<unsigned>(std::popcount(m));
}

// The first len bytes at p, then zeros.
vec load_masked(const std::uint8_t *p, std::size_t len)
{
    vec v{};
    std::copy_n(p, len, v.b.begin());
    return v;
}

struct table {
    const convrow *row;
};

table load(const convrow &row, int)
{
    return {&row};
}

vec lookup(const table &t, vec x)
{
    for (std::uint8_t &b : x.b)
        b = (*t.row)[b];
    return x;
}

template <ascii>
void translate_group(const table &t, const std::uint8_t *in, std::uint8_t *out,
                     std::size_t len)
{
    std::array<std::uint8_t, group> y{};
    for (std::size_t j = 0; j < len; ++j)
        y[j] = (*t.row)[in[j]];
    std::copy_n(y.begin(), len, out);
}

// The first len bytes of y but those marked: a compress store.
void many(rows::drop, const vec &y, std::uint32_t drop, std::size_t len,
          std::uint8_t *out, std::size_t &o)
{
    for (std::size_t j = 0; j < len; ++j)
        if (!(drop >> j & 1))
            out[o++] = y.b[j];
}

// The first len bytes of y, each marked one as CR LF: an expand store.
void many(rows::insert, const vec &y, std::uint32_t marks, std::size_t len,
          std::uint8_t *out, std::size_t &o)
{
    for (std::size_t j = 0; j < len; ++j) {
        if (marks >> j & 1)
            out[o++] = CR;
        out[o++] = marks >> j & 1 ? LF : y.b[j];
    }
}

template <ascii, class Op>
std::size_t line_end_rows(const table &t, const std::uint8_t *in,
                          std::uint8_t *out, std::size_t n, std::size_t &o,
                          Op &op)
{
    for (std::size_t i = 0; i < n; i += block) {
        const std::size_t len = std::min(block, n - i);
        const vec x = load_masked(in + i, len);
        many(op, lookup(t, x), op.ends(x, len), len, out, o);
    }
    return n;
}

#include "kernels/frame/loops.h"
