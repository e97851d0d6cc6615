// Every kernel built against the scalar one: all byte values, every length
// up to a few hundred, misaligned starts, in place and not; and inputs built
// so that every path of the vector kernels runs. A kernel this CPU cannot run
// is skipped, and says so. Then the choice of kernels by CPU features, and
// the features read against what the operating system reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "count_reference.h"
#include "guess/count.h"
#include "kernels/kernels.h"

#ifdef PEMBRIX_X86_KERNELS
#include <cpuid.h>
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // keeps std::min from a macro
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pembrix {
extern const kernel masked_model_kernel;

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
    for (std::size_t i = 0; i < n; ++i)
        b[i] = dense ? few[rng() % sizeof few]
                     : static_cast<std::uint8_t>(i * 97 + seed + rng() % 2);
    return b;
}

std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> v;
    for (std::size_t n = 0; n <= 300; ++n)
        v.push_back(n);
    v.insert(v.end(), {1000, 4096, 16000});
    return v;
}

buffer slice(const buffer &b, std::size_t from, std::size_t len)
{
    const auto start = b.begin() + static_cast<std::ptrdiff_t>(from);
    return {start, start + static_cast<std::ptrdiff_t>(len)};
}

constexpr std::uint8_t untouched = 0xEE;
constexpr std::size_t pad = 64;

class Kernel : public testing::TestWithParam<kernel> {
  protected:
    void SetUp() override
    {
        const kernel &k = GetParam();
        const auto runs = kernels(), built = compiled_kernels();
        const auto is_k = [&](const kernel &r) {
            return r.translate == k.translate;
        };
        if (std::any_of(built.begin(), built.end(), is_k) &&
            std::none_of(runs.begin(), runs.end(), is_k))
            GTEST_SKIP() << "not tested: this CPU cannot run the " << k.name
                         << " kernel";
    }
};

TEST_P(Kernel, TranslatesLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : test_rows())
        for (std::size_t n : lengths())
            for (std::size_t offset : {0, 1, 3, 31, 33, 63}) {
                const buffer in = make_input(n + 2 * pad, unsigned(n), false);
                buffer want(n);
                scalar_kernel.translate(row, in.data() + offset, want.data(),
                                        n);

                buffer got(n + 2 * pad, untouched);
                k.translate(row, in.data() + offset, got.data() + pad - offset,
                            n);
                ASSERT_EQ(slice(got, pad - offset, n), want)
                    << "n " << n << " offset " << offset;
                ASSERT_EQ(slice(got, 0, pad - offset),
                          buffer(pad - offset, untouched));
                ASSERT_EQ(slice(got, pad - offset + n, pad + offset),
                          buffer(pad + offset, untouched));

                // In place, and with the output a little behind the input.
                for (std::size_t back : {0, 1, 17}) {
                    buffer same = in;
                    k.translate(row, same.data() + pad + offset,
                                same.data() + pad + offset - back, n);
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
                    const std::size_t offset = n % 7;
                    const buffer in =
                        make_input(n + offset, unsigned(n), dense);
                    buffer want(n), got(n + pad, untouched);
                    bool want_cr = carry, got_cr = carry, same_cr = carry;
                    want.resize(scalar_kernel.drop_lf_after_cr(
                        row, in.data() + offset, want.data(), n, want_cr));
                    const std::size_t count = k.drop_lf_after_cr(
                        row, in.data() + offset, got.data(), n, got_cr);
                    ASSERT_EQ(slice(got, 0, count), want)
                        << "n " << n << " dense " << dense;
                    ASSERT_EQ(got_cr, want_cr) << "n " << n;
                    ASSERT_EQ(slice(got, n, pad), buffer(pad, untouched));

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
                    const convrow lf_row = detail::remap(row, mark, LF);
                    const std::size_t offset = n % 5;
                    const buffer in =
                        make_input(n + offset, unsigned(n), dense);
                    buffer want(2 * n), got(2 * n + pad, untouched);
                    want.resize(scalar_kernel.insert_cr_before(
                        lf_row, mark, in.data() + offset, want.data(), n));
                    const std::size_t count = k.insert_cr_before(
                        lf_row, mark, in.data() + offset, got.data() + 3, n);
                    ASSERT_EQ(slice(got, 3, count), want)
                        << "n " << n << " dense " << dense;
                    ASSERT_EQ(slice(got, 3 + 2 * n, pad - 3),
                              buffer(pad - 3, untouched))
                        << "wrote past 2n, n " << n;
                }
}

