#include "kernels.h"

#include <array>

namespace pembrix {
namespace {

struct kernel_list {
    std::array<kernel, 3> all;
    std::size_t count = 0;

    void add(const kernel &k) { all[count++] = k; }
};

kernel_list detect()
{
    kernel_list list;
    list.add(scalar_kernel);
#ifdef PEMBRIX_X86_KERNELS
    if (avx2_supported())
        list.add(avx2_kernel);
    if (avx512_supported())
        list.add(avx512_kernel);
#endif
#ifdef __aarch64__
    list.add(neon_kernel);
#endif
    return list;
}

} // namespace

std::span<const kernel> kernels()
{
    static const kernel_list list = detect();
    return {list.all.data(), list.count};
}

const kernel &best_kernel()
{
    static const kernel &best = kernels().back();
    return best;
}

} // namespace pembrix
