// Bulk byte work on whole chunks, one implementation per instruction set.
// The scalar kernel is the reference that every other one must match byte
// for byte; the converter picks the fastest the CPU can run, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convtab.h"

namespace pembrix {

struct kernel {
    const char *name;

    // out[i] = row[in[i]] for i < n. out may equal in or lie before it.
    void (*translate)(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n);

    // As translate, but drops every LF that follows a CR of the input;
    // after_cr says the previous call ended in a CR and is updated for the
    // next one. Returns the bytes written. out may equal in.
    std::size_t (*drop_lf_after_cr)(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr);

    // As translate, but writes a CR before every input byte equal to mark.
    // Returns the bytes written; out has room for 2 * n and is not in.
    std::size_t (*insert_cr_before)(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n);
};

extern const kernel scalar_kernel;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PEMBRIX_X86_KERNELS 1
extern const kernel avx2_kernel;
extern const kernel avx512_kernel;
bool avx2_supported();
bool avx512_supported();
#endif
#if defined(__aarch64__)
extern const kernel neon_kernel;
#endif

// The scalar kernel first, then every other one this CPU can run.
std::span<const kernel> kernels();

// The fastest of kernels(), chosen on first use.
const kernel &best_kernel();

} // namespace pembrix