// Each operation of k on in against the scalar kernel's: to a separate
// buffer and in place, drop with and without a CR before, insert before LF
// and before CR. The message names the case.
void expect_like_scalar(const kernel &k, const convrow &row, const buffer &in,
                        const std::string &what)
{
    const std::size_t n = in.size();
    buffer want(n), got(n + pad, untouched);
    scalar_kernel.translate(row, in.data(), want.data(), n);
    k.translate(row, in.data(), got.data(), n);
    ASSERT_EQ(slice(got, 0, n), want) << "translate, " << what;
    buffer same = in;
    k.translate(row, same.data(), same.data(), n);
    ASSERT_EQ(same, want) << "translate in place, " << what;

    for (bool carry : {false, true}) {
        bool want_cr = carry, got_cr = carry, same_cr = carry;
        buffer dropped(n);
        dropped.resize(scalar_kernel.drop_lf_after_cr(
            row, in.data(), dropped.data(), n, want_cr));
        buffer into(n + pad, untouched);
        const std::size_t count =
            k.drop_lf_after_cr(row, in.data(), into.data(), n, got_cr);
        ASSERT_EQ(slice(into, 0, count), dropped) << "drop, " << what;
        ASSERT_EQ(got_cr, want_cr) << "drop, " << what;
        ASSERT_EQ(slice(into, n, pad), buffer(pad, untouched))
            << "drop wrote past n, " << what;
        buffer in_place = in;
        const std::size_t same_count = k.drop_lf_after_cr(
            row, in_place.data(), in_place.data(), n, same_cr);
        ASSERT_EQ(slice(in_place, 0, same_count), dropped)
            << "drop in place, " << what;
        ASSERT_EQ(same_cr, want_cr) << "drop in place, " << what;
    }

    for (std::uint8_t mark : {LF, CR}) {
        const convrow lf_row = detail::remap(row, mark, LF);
        buffer grown(2 * n), into(2 * n + pad, untouched);
        grown.resize(scalar_kernel.insert_cr_before(lf_row, mark, in.data(),
                                                    grown.data(), n));
        const std::size_t count =
            k.insert_cr_before(lf_row, mark, in.data(), into.data(), n);
        ASSERT_EQ(slice(into, 0, count), grown)
            << "insert before " << int(mark) << ", " << what;
        ASSERT_EQ(slice(into, 2 * n, pad), buffer(pad, untouched))
            << "insert wrote past 2n, " << what;
    }
}

// The rows of each kind of ASCII half the vector kernels tell apart: the
// identity, one change (ami2mac turns LF into CR), and none of it the same.
std::vector<convrow> kind_rows()
{
    const std::vector<convrow> all = test_rows();
    return {convtab[dos2ami], convtab[ami2mac], all.back()};
}

// The places of count marks within a group of width bytes: at its start, at
// its end, in the middle, or spread over it.
enum class where { first, last, middle, spread };

std::vector<std::size_t> places(std::size_t count, std::size_t width, where w)
{
    std::vector<std::size_t> v;
    for (std::size_t j = 0; j < count; ++j)
        v.push_back(w == where::first    ? j
                    : w == where::last   ? width - count + j
                    : w == where::middle ? width / 2 - count / 2 + j
                                         : j * width / count);
    return v;
}

