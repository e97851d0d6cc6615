/*
 * Builds the lists of kernels that conversions choose from. On x86-64, CPUID and XCR0 are read
 * into a feature record, and each vector kernel whose needs that record meets is added behind the
 * scalar one; on other targets the choice is fixed at compile time. Each public list is built on
 * first use and kept in a function static, so the spans handed out stay valid.
 */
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
    // With no leaf 1 every flag stays false, which rules out any kernel that needs one.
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
    // XGETBV faults as an invalid opcode unless the operating system has set OSXSAVE.
    if (f.osxsave) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        f.xcr0 = lo | std::uint64_t{hi} << 32;
    }
    return f;
}

bool x86_can_run(const x86_features &f, const x86_features &needs)
{
    // Needs of 0x6 against an xcr0 of 0x2 leave 0x2, so the kernel is refused even if the CPU has
    // its instructions.
    const std::uint64_t os = f.osxsave ? f.xcr0 : 0;
    const auto has = [](bool cpu, bool need) { return cpu || !need; };
    return has(f.ssse3, needs.ssse3) && has(f.sse4_1, needs.sse4_1) &&
           has(f.popcnt, needs.popcnt) && has(f.avx, needs.avx) &&
           has(f.osxsave, needs.osxsave) && has(f.avx2, needs.avx2) &&
           has(f.bmi1, needs.bmi1) && has(f.bmi2, needs.bmi2) &&
           has(f.avx512f, needs.avx512f) && has(f.avx512bw, needs.avx512bw) &&
           has(f.avx512vbmi, needs.avx512vbmi) &&
           has(f.avx512vbmi2, needs.avx512vbmi2) &&
           (os & needs.xcr0) == needs.xcr0;
}

namespace {

struct x86_kernel {
    const kernel *k;
    const x86_features *needs;
};

// Slowest to fastest.
constexpr x86_kernel vector_kernels[] = {{&sse_kernel, &sse_needs},
                                         {&avx2_kernel, &avx2_needs},
                                         {&avx512_kernel, &avx512_needs}};

} // namespace

kernel_list x86_kernels(const x86_features &f)
{
    kernel_list list;
    list.add(scalar_kernel);
    // With the scalar kernel these three fill kernel_list's four places; add checks no bound.
    for (const x86_kernel &v : vector_kernels)
        if (x86_can_run(f, *v.needs))
            list.add(*v.k);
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
#ifdef __wasm_simd128__
    list.add(simd128_kernel);
#endif
    return list;
#endif
}

kernel_list compiled()
{
    kernel_list list;
#ifdef PEMBRIX_X86_KERNELS
    list.add(scalar_kernel);
    for (const x86_kernel &v : vector_kernels)
        list.add(*v.k);
#else
    list = detect();
#endif
    return list;
}

} // namespace

std::span<const kernel> compiled_kernels()
{
    static const kernel_list list = compiled();
    return list.view();
}

std::span<const kernel> kernels()
{
    static const kernel_list list = detect();
    return list.view();
}

const kernel &best_kernel()
{
    // The scalar kernel is in every list, so back() has an element; it is the list's own copy,
    // with another address than the global kernel.
    static const kernel &best = kernels().back();
    return best;
}

} // namespace pembrix
