// Every kernel this CPU runs against the scalar one: all byte values, every
// length up to a few hundred, misaligned starts, in place and not.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "kernels.h"

namespace pembrix {
// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of kernel. With it a failing parameter is shown by name instead of as raw bytes.
void PrintTo(const kernel &k, std::ostream *os)
{
    *os << k.name;
}
} // namespace pembrix

using namespace pembrix;

namespace {

using buffer = std::vector<std::uint8_t>;

std::vector<convrow> test_rows()
{
    std::vector<convrow> rows(convtab.begin(), convtab.end());
    // The standard fixes the output of std::mt19937 for a given seed, so this row is the same in
    // every run and a failure can be repeated.
    std::mt19937 rng(7);
    convrow random;
    for (auto &e : random)
        e = static_cast<std::uint8_t>(rng());
    rows.push_back(random); // no part of it is the identity
    return rows;
}

// Bytes of every value, or mostly line ends.
buffer make_input(std::size_t n, unsigned seed, bool dense)
{
    std::mt19937 rng(seed);
    const std::uint8_t few[] = {CR, LF, CR, LF, 'a', 0x80, 0xFF, 0x00};
    buffer b(n);
    // 97 is odd, so i * 97 runs through 256 different byte values in 256 steps; seed shifts the
    // series and the random bit breaks its regularity. In the dense case four of the eight entries
    // are CR or LF, so a CR followed by LF starts at about one position in sixteen.
    for (std::size_t i = 0; i < n; ++i)
        b[i] = dense ? few[rng() % sizeof few]
                     : static_cast<std::uint8_t>(i * 97 + seed + rng() % 2);
    return b;
}

std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> v;
    // Lengths without a gap give each remainder modulo 16, 32 and 64 several times, with and
    // without full groups before it.
    for (std::size_t n = 0; n <= 300; ++n)
        v.push_back(n);
    v.insert(v.end(), {1000, 4096, 16000});
    return v;
}

// Copies the range, so that a mismatch is reported as two vectors. The caller keeps from + len
// within b.
buffer slice(const buffer &b, std::size_t from, std::size_t len)
{
    const auto start = b.begin() + static_cast<std::ptrdiff_t>(from);
    return {start, start + static_cast<std::ptrdiff_t>(len)};
}

constexpr std::uint8_t untouched = 0xEE;
// Has to exceed the largest offset used below, 63, because pad - offset is both where the output
// starts and the size of the guard before it.
constexpr std::size_t pad = 64;

class Kernel : public testing::TestWithParam<kernel> {};

TEST_P(Kernel, TranslatesLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : lengths())
            for (std::size_t offset : {0, 1, 3, 31, 33, 63}) {
                // Holds n bytes at offset and, for the runs in place, at pad + offset: the
                // furthest end is 64 + 63 + n, one below n + 128.
                const buffer in = make_input(n + 2 * pad, unsigned(n), false);
                buffer want(n);
                scalar_kernel.translate(row, in.data() + offset, want.data(),
                                        n);

                buffer got(n + 2 * pad, untouched);
                // Source and destination move in opposite directions: with offset 3 the input
                // starts at 3 and the output at 61, so a kernel that aligns one pointer still has
                // the other misaligned.
                k.translate(row, in.data() + offset, got.data() + pad - offset,
                            n);
                ASSERT_EQ(slice(got, pad - offset, n), want)
                    << "n " << n << " offset " << offset;
                // The two guards share 2 * pad bytes: with offset 63 there is 1 byte before the
                // output and 127 after it.
                ASSERT_EQ(slice(got, 0, pad - offset),
                          buffer(pad - offset, untouched));
                ASSERT_EQ(slice(got, pad - offset + n, pad + offset),
                          buffer(pad + offset, untouched));

                // In place, and with the output a little behind the input.
                for (std::size_t back : {0, 1, 17}) {
                    buffer same = in;
                    // A group's output may land on input that was already loaded, but not on input
                    // still to come. With back 17, a kernel that walked from the end or read
                    // earlier input a second time would give wrong bytes.
                    k.translate(row, same.data() + pad + offset,
                                same.data() + pad + offset - back, n);
                    // Taken from in, since same has been overwritten by now.
                    buffer shifted(n);
                    scalar_kernel.translate(row, in.data() + pad + offset,
                                            shifted.data(), n);
                    ASSERT_EQ(slice(same, pad + offset - back, n), shifted)
                        << "n " << n << " back " << back;
                }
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
        // Byte b stands at position b, so the translated buffer must equal the row itself. The
        // expected bytes come from the table and not from the scalar kernel, which is therefore
        // tested here as well.
        EXPECT_EQ(got, buffer(row.begin(), row.end()));
    }
}

