#include "kernels.h"

#include <array>

namespace pembrix {

std::span<const kernel> kernels()
{
    static const std::array<kernel, 1> all = {scalar_kernel};
    return all;
}

const kernel &best_kernel()
{
    static const kernel &best = kernels().back();
    return best;
}

} // namespace pembrix
