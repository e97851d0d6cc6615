#include "kernels.h"

namespace pembrix {
namespace {

void translate(const convrow &row, const std::uint8_t *in, std::uint8_t *out,
               std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = row[in[i]];
}

// Branch-free, so that dense line ends cost no more than letters: every byte
// is written, and the write position moves on only past the bytes kept.
std::size_t drop_lf_after_cr(const convrow &row, const std::uint8_t *in,
                             std::uint8_t *out, std::size_t n, bool &after_cr)
{
    std::size_t o = 0;
    bool cr = after_cr;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        out[o] = row[b];
        o += !(cr && b == LF);
        cr = b == CR;
    }
    after_cr = cr;
    return o;
}

std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                             const std::uint8_t *in, std::uint8_t *out,
                             std::size_t n)
{
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        out[o] = CR;
        o += b == mark;
        out[o++] = row[b];
    }
    return o;
}

} // namespace

const kernel scalar_kernel = {"scalar", translate, drop_lf_after_cr,
                              insert_cr_before};

} // namespace pembrix
