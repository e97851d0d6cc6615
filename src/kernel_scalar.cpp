#include "kernels.h"

namespace pembrix {
namespace {

void translate(const convrow &row, const std::uint8_t *in, std::uint8_t *out,
               std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = row[in[i]];
}

} // namespace

const kernel scalar_kernel = {"scalar", translate};

} // namespace pembrix
