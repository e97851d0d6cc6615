// Bulk byte work on whole chunks, one implementation per instruction set.
// The scalar kernel is the reference that every other one must match byte
// for byte; the converter picks the fastest the CPU can run, once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convtab.h"

namespace pembrix {

struct kernel {
    const char *name;

    // out[i] = row[in[i]] for i < n, for any n. out may equal in, lie before
    // it, or not overlap it at all.
    void (*translate)(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n);

    // As translate, but drops every LF that follows a CR of the input;
    // after_cr says the previous call ended in a CR and is updated for the
    // next one. Returns the bytes written. out may equal in, lie before it,
    // or not overlap it at all.
    std::size_t (*drop_lf_after_cr)(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr);

    // As translate, but writes a CR before every input byte equal to mark,
    // which the row must turn into LF: each becomes CR LF, and the vector
    // kernels store that pair without looking the mark up. Returns the
    // bytes written; out has room for 2 * n and is not in.
    std::size_t (*insert_cr_before)(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n);
};

// The scalar kernel first, then others, slowest to fastest.
class kernel_list {
  public:
    void add(const kernel &k) { all_[count_++] = k; }
    std::span<const kernel> view() const { return {all_.data(), count_}; }

  private:
    std::array<kernel, 4> all_{};
    std::size_t count_ = 0;
};

extern const kernel scalar_kernel;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PEMBRIX_X86_KERNELS 1

// What an x86-64 CPU tells of itself through CPUID, as far as the kernels
// care, and which vector registers the operating system saves (XCR0, read
// with XGETBV where OSXSAVE says it may be).
struct x86_features {
    bool ssse3 = false, sse4_1 = false, popcnt = false, avx = false;
    bool osxsave = false;
    bool avx2 = false, bmi1 = false, bmi2 = false;
    bool avx512f = false, avx512bw = false, avx512vbmi = false,
         avx512vbmi2 = false;
    std::uint64_t xcr0 = 0;
};

// XCR0 bits: SSE and AVX (YMM) state; AVX-512 opmask, ZMM0-15 upper halves,
// ZMM16-31.
inline constexpr std::uint64_t xcr0_ymm = 0x6, xcr0_zmm = 0xE0;

// The vector kernels, and next to each the features it needs: every flag set
// there, and the register state of xcr0 saved by the operating system.
extern const kernel sse_kernel, avx2_kernel, avx512_kernel;
extern const x86_features sse_needs, avx2_needs, avx512_needs;

// This CPU's, by CPUID and XGETBV.
x86_features read_x86_features();

// Whether a CPU with features f has all that needs asks for.
bool x86_can_run(const x86_features &f, const x86_features &needs);

// The kernels a CPU with these features can run. A pure function, so that a
// table of CPUs tests it.
kernel_list x86_kernels(const x86_features &f);
#endif
#if defined(__aarch64__)
extern const kernel neon_kernel;
#endif
#if defined(__wasm_simd128__)
extern const kernel simd128_kernel;
#endif

// The scalar kernel first, then every other one this CPU can run, slowest to
// fastest.
std::span<const kernel> kernels();

// Every kernel built for this architecture, in the same order, whether this
// CPU runs it or not.
std::span<const kernel> compiled_kernels();

// The fastest of kernels(), chosen on first use.
const kernel &best_kernel();

// The kernel that every conversion uses: best_kernel(), unless use_kernel
// named another. One atomic pointer, which the library sets as it loads.
const kernel &active_kernel();
void use_kernel(const kernel &k);

} // namespace pembrix
