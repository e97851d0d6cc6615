// NEON (every aarch64 CPU): a row is four 64-byte tables for the
// four-register table lookup. Line ends are dropped or inserted 8 bytes at a
// time through the shuffle controls of kernel_shuffles.h.
#include "kernels.h"

#ifdef __aarch64__

#include <arm_neon.h>

#include <bit>

#include "kernel_shuffles.h"

namespace pembrix {
namespace {

constexpr std::size_t block = 16;

struct table {
    uint8x16x4_t q[4];
};

table load(const convrow &row)
{
    table t;
    for (int i = 0; i < 4; ++i)
        t.q[i] = vld1q_u8_x4(row.data() + 64 * i);
    return t;
}

// A lookup gives 0 for an index past its 64 bytes.
uint8x16_t lookup(const table &t, uint8x16_t x)
{
    const uint8x16_t step = vdupq_n_u8(64);
    uint8x16_t r = vqtbl4q_u8(t.q[0], x);
    for (int i = 1; i < 4; ++i) {
        x = vsubq_u8(x, step);
        r = vorrq_u8(r, vqtbl4q_u8(t.q[i], x));
    }
    return r;
}

// Bit j set where byte j of x is byte.
unsigned equal(uint8x16_t x, std::uint8_t byte)
{
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                        1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits =
        vandq_u8(vceqq_u8(x, vdupq_n_u8(byte)), vld1q_u8(weights));
    return vaddv_u8(vget_low_u8(bits)) |
           static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8;
}

void translate(const convrow &row, const std::uint8_t *in, std::uint8_t *out,
               std::size_t n)
{
    const table t = load(row);
    std::size_t i = 0;
    for (; i + block <= n; i += block)
        vst1q_u8(out + i, lookup(t, vld1q_u8(in + i)));
    scalar_kernel.translate(row, in + i, out + i, n - i);
}

std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                             std::uint8_t *out, std::size_t n, bool &after_cr)
{
    const table t = load(row);
    unsigned carry = after_cr;
    std::size_t i = 0, o = 0;
    for (; i + block <= n; i += block) {
        const uint8x16_t x = vld1q_u8(in + i);
        const unsigned crs = equal(x, CR);
        const unsigned drop = equal(x, LF) & (crs << 1 | carry);
        carry = crs >> 15;
        const uint8x16_t y = lookup(t, x);
        // Every store ends within the bytes already read: in place is safe.
        if (!drop) {
            vst1q_u8(out + o, y);
            o += block;
            continue;
        }
        for (unsigned g = 0; g < 2; ++g) {
            const unsigned m = drop >> 8 * g & 0xFF;
            uint8x8_t control = vld1_u8(shuffles::compress[m].data());
            control = vadd_u8(control, vdup_n_u8(static_cast<uint8_t>(8 * g)));
            vst1_u8(out + o, vqtbl1_u8(y, control));
            o += 8 - static_cast<std::size_t>(std::popcount(m));
        }
    }
    after_cr = carry;
    return o + scalar_kernel.drop_lf_after_cr(row, in + i, out + o, n - i,
                                              after_cr);
}

std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                             const std::uint8_t *in, std::uint8_t *out,
                             std::size_t n)
{
    const table t = load(row);
    // A marked byte's CR LF, at places 8 and 9 of each group.
    const uint8x8_t line_end = vcreate_u8(shuffles::crlf);
    std::size_t i = 0, o = 0;
    for (; i + block <= n; i += block) {
        const uint8x16_t x = vld1q_u8(in + i);
        const unsigned marks = equal(x, mark);
        const uint8x16_t y = lookup(t, x);
        if (!marks) {
            vst1q_u8(out + o, y);
            o += block;
            continue;
        }
        for (unsigned g = 0; g < 2; ++g) {
            const unsigned m = marks >> 8 * g & 0xFF;
            const uint8x16_t group =
                vcombine_u8(g ? vget_high_u8(y) : vget_low_u8(y), line_end);
            const uint8x16_t spread =
                vqtbl1q_u8(group, vld1q_u8(shuffles::expand[m].data()));
            // At most 16 bytes, and out holds 2 * n.
            vst1q_u8(out + o, spread);
            o += 8 + static_cast<std::size_t>(std::popcount(m));
        }
    }
    return o +
           scalar_kernel.insert_cr_before(row, mark, in + i, out + o, n - i);
}

} // namespace

const kernel neon_kernel = {"neon", translate, drop_lf_after_cr,
                            insert_cr_before};

} // namespace pembrix

#endif
