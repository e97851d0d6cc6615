// The scalar kernel is what every other kernel is tested against, and convert
// runs it only where no other kernel fits the CPU; so it is checked here on
// its own, against the byte-at-a-time rules of reference.h: each mode's
// operation, run as convert runs it, on every byte value, every length up to
// a few hundred bytes, and in two calls split anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "reference.h"

using namespace pembrix;

namespace {

using check::bytes;

// The row convert hands the kernel in each mode, as convert.cpp builds it: in
// dos2ami a CR becomes LF, and in mac2dos the CR after the inserted one.
convrow row_for(std::int16_t mode)
{
    const convrow &row = convtab[static_cast<std::size_t>(mode)];
    return mode == dos2ami || mode == mac2dos ? detail::remap(row, CR, LF)
                                              : row;
}

// The mode's operation on input[0, split) and then on the rest, carrying the
// state between the calls; in place where convert works in place, each call
// on a buffer of exactly its size.
bytes scalar_run(std::int16_t mode, const bytes &input, std::size_t split)
{
    const kernel &k = scalar_kernel;
    const convrow row = row_for(mode);
    bytes out;
    bool after_cr = false;
    const std::size_t ends[] = {0, split, input.size()};
    for (std::size_t call = 0; call < 2; ++call) {
        const std::size_t from = ends[call], to = ends[call + 1];
        std::vector<std::uint8_t> buf(input.begin() + std::ptrdiff_t(from),
                                      input.begin() + std::ptrdiff_t(to));
        const std::size_t n = buf.size();
        std::vector<std::uint8_t> grown(2 * n);
        const std::uint8_t *result = buf.data();
        std::size_t count = n;
        if (mode == dos2ami || mode == dos2mac) {
            count =
                k.drop_lf_after_cr(row, buf.data(), buf.data(), n, after_cr);
        } else if (mode == ami2dos || mode == mac2dos) {
            const std::uint8_t mark = mode == ami2dos ? LF : CR;
            count = k.insert_cr_before(row, mark, buf.data(), grown.data(), n);
            result = grown.data();
        } else {
            k.translate(row, buf.data(), buf.data(), n);
        }
        out.append(reinterpret_cast<const char *>(result), count);
    }
    return out;
}

// Every byte value once in each 256 bytes, or mostly line ends.
bytes make_input(std::size_t n, bool dense)
{
    std::mt19937 rng(static_cast<unsigned>(n));
    const char few[] = {'\r', '\n', '\r', '\n', 'a', '\x80', '\xFF', '\0'};
    bytes s(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = dense ? few[rng() % sizeof few]
                     : static_cast<char>((i * 167 + n) % 256);
    return s;
}

TEST(ScalarKernel, MatchesTheReferenceInEveryMode)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {1000, 4096, chunk_size});
    for (std::int16_t mode = 0; mode < std::int16_t{table_mode_count}; ++mode)
        for (const std::size_t n : lengths)
            for (const bool dense : {false, true}) {
                const bytes input = make_input(n, dense);
                const bytes want = check::reference(mode, input);
                ASSERT_EQ(scalar_run(mode, input, n), want)
                    << "mode " << mode << " n " << n << " dense " << dense;
                // Split everywhere in the short inputs, so that a CR LF
                // falls across the calls at every place in a block.
                for (std::size_t split = 0;
                     split < std::min<std::size_t>(n, 40); ++split)
                    ASSERT_EQ(scalar_run(mode, input, split), want)
                        << "mode " << mode << " n " << n << " dense " << dense
                        << " split " << split;
            }
}

} // namespace
