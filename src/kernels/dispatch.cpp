/*
 * Picks, from the kernels built in, those this machine can run. On x86 the CPUID and XCR0 bits are
 * gathered into one feature set and each kernel's needs are tested against it; elsewhere every
 * kernel passes. The filtered list is built once, on first use, and its last entry is taken as the
 * best.
 */
#include "kernels/kernels.h"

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
        // XGETBV faults unless the OS has enabled XSAVE, so OSXSAVE is tested first; XCR0 holds
        // the register states the OS has enabled.
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        f.xcr0 = lo | std::uint64_t{hi} << 32;
    }
    return f;
}

bool x86_can_run(const x86_features &f, const x86_features &needs)
{
    for (const x86_isa &s : x86_isas)
        if (needs.*s.flag && !(f.*s.flag))
            return false;
    // Without OSXSAVE no state counts as enabled. Every needed bit must be set: needs of 0x6
    // against 0x2 leave 0x2, so the kernel is refused.
    const std::uint64_t os = f.osxsave ? f.xcr0 : 0;
    return (f.osxsave || !needs.osxsave) && (os & needs.xcr0) == needs.xcr0;
}

kernel_list x86_kernels(const x86_features &f)
{
    return kernel_list(
        [&](const kernel &k) { return x86_can_run(f, k.needs); });
}

#endif

namespace {

kernel_list detect()
{
#ifdef PEMBRIX_X86_KERNELS
    return x86_kernels(read_x86_features());
#else
    return kernel_list([](const kernel &) { return true; });
#endif
}

} // namespace

std::span<const kernel> compiled_kernels()
{
    static const kernel_list list([](const kernel &) { return true; });
    return list.view();
}

std::span<const kernel> kernels()
{
    static const kernel_list list = detect();
    return list.view();
}

const kernel &best_kernel()
{
    // back() requires at least one kernel in the list.
    static const kernel &best = kernels().back();
    return best;
}

} // namespace pembrix