// The vector kernels decide per 16, 32 or 64 bytes by how many line ends and
// bytes above 0x7F each holds: none, one, a few or many. A group of each
// width, at each place a group of that width takes in the first 128 bytes,
// with every such count of each at the group's start, end, middle or spread
// over it, in a run of ASCII letters that ends in a ragged tail.
TEST_P(Kernel, TakesEveryPathLikeScalar)
{
    const kernel &k = GetParam();
    const std::vector<convrow> rows = kind_rows();
    constexpr where wheres[] = {where::first, where::last, where::middle,
                                where::spread};
    const char *const where_names[] = {"first", "last", "middle", "spread"};
    const std::string line_ends[] = {"\n", "\r", "\r\n"};
    for (std::size_t width : {16, 32, 64}) {
        // "Many": a quarter of the group, or all of it.
        const std::size_t counts[] = {0, 1, 2, 3, 4, width / 4, width};
        for (std::size_t slot = 0; slot < 128; slot += width)
            for (std::size_t ends : counts)
                for (std::size_t highs : counts)
                    for (where end_at : wheres)
                        for (where high_at : wheres)
                            for (const std::string &eol : line_ends) {
                                if ((!ends && end_at != where::first) ||
                                    (!highs && high_at != where::first) ||
                                    (ends == width && eol.size() == 2 &&
                                     end_at != where::first))
                                    continue;
                                buffer in(192 + 7);
                                for (std::size_t i = 0; i < in.size(); ++i)
                                    in[i] =
                                        static_cast<std::uint8_t>('a' + i % 26);
                                for (std::size_t p :
                                     places(highs, width, high_at))
                                    in[slot + p] =
                                        static_cast<std::uint8_t>(0x80 + p);
                                // A CR LF at the group's last place ends in
                                // the next group.
                                for (std::size_t p :
                                     places(ends, width, end_at))
                                    for (std::size_t c = 0; c < eol.size(); ++c)
                                        in[slot +
                                           std::min(p * eol.size(), width - 1) +
                                           c] =
                                            static_cast<std::uint8_t>(eol[c]);
                                for (const convrow &row : rows) {
                                    std::ostringstream what;
                                    what << "width " << width << " at " << slot
                                         << ", " << ends << " line ends "
                                         << where_names[int(end_at)] << ", "
                                         << highs << " high bytes "
                                         << where_names[int(high_at)]
                                         << ", eol " << eol.size() << " bytes";
                                    expect_like_scalar(k, row, in, what.str());
                                    if (HasFatalFailure())
                                        return;
                                }
                            }
    }
}

// Runs of CR, LF and CR LF of every length up to 5 across each edge of a
// group of 16, 32 and 64 bytes, and across the end of one call and the start
// of the next.
TEST_P(Kernel, LineEndRunsAcrossEdgesLikeScalar)
{
    const kernel &k = GetParam();
    const std::string units[] = {"\r", "\n", "\r\n", "\n\r"};
    for (const convrow &row : kind_rows())
        for (const std::string &unit : units)
            for (std::size_t run = 1; run <= 5; ++run)
                for (std::size_t edge : {16, 32, 48, 64, 96, 128})
                    for (std::size_t before = 0; before <= run * unit.size();
                         ++before) {
                        buffer in(200);
                        for (std::size_t i = 0; i < in.size(); ++i)
                            in[i] = static_cast<std::uint8_t>(
                                i % 9 ? 'a' + i % 26 : 0xE9);
                        std::string bytes;
                        for (std::size_t r = 0; r < run; ++r)
                            bytes += unit;
                        std::copy(bytes.begin(), bytes.end(),
                                  in.begin() + static_cast<std::ptrdiff_t>(
                                                   edge - before));
                        std::ostringstream what;
                        what << run << " of " << unit.size()
                             << "-byte line ends, " << before
                             << " of their bytes before " << edge;
                        expect_like_scalar(k, row, in, what.str());
                        if (HasFatalFailure())
                            return;

                        // Two calls, split at the edge: the CR before the
                        // split is carried over.
                        bool want_cr = false, got_cr = false;
                        buffer want(in.size()), got(in.size());
                        want.resize(scalar_kernel.drop_lf_after_cr(
                            row, in.data(), want.data(), in.size(), want_cr));
                        std::size_t o = k.drop_lf_after_cr(
                            row, in.data(), got.data(), edge, got_cr);
                        o += k.drop_lf_after_cr(row, in.data() + edge,
                                                got.data() + o,
                                                in.size() - edge, got_cr);
                        got.resize(o);
                        ASSERT_EQ(got, want) << "split, " << what.str();
                        ASSERT_EQ(got_cr, want_cr) << what.str();
                    }
}

// Memory that ends right before a page the process may not touch: a read or
// write of the byte after it faults.
class guarded {
  public:
    explicit guarded(std::size_t room)
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
        size_ = (room + page_ - 1) / page_ * page_ + page_;
#ifdef _WIN32
        base_ = static_cast<std::uint8_t *>(VirtualAlloc(
            nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ &&
            !VirtualProtect(base_ + size_ - page_, page_, PAGE_NOACCESS, &old))
            base_ = nullptr;
#else
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
        if (base_ && mprotect(base_ + size_ - page_, page_, PROT_NONE) != 0)
            base_ = nullptr;
#endif
    }
    guarded(const guarded &) = delete;
    guarded &operator=(const guarded &) = delete;
    ~guarded()
    {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, size_);
#endif
    }
    bool ok() const
    {
        return base_;
    }

    // The last n bytes before the page.
    std::uint8_t *last(std::size_t n) const
    {
        return base_ + size_ - page_ - n;
    }

  private:
    std::uint8_t *base_ = nullptr;
    std::size_t page_ = 0, size_ = 0;
};

