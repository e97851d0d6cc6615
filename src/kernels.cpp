#include "kernels.h"

#ifdef PEMBRIX_X86_KERNELS
#include <cpuid.h>
#endif

namespace pembrix {

#ifdef PEMBRIX_X86_KERNELS

x86_features read_x86_features()
{
    x86_features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.ssse3 = c & bit_SSSE3;
    f.sse4_1 = c & bit_SSE4_1;
    f.popcnt = c & bit_POPCNT;
    f.avx = c & bit_AVX;
    f.osxsave = c & bit_OSXSAVE;
    // Zero when the CPU has no leaf 7.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        f.avx2 = b & bit_AVX2;
        f.bmi1 = b & bit_BMI;
        f.bmi2 = b & bit_BMI2;
        f.avx512f = b & bit_AVX512F;
        f.avx512bw = b & bit_AVX512BW;
        f.avx512vbmi = c & bit_AVX512VBMI;
        f.avx512vbmi2 = c & bit_AVX512VBMI2;
    }
    if (f.osxsave) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        f.xcr0 = lo | std::uint64_t{hi} << 32;
    }
    return f;
}

kernel_list x86_kernels(const x86_features &f)
{
    // XCR0 bits: SSE and AVX (YMM) state; AVX-512 opmask, ZMM0-15 upper
    // halves, ZMM16-31.
    constexpr std::uint64_t ymm_state = 0x6, zmm_state = 0xE0;
    const std::uint64_t os = f.osxsave ? f.xcr0 : 0;
    // What each kernel's file is compiled for (its TARGET), and AVX for the
    // VEX encoding that AVX2 code uses.
    const bool sse = f.ssse3 && f.sse4_1;
    const bool avx2 =
        f.avx && f.avx2 && f.bmi1 && f.popcnt && (os & ymm_state) == ymm_state;
    // The compiler may use AVX2 in code built for AVX-512F.
    const bool avx512 = avx2 && f.avx512f && f.avx512bw && f.avx512vbmi &&
                        f.avx512vbmi2 && f.bmi2 &&
                        (os & zmm_state) == zmm_state;

    kernel_list list;
    list.add(scalar_kernel);
    if (sse)
        list.add(sse_kernel);
    if (avx2)
        list.add(avx2_kernel);
    if (avx512)
        list.add(avx512_kernel);
    return list;
}

#endif

namespace {

kernel_list detect()
{
#ifdef PEMBRIX_X86_KERNELS
    return x86_kernels(read_x86_features());
#else
    kernel_list list;
    list.add(scalar_kernel);
#ifdef __aarch64__
    list.add(neon_kernel);
#endif
    return list;
#endif
}

} // namespace

std::span<const kernel> kernels()
{
    static const kernel_list list = detect();
    return list.view();
}

const kernel &best_kernel()
{
    static const kernel &best = kernels().back();
    return best;
}

} // namespace pembrix