TEST_P(Kernel, DropsLfAfterCrLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : lengths())
            for (bool dense : {true, false})
                for (bool carry : {false, true}) {
                    // The start varies with the length instead of in a loop of its own, which
                    // would multiply the number of runs by seven.
                    const std::size_t offset = n % 7;
                    const buffer in =
                        make_input(n + offset, unsigned(n), dense);
                    buffer want(n), got(n + pad, untouched);
                    // The flag is both input and result of a call, so each of the three runs needs
                    // its own copy of the starting value.
                    bool want_cr = carry, got_cr = carry, same_cr = carry;
                    want.resize(scalar_kernel.drop_lf_after_cr(
                        row, in.data() + offset, want.data(), n, want_cr));
                    const std::size_t count = k.drop_lf_after_cr(
                        row, in.data() + offset, got.data(), n, got_cr);
                    ASSERT_EQ(slice(got, 0, count), want)
                        << "n " << n << " dense " << dense;
                    ASSERT_EQ(got_cr, want_cr) << "n " << n;
                    // Bytes from count to n are not compared, so a kernel may store whole groups
                    // there. Past n nothing may change, however few bytes were kept.
                    ASSERT_EQ(slice(got, n, pad), buffer(pad, untouched));

                    // The output is never longer than the input read so far, which is what lets it
                    // go over the input.
                    buffer same = in;
                    const std::size_t same_count =
                        k.drop_lf_after_cr(row, same.data() + offset,
                                           same.data() + offset, n, same_cr);
                    ASSERT_EQ(slice(same, offset, same_count), want)
                        << "in place, n " << n;
                    ASSERT_EQ(same_cr, want_cr);
                }
}

TEST_P(Kernel, InsertsCrLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : lengths())
            for (bool dense : {true, false})
                for (std::uint8_t mark : {LF, CR}) {
                    const std::size_t offset = n % 5;
                    const buffer in =
                        make_input(n + offset, unsigned(n), dense);
                    buffer want(2 * n), got(2 * n + pad, untouched);
                    want.resize(scalar_kernel.insert_cr_before(
                        row, mark, in.data() + offset, want.data(), n));
                    // Starting at 3 misaligns the output and uses up 3 guard bytes. The largest
                    // output, 2n bytes when each byte is the mark, then leaves 64 - 3 = 61 to
                    // check behind it.
                    const std::size_t count = k.insert_cr_before(
                        row, mark, in.data() + offset, got.data() + 3, n);
                    ASSERT_EQ(slice(got, 3, count), want)
                        << "n " << n << " dense " << dense;
                    ASSERT_EQ(slice(got, 3 + 2 * n, pad - 3),
                              buffer(pad - 3, untouched))
                        << "wrote past 2n, n " << n;
                }
}

TEST(Kernels, ScalarIsAlwaysFirst)
{
    // Stops the test here, because front() and back() on an empty list are undefined.
    ASSERT_FALSE(kernels().empty());
    const kernel &first = kernels().front();
    EXPECT_STREQ(first.name, "scalar");
    EXPECT_EQ(first.translate, scalar_kernel.translate);
    EXPECT_EQ(first.drop_lf_after_cr, scalar_kernel.drop_lf_after_cr);
    EXPECT_EQ(first.insert_cr_before, scalar_kernel.insert_cr_before);
    // The order of the list has a meaning: its last entry is the one best_kernel() picks.
    EXPECT_STREQ(best_kernel().name, kernels().back().name);
}

#ifdef PEMBRIX_X86_KERNELS

// Joins the names in list order with single spaces, as in "scalar sse avx2", so one string
// comparison checks both the choice and its order.
std::string names(std::span<const kernel> list)
{
    std::string s;
    for (const kernel &k : list) {
        if (!s.empty())
            s += ' ';
        s += k.name;
    }
    return s;
}

TEST(Kernels, AreTheChoiceForThisCpu)
{
    EXPECT_EQ(names(kernels()), names(x86_kernels(read_x86_features()).view()));
}

// XCR0 as the operating systems set it: x87, SSE and AVX state; and with
// the three AVX-512 parts.
constexpr std::uint64_t xcr0_avx = 0x7, xcr0_avx512 = 0xE7;

x86_features westmere()
{
    // Members not named here keep their defaults, so the sets built on this one switch on AVX,
    // OSXSAVE and XCR0 themselves.
    return {.ssse3 = true, .sse4_1 = true, .popcnt = true};
}

x86_features haswell()
{
    x86_features f = westmere();
    f.avx = f.osxsave = f.avx2 = f.bmi1 = f.bmi2 = true;
    f.xcr0 = xcr0_avx;
    return f;
}

x86_features icelake()
{
    x86_features f = haswell();
    f.avx512f = f.avx512bw = f.avx512vbmi = f.avx512vbmi2 = true;
    f.xcr0 = xcr0_avx512;
    return f;
}

// Takes f by value, so change works on a copy and a case differs from its base CPU just in what
// the lambda sets.
template <class Change> x86_features but(x86_features f, Change change)
{
    change(f);
    return f;
}

struct choice_case {
    const char *cpu;
    x86_features features;
    const char *kernels;
};