// Each operation with its input and its output each ending right before a
// page that faults: the output at the room the operation is given (n bytes,
// 2n for insert), so that a read past the input or a write past the output
// ends the test. At every length up to a few groups: runs of dense line ends
// in plain ASCII that stop 0 to 63 bytes before the end (the dense loops go
// on to the last whole block), text with a few bytes above 0x7F in every 64
// (translate's groups patch them in), and every byte value.
TEST_P(Kernel, StaysWithinItsBuffers)
{
    const kernel &k = GetParam();
    constexpr std::size_t longest = 300;
    const guarded in_page(longest), out_page(2 * longest);
    ASSERT_TRUE(in_page.ok() && out_page.ok());
    enum { dense, text, every_value };
    for (const convrow &row : kind_rows())
        for (std::size_t n = 0; n <= longest; ++n)
            for (int content : {dense, text, every_value}) {
                buffer in(n);
                const std::size_t run = n - std::min<std::size_t>(n, n % 64);
                for (std::size_t i = 0; i < n; ++i)
                    in[i] = static_cast<std::uint8_t>(
                        content == every_value        ? i * 97 + n
                        : content == dense && i < run ? "\r\n\r\na\n\n\r"[i % 8]
                        : i % 64 == 17 || i % 64 == 40 ? 0x80 + i % 128
                                                       : 'a' + i % 26);
                std::ostringstream what;
                what << "n " << n << ", "
                     << (content == dense  ? "dense"
                         : content == text ? "text"
                                           : "every value");
                std::uint8_t *const src = in_page.last(n);
                std::copy(in.begin(), in.end(), src);

                buffer want(n);
                scalar_kernel.translate(row, in.data(), want.data(), n);
                k.translate(row, src, out_page.last(n), n);
                ASSERT_EQ(buffer(out_page.last(n), out_page.last(n) + n), want)
                    << "translate, " << what.str();

                for (bool carry : {false, true}) {
                    bool want_cr = carry, got_cr = carry;
                    buffer dropped(n);
                    dropped.resize(scalar_kernel.drop_lf_after_cr(
                        row, in.data(), dropped.data(), n, want_cr));
                    const std::size_t count = k.drop_lf_after_cr(
                        row, src, out_page.last(n), n, got_cr);
                    ASSERT_EQ(
                        buffer(out_page.last(n), out_page.last(n) + count),
                        dropped)
                        << "drop, " << what.str();
                    ASSERT_EQ(got_cr, want_cr) << "drop, " << what.str();
                    // In place, in the input's own page.
                    got_cr = carry;
                    const std::size_t same =
                        k.drop_lf_after_cr(row, src, src, n, got_cr);
                    ASSERT_EQ(buffer(src, src + same), dropped)
                        << "drop in place, " << what.str();
                    std::copy(in.begin(), in.end(), src);
                }

                for (std::uint8_t mark : {LF, CR}) {
                    const convrow lf_row = detail::remap(row, mark, LF);
                    buffer grown(2 * n);
                    grown.resize(scalar_kernel.insert_cr_before(
                        lf_row, mark, in.data(), grown.data(), n));
                    std::uint8_t *const out = out_page.last(2 * n);
                    const std::size_t count =
                        k.insert_cr_before(lf_row, mark, src, out, n);
                    ASSERT_EQ(buffer(out, out + count), grown)
                        << "insert before " << int(mark) << ", " << what.str();
                }
            }
}

