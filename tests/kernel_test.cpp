// Every kernel this CPU runs against the scalar one: all byte values, every
// length up to a few hundred, misaligned starts, in place and not.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernels.h"

using namespace pembrix;

namespace pembrix {
void PrintTo(const kernel &k, std::ostream *os)
{
    *os << k.name;
}
} // namespace pembrix

namespace {

using buffer = std::vector<std::uint8_t>;

std::vector<convrow> test_rows()
{
    std::vector<convrow> rows(convtab.begin(), convtab.end());
    std::mt19937 rng(7);
    convrow random;
    for (auto &e : random)
        e = static_cast<std::uint8_t>(rng());
    rows.push_back(random); // no part of it is the identity
    return rows;
}

// Bytes with every value, or mostly line ends, from a seed.
buffer make_input(std::size_t n, unsigned seed, bool dense)
{
    std::mt19937 rng(seed);
    const std::uint8_t few[] = {CR, LF, CR, LF, 'a', 0x80, 0xFF, 0x00};
    buffer b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = dense ? few[rng() % sizeof few]
                     : static_cast<std::uint8_t>(i * 97 + seed + rng() % 2);
    return b;
}

constexpr std::size_t max_len = 300;
constexpr std::size_t lengths[] = {1000, 4096, 16000};

std::vector<std::size_t> all_lengths()
{
    std::vector<std::size_t> v;
    for (std::size_t n = 0; n <= max_len; ++n)
        v.push_back(n);
    v.insert(v.end(), std::begin(lengths), std::end(lengths));
    return v;
}

class Kernel : public testing::TestWithParam<kernel> {};

TEST_P(Kernel, TranslatesLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : all_lengths())
            for (std::size_t offset : {0, 1, 3, 31, 33, 63}) {
                const buffer in =
                    make_input(n + 64, static_cast<unsigned>(n), false);
                buffer want(n), got(n + 64, 0xEE), same(in);
                scalar_kernel.translate(row, in.data() + offset, want.data(),
                                        n);
                k.translate(row, in.data() + offset, got.data() + 64 - offset,
                            n);
                k.translate(row, same.data() + offset, same.data() + offset, n);
                const auto at = [](const buffer &b, std::size_t from,
                                   std::size_t len) {
                    return buffer(b.begin() + static_cast<std::ptrdiff_t>(from),
                                  b.begin() +
                                      static_cast<std::ptrdiff_t>(from + len));
                };
                ASSERT_EQ(at(got, 64 - offset, n), want)
                    << "n " << n << " offset " << offset;
                ASSERT_EQ(at(same, offset, n), want) << "in place, n " << n;
                ASSERT_EQ(at(got, 0, 64 - offset), buffer(64 - offset, 0xEE))
                    << "wrote before out, n " << n;
            }
}

TEST_P(Kernel, CoversAllByteValuesInEveryRow)
{
    const kernel &k = GetParam();
    buffer all(256);
    for (unsigned b = 0; b < 256; ++b)
        all[b] = static_cast<std::uint8_t>(b);
    for (const convrow &row : test_rows()) {
        buffer got(256);
        k.translate(row, all.data(), got.data(), 256);
        EXPECT_EQ(got, buffer(row.begin(), row.end()));
    }
}

TEST_P(Kernel, DropsLfAfterCrLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : all_lengths())
            for (bool dense : {true, false})
                for (bool carry : {false, true}) {
                    const std::size_t offset = n % 7;
                    buffer in =
                        make_input(n + offset, static_cast<unsigned>(n), dense);
                    buffer want(n + 1), got(n + 1);
                    bool want_cr = carry, got_cr = carry, same_cr = carry;
                    const std::size_t wn = scalar_kernel.drop_lf_after_cr(
                        row, in.data() + offset, want.data(), n, want_cr);
                    const std::size_t gn = k.drop_lf_after_cr(
                        row, in.data() + offset, got.data(), n, got_cr);
                    want.resize(wn);
                    got.resize(gn);
                    ASSERT_EQ(got, want) << "n " << n << " dense " << dense;
                    ASSERT_EQ(got_cr, want_cr) << "n " << n;
                    const std::size_t sn =
                        k.drop_lf_after_cr(row, in.data() + offset,
                                           in.data() + offset, n, same_cr);
                    ASSERT_EQ(
                        buffer(in.begin() + static_cast<std::ptrdiff_t>(offset),
                               in.begin() +
                                   static_cast<std::ptrdiff_t>(offset + sn)),
                        want)
                        << "in place, n " << n;
                    ASSERT_EQ(same_cr, want_cr);
                }
}

TEST_P(Kernel, InsertsCrLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : all_lengths())
            for (bool dense : {true, false})
                for (std::uint8_t mark : {LF, CR}) {
                    const std::size_t offset = n % 5;
                    const buffer in =
                        make_input(n + offset, static_cast<unsigned>(n), dense);
                    buffer want(2 * n), got(2 * n + 64, 0xEE);
                    const std::size_t wn = scalar_kernel.insert_cr_before(
                        row, mark, in.data() + offset, want.data(), n);
                    const std::size_t gn = k.insert_cr_before(
                        row, mark, in.data() + offset, got.data() + 3, n);
                    want.resize(wn);
                    ASSERT_EQ(gn, wn) << "n " << n;
                    ASSERT_EQ(buffer(got.begin() + 3,
                                     got.begin() + 3 +
                                         static_cast<std::ptrdiff_t>(gn)),
                              want)
                        << "n " << n << " dense " << dense;
                    ASSERT_EQ(buffer(got.begin() + 3 +
                                         static_cast<std::ptrdiff_t>(2 * n),
                                     got.end()),
                              buffer(61, 0xEE))
                        << "wrote past 2n, n " << n;
                }
}

INSTANTIATE_TEST_SUITE_P(All, Kernel,
                         testing::ValuesIn(kernels().begin(), kernels().end()),
                         [](const testing::TestParamInfo<kernel> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
