// Every translation kernel this CPU runs must match the scalar one byte for
// byte, whatever the length, the alignment, and whether it works in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "convtab.h"
#include "kernels.h"

using namespace pembrix;

namespace {

// Lengths around every vector width up to 64 bytes, and a few long ones.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= 200; ++i)
        n.push_back(i);
    for (std::size_t i : {255, 256, 257, 1000, 4095, 4096, 4097, 16000})
        n.push_back(i);
    return n;
}

TEST(Kernels, MatchScalarAtEveryOffsetLengthAndRow)
{
    std::mt19937 rng(42);
    std::vector<std::uint8_t> data(16000 + 64);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    for (const kernel &k : kernels()) {
        for (const convrow &row : convtab) {
            for (std::size_t n : lengths()) {
                std::vector<std::uint8_t> want(n);
                for (std::size_t off = 0; off<64; off += n> 300 ? 7 : 1) {
                    const std::uint8_t *src = data.data() + off;
                    scalar_kernel.translate(row, src, want.data(), n);
                    // Exactly n bytes each, so that a sanitizer sees any
                    // access past the end; the start is misaligned by off.
                    const auto in = std::make_unique<std::uint8_t[]>(n + off);
                    const std::size_t pad = 64 - off;
                    const auto out = std::make_unique<std::uint8_t[]>(pad + n);
                    std::memset(out.get(), 0xA5, pad);
                    std::copy_n(src, n, in.get() + off);
                    k.translate(row, in.get() + off, out.get() + pad, n);
                    ASSERT_TRUE(
                        std::equal(want.begin(), want.end(), out.get() + pad))
                        << k.name << " n=" << n << " offset " << off;
                    ASSERT_EQ(std::count(out.get(), out.get() + pad, 0xA5),
                              static_cast<std::ptrdiff_t>(pad))
                        << k.name << " wrote before its output, n=" << n;
                    k.translate(row, in.get() + off, in.get() + off, n);
                    ASSERT_TRUE(
                        std::equal(want.begin(), want.end(), in.get() + off))
                        << k.name << " in place, n=" << n << " offset " << off;
                }
            }
        }
    }
}

} // namespace