// A CR LF across each edge of 32 bytes of inputs long enough for two rounds
// of four blocks of 64, then zero to three more blocks and a ragged end, in
// text with no other line ends: the first round stores every byte as it
// reads them, so in place its last store covers the CR before the second
// round. Then the same split into two calls at the edge.
TEST_P(Kernel, LineEndsAtEdgesOfRoundsLikeScalar)
{
    const kernel &k = GetParam();
    for (const convrow &row : kind_rows())
        for (std::size_t blocks = 0; blocks <= 3; ++blocks)
            for (std::size_t ragged : {0, 1, 63}) {
                const std::size_t n = 512 + 64 * blocks + ragged;
                for (std::size_t edge = 32; edge < n; edge += 32) {
                    buffer in(n);
                    for (std::size_t i = 0; i < n; ++i)
                        in[i] = static_cast<std::uint8_t>(i % 9 ? 'a' + i % 26
                                                                : 0xE9);
                    in[edge - 1] = CR;
                    in[edge] = LF;
                    std::ostringstream what;
                    what << "n " << n << ", CR LF across " << edge;
                    expect_like_scalar(k, row, in, what.str());
                    if (HasFatalFailure())
                        return;

                    bool want_cr = false, got_cr = false;
                    buffer want(n), got(n);
                    want.resize(scalar_kernel.drop_lf_after_cr(
                        row, in.data(), want.data(), n, want_cr));
                    std::size_t o = k.drop_lf_after_cr(
                        row, in.data(), got.data(), edge, got_cr);
                    ASSERT_TRUE(got_cr) << what.str();
                    o += k.drop_lf_after_cr(row, in.data() + edge,
                                            got.data() + o, n - edge, got_cr);
                    got.resize(o);
                    ASSERT_EQ(got, want) << "split, " << what.str();
                    ASSERT_EQ(got_cr, want_cr) << what.str();
                }
            }
}

// Long inputs, past any one chunk, of text-like bytes and of dense line
// ends, in place and not.
// The ASCII run of the modes to and from UTF-8: at every length up to a few
// groups of four blocks, its end at every place, made by a byte above 0x7F,
// by the stop byte, or by nothing, from misaligned starts; and the input
// ending right before a page that faults, so that a read past it ends the
// test.
TEST_P(Kernel, FindsAsciiRunsLikeScalar)
{
    const kernel &k = GetParam();
    for (std::size_t n = 0; n <= 300; ++n) {
        guarded g(n);
        ASSERT_TRUE(g.ok());
        std::uint8_t *const in = g.last(n);
        for (std::uint8_t stop : {CR, std::uint8_t{0x80}})
            for (std::size_t at = 0; at <= n; ++at)
                for (std::uint8_t ender :
                     {std::uint8_t{0x80}, std::uint8_t{0xFF}, CR, LF}) {
                    std::fill_n(in, n, std::uint8_t{'a'});
                    for (std::size_t i = 0; i < n; i += 7)
                        in[i] = i % 2 ? LF : 0x7F; // no stop
                    if (at < n)
                        in[at] = ender;
                    const std::size_t want =
                        scalar_kernel.ascii_prefix(in, n, stop);
                    const bool ends =
                        at < n && (ender >= 0x80 || ender == stop);
                    ASSERT_EQ(want, ends ? at : n) << "scalar";
                    ASSERT_EQ(k.ascii_prefix(in, n, stop), want)
                        << "n " << n << " at " << at << " ender " << int{ender}
                        << " stop " << int{stop};
                    if (n > 0) {
                        ASSERT_EQ(
                            k.ascii_prefix(in + 1, n - 1, stop),
                            scalar_kernel.ascii_prefix(in + 1, n - 1, stop));
                    }
                }
    }
}

TEST_P(Kernel, LongInputsLikeScalar)
{
    const kernel &k = GetParam();
    for (std::size_t n : {16001, 70000})
        for (bool dense : {false, true}) {
            buffer in = make_input(n, unsigned(n), dense);
            expect_like_scalar(k, convtab[ami2dos], in,
                               "n " + std::to_string(n));
            if (HasFatalFailure())
                return;
        }
}

