// Bulk byte translation, one implementation per instruction set. The scalar
// kernel is the reference that every other one must match byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convtab.h"

namespace pembrix {

struct kernel {
    const char *name;
    // out[i] = row[in[i]] for i < n. out may equal in.
    void (*translate)(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n);
};

extern const kernel scalar_kernel;

// The scalar kernel first, then every other one this CPU can run.
std::span<const kernel> kernels();

// The fastest of kernels(), chosen on first use.
const kernel &best_kernel();

} // namespace pembrix