TEST(Kernels, ChoiceByCpuFeatures)
{
    // The cases fix what each kernel needs. sse takes SSSE3 and SSE4.1 but not POPCNT; avx2 also
    // takes POPCNT, BMI1, the AVX flag, OSXSAVE and XCR0 bit 2. Losing BMI2 costs only avx512,
    // while losing AVX2 costs both. Among the masks, 0x3 and 0xE3 lack bit 2, the YMM state, and
    // 0x67 lacks bit 7, the state of ZMM16-31.
    const choice_case cases[] = {
        {"SSE2 only (qemu64)", {}, "scalar"},
        {"SSSE3 without SSE4.1 (Core 2, 65 nm; the first Atoms)",
         {.ssse3 = true},
         "scalar"},
        {"SSE4.1 without SSSE3", {.sse4_1 = true}, "scalar"},
        {"SSSE3 and SSE4.1 without POPCNT (Core 2, 45 nm)",
         {.ssse3 = true, .sse4_1 = true},
         "scalar sse"},
        {"SSE4.2 and POPCNT, no AVX (Westmere; Silvermont to Tremont Atoms)",
         westmere(), "scalar sse"},
        {"AVX without AVX2 (Sandy Bridge)",
         but(haswell(),
             [](x86_features &f) { f.avx2 = f.bmi1 = f.bmi2 = false; }),
         "scalar sse"},
        {"Haswell: AVX2 and BMI2 without AVX-512", haswell(),
         "scalar sse avx2"},
        {"AVX2 without POPCNT",
         but(haswell(), [](x86_features &f) { f.popcnt = false; }),
         "scalar sse"},
        {"AVX2 without BMI1",
         but(haswell(), [](x86_features &f) { f.bmi1 = false; }), "scalar sse"},
        {"AVX2 without the AVX flag",
         but(haswell(), [](x86_features &f) { f.avx = false; }), "scalar sse"},
        {"AVX2, the OS saves no YMM state",
         but(haswell(), [](x86_features &f) { f.xcr0 = 0x3; }), "scalar sse"},
        {"AVX2, OSXSAVE clear",
         but(haswell(), [](x86_features &f) { f.osxsave = false; }),
         "scalar sse"},
        {"AVX-512 F and BW without VBMI or VBMI2 (Skylake-X)",
         but(icelake(),
             [](x86_features &f) { f.avx512vbmi = f.avx512vbmi2 = false; }),
         "scalar sse avx2"},
        {"AVX-512 VBMI without VBMI2 (Cannon Lake)",
         but(icelake(), [](x86_features &f) { f.avx512vbmi2 = false; }),
         "scalar sse avx2"},
        {"AVX-512 VBMI2 without VBMI",
         but(icelake(), [](x86_features &f) { f.avx512vbmi = false; }),
         "scalar sse avx2"},
        {"AVX-512 without BW",
         but(icelake(), [](x86_features &f) { f.avx512bw = false; }),
         "scalar sse avx2"},
        {"AVX-512 without BMI2",
         but(icelake(), [](x86_features &f) { f.bmi2 = false; }),
         "scalar sse avx2"},
        {"AVX-512 with VBMI and VBMI2 (Ice Lake, Zen 4)", icelake(),
         "scalar sse avx2 avx512"},
        {"AVX-512, the OS saves no ZMM state",
         but(icelake(), [](x86_features &f) { f.xcr0 = xcr0_avx; }),
         "scalar sse avx2"},
        {"AVX-512, the OS saves ZMM0-15 but not ZMM16-31",
         but(icelake(), [](x86_features &f) { f.xcr0 = 0x67; }),
         "scalar sse avx2"},
        {"AVX-512, the OS saves no YMM state",
         but(icelake(), [](x86_features &f) { f.xcr0 = 0xE3; }), "scalar sse"},
        {"AVX-512, OSXSAVE clear",
         but(icelake(), [](x86_features &f) { f.osxsave = false; }),
         "scalar sse"},
        {"AVX-512 without AVX2",
         but(icelake(), [](x86_features &f) { f.avx2 = false; }), "scalar sse"},
    };
    for (const choice_case &c : cases) {
        // Only names and function pointers are looked at and no kernel runs, so the cases work on
        // a CPU without these features.
        const kernel_list list = x86_kernels(c.features);
        EXPECT_EQ(names(list.view()), c.kernels) << c.cpu;
        EXPECT_EQ(list.view().front().translate, scalar_kernel.translate)
            << c.cpu;
    }
}

#endif

INSTANTIATE_TEST_SUITE_P(All, Kernel,
                         testing::ValuesIn(kernels().begin(), kernels().end()),
                         [](const testing::TestParamInfo<kernel> &info) {
                             // googletest takes only ASCII letters, digits and underscores here,
                             // and no duplicates, so kernel names have to keep to that.
                             return std::string(info.param.name);
                         });

} // namespace