// The guess's counts of every kernel, the scalar one's too, against the
// byte at a time reference, whole and in two pieces: line ends, controls
// and NULs in words and units and across their ends, bytes above 0x7F at
// every place of a word and a unit, UTF-8 sequences across their ends, and
// the classes' budget running out.
TEST_P(Kernel, CountsForTheGuessLikeTheReference)
{
    using bytes = std::string;
    const auto times = [](std::size_t k, const bytes &s) {
        bytes r;
        while (k-- > 0)
            r += s;
        return r;
    };
    std::vector<bytes> inputs;
    for (std::size_t at = 0; at < 18; ++at) {
        bytes in(80, 'a');
        in[at] = '\r', in[at + 1] = '\n', in[at + 9] = '\r';
        in[at + 20] = '\x01', in[at + 30] = '\t', in[at + 40] = '\x7F';
        in[at + 45] = '\x0C', in[at + 46] = '\x1A', in[at + 47] = '\x1B';
        in[at + 50] = '\xC3', in[at + 52] = '\0', in[at + 53] = '\xA4';
        in.back() = '\r';
        inputs.push_back(in);
    }
    {
        // Controls in stretches of counts and not in the next.
        bytes in(140 * 64, 'a');
        for (const std::size_t at : {5u, 62u * 64 + 3, 63u * 64 + 48, 4095u})
            in[at] = '\x01';
        in[4079] = '\0', in[4080] = '\t';
        inputs.push_back(in);
    }
    for (const unsigned char b : {0x81u, 0xC3u, 0xE2u, 0xF0u, 0xFFu}) {
        bytes in(64 * 66, 'a');
        for (std::size_t at = 0; at < 64; ++at)
            in[65 * at] = static_cast<char>(b); // each place of a unit
        inputs.push_back(in);
        // And once no more are classed.
        inputs.push_back(bytes(guess::class_limit, '\xE9') + in);
    }
    const bytes sequences[] = {
        "\xC3\xA4",         "\xE2\x82\xAC",     "\xF0\x9F\x98\x80",
        "\xE0\xA0\x80",     "\xE0\x9F\xBF",     "\xED\x9F\xBF",
        "\xED\xA0\x80",     "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE2\x82",
        "\xF0\x9F\x98",     "\xC3\xC3\xA4",     "\xE2\x82\xAC\xAC",
        "\xC3 \xA4",        "\xE2\x82 "};
    for (const bytes &q : sequences)
        for (std::size_t at = 0; at <= 17; ++at) {
            inputs.push_back(bytes(at, 'a') + q + "b" + q + q + bytes(70, 'c') +
                             q);
            inputs.push_back(bytes(at + 56, 'a') + q + "\r\n" + q);
            inputs.push_back(bytes(guess::class_limit, '\xE9') +
                             bytes(at + 8, ' ') + q + "b" + q);
        }
    inputs.push_back(bytes(33, 'a') + times(2050, "\xE4o\xFC"));
    inputs.push_back(times(3000, "\r\n\xC3\xA4\x84\x94 "));
    const auto count = [](auto counter, const bytes &in, std::size_t cut) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(in.data());
        guess::carry c{0, 0, 0x80, 0xBF};
        std::uint64_t budget = guess::class_limit;
        bool after_nul = false;
        std::vector<std::uint64_t> got;
        for (const auto &[from, to] :
             {std::pair{std::size_t{0}, cut}, std::pair{cut, in.size()}}) {
            if (from == to)
                continue;
            guess::scanner sc(p + from, to - from, c, budget, after_nul);
            guess::tally t;
            counter(p + from, to - from, sc, t);
            got.insert(got.end(),
                       {t.cr, t.lf, t.crlf, t.nul, t.control, t.high, sc.utf8,
                        sc.invalid, sc.first_high, sc.points, sc.letters,
                        sc.signs, sc.budget, sc.follow, sc.c.need,
                        // the range matters only while a sequence is open
                        sc.c.need > 0 ? sc.c.lo : 0,
                        sc.c.need > 0 ? sc.c.hi : 0});
            c = sc.c;
            c.last = p[to - 1];
            budget = sc.budget;
            after_nul = !sc.follow;
        }
        return got;
    };
    for (const bytes &in : inputs)
        for (const std::size_t cut :
             {in.size(), std::size_t{1}, std::size_t{7}, std::size_t{8},
              std::size_t{9}, std::size_t{64}, std::size_t{65}, in.size() / 2,
              in.size() - 1}) {
            if (cut > in.size())
                continue;
            SCOPED_TRACE(testing::Message() << in.size() << " cut " << cut);
            EXPECT_EQ(count(GetParam().guess_count, in, cut),
                      count(check::count_bytewise, in, cut));
        }
}

TEST(Kernels, ScalarIsAlwaysFirst)
{
    ASSERT_FALSE(kernels().empty());
    const kernel &first = kernels().front();
    EXPECT_STREQ(first.name, "scalar");
    EXPECT_EQ(first.translate, scalar_kernel.translate);
    EXPECT_EQ(first.drop_lf_after_cr, scalar_kernel.drop_lf_after_cr);
    EXPECT_EQ(first.insert_cr_before, scalar_kernel.insert_cr_before);
    EXPECT_STREQ(best_kernel().name, kernels().back().name);
}

#ifdef PEMBRIX_X86_KERNELS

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

// The CPU's name by CPUID, as Linux shows it in /proc/cpuinfo.
std::string brand()
{
    unsigned regs[12] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf)
        if (!__get_cpuid(0x80000002 + leaf, &regs[4 * leaf],
                         &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                         &regs[4 * leaf + 3]))
            return "";
    std::string s(reinterpret_cast<const char *>(regs), sizeof regs);
    s = s.c_str();
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// Linux's view of the first CPU: its model name and flags.
struct cpuinfo {
    std::string model;
    std::set<std::string> flags;
};

cpuinfo read_cpuinfo()
{
    cpuinfo c;
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    const auto value = [&] {
        const auto colon = line.find(':');
        return colon == std::string::npos ? std::string()
                                          : line.substr(colon + 1);
    };
    while (std::getline(file, line) && (c.model.empty() || c.flags.empty()))
        if (line.rfind("model name", 0) == 0) {
            c.model = value();
            c.model.erase(0, c.model.find_first_not_of(" \t"));
        } else if (line.rfind("flags", 0) == 0) {
            std::istringstream words(value());
            for (std::string w; words >> w;)
                c.flags.insert(w);
        }
    return c;
}

// What CPUID and XGETBV give against what the operating system found: on
// Linux, the flags of /proc/cpuinfo, which also leaves out what it does not
// enable (AVX without the YMM state saved).
TEST(Kernels, FeaturesReadAsTheSystemReportsThem)
{
    const cpuinfo sys = read_cpuinfo();
    if (sys.flags.empty())
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    // Under an emulator CPUID describes another CPU than the host's file.
    if (sys.model != brand())
        GTEST_SKIP() << "CPUID names \"" << brand() << "\", /proc/cpuinfo \""
                     << sys.model << "\"";
    const x86_features f = read_x86_features();
    const auto has = [&](const char *flag) { return sys.flags.count(flag); };
    EXPECT_EQ(f.ssse3, has("ssse3"));
    EXPECT_EQ(f.sse4_1, has("sse4_1"));
    EXPECT_EQ(f.popcnt, has("popcnt"));
    EXPECT_EQ(f.avx, has("avx"));
    EXPECT_EQ(f.avx2, has("avx2"));
    EXPECT_EQ(f.bmi1, has("bmi1"));
    EXPECT_EQ(f.bmi2, has("bmi2"));
    EXPECT_EQ(f.avx512f, has("avx512f"));
    EXPECT_EQ(f.avx512bw, has("avx512bw"));
    EXPECT_EQ(f.avx512vbmi, has("avx512vbmi"));
    EXPECT_EQ(f.avx512vbmi2, has("avx512_vbmi2"));
    // Linux lists osxsave only in some versions, but lists avx only where
    // it saves the YMM state, and avx512f where it saves the ZMM state.
    if (has("osxsave")) {
        EXPECT_TRUE(f.osxsave);
    }
    if (has("avx")) {
        EXPECT_TRUE(f.osxsave);
        EXPECT_EQ(f.xcr0 & xcr0_ymm, xcr0_ymm);
    }
    // The ZMM state can be enabled only on a CPU with AVX-512.
    EXPECT_EQ((f.xcr0 & xcr0_zmm) == xcr0_zmm, has("avx512f"));
    if (f.osxsave) {
        EXPECT_EQ(f.xcr0 & 0x3, 0x3u) << "x87 and SSE state";
    }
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
        const kernel_list list = x86_kernels(c.features);
        EXPECT_EQ(names(list.view()), c.kernels) << c.cpu;
        EXPECT_EQ(list.view().front().translate, scalar_kernel.translate)
            << c.cpu;
    }
}

#endif

// Every kernel built, and the model of a kernel with masked loads and
// stores (masked_kernel.cpp), for the frame's masked tail, which every CPU
// runs.
std::vector<kernel> kernels_to_test()
{
    std::vector<kernel> v(compiled_kernels().begin(), compiled_kernels().end());
    v.push_back(masked_model_kernel);
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, Kernel, testing::ValuesIn(kernels_to_test()),
                         [](const testing::TestParamInfo<kernel> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
