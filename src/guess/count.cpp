// The portable counter: eight bytes at a time in a 64-bit word, each kind
// of byte a mask of the words' top bits. Words with a NUL, a control, TAB,
// FF, SUB, ESC or DEL, rare in text, and the last few bytes go a byte at a
// time; UTF-8 is followed at the bytes above 0x7F only.
#include "count.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pembrix::guess {

namespace {

constexpr std::uint64_t ones = 0x0101'0101'0101'0101u, tops = ones * 0x80,
                        lows7 = ones * 0x7F;

// The top bit of each byte of w that is below b, b at most 0x80.
constexpr std::uint64_t below(std::uint64_t w, unsigned b)
{
    return ~(((w & lows7) + ones * (0x80 - b)) | w) & tops;
}

constexpr std::uint64_t equal(std::uint64_t w, unsigned b)
{
    return below(w ^ (ones * b), 1);
}

std::uint64_t load(const std::uint8_t *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The place of the first byte in memory of those marked in m, m not 0.
std::size_t first_of(std::uint64_t m)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(m)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(m)) / 8;
}

std::uint64_t without_first(std::uint64_t m)
{
    if constexpr (std::endian::native == std::endian::little)
        return m & (m - 1);
    else
        return m & ~(std::uint64_t{1} << (63 - std::countl_zero(m)));
}

// The top bit of each byte of w below 0x20 or DEL: one more than its low
// seven bits is then below 0x21 or 0x80.
constexpr std::uint64_t odd(std::uint64_t w)
{
    const std::uint64_t y = (w & lows7) + ones;
    return (~(y + ones * 0x5F) | y) & ~w & tops;
}

// Sums the lanes of per-byte counts, each at most 255.
constexpr std::uint64_t lane_sum(std::uint64_t a)
{
    constexpr std::uint64_t evens = 0x00FF'00FF'00FF'00FFu;
    const std::uint64_t pairs = (a & evens) + (a >> 8 & evens);
    return (pairs * 0x0001'0001'0001'0001u) >> 48;
}

} // namespace

void count_portable(const std::uint8_t *p, std::size_t n, scanner &to,
                    tally &counts)
{
    scanner sc = to;
    tally t = counts;
    constexpr std::size_t word = 8;
    std::size_t i = 0;
    // Each word with a byte after it, for the LF of a CR LF at its end; the
    // counts in byte lanes, of at most 255 words at a time.
    while (i + word < n) {
        const std::size_t end =
            i + std::min((n - 1 - i) / word, std::size_t{255}) * word;
        std::uint64_t cr_lanes = 0, lf_lanes = 0, crlf_lanes = 0,
                      high_lanes = 0;
        for (; i < end; i += word) {
            const std::uint64_t w = load(p + i);
            const std::uint64_t high = w & tops, cr = equal(w, CR),
                                lf = equal(w, LF);
            if (odd(w) & ~(cr | lf)) {
                count_span(i, i + word, sc, t);
                continue;
            }
            cr_lanes += cr >> 7, lf_lanes += lf >> 7, high_lanes += high >> 7;
            crlf_lanes += (cr & equal(load(p + i + 1), LF)) >> 7;
            if (!sc.follow || (high == 0 && sc.c.need == 0))
                continue;
            // An ASCII byte breaks an open sequence, one before a byte
            // above 0x7F or after the last.
            std::size_t next = i;
            for (std::uint64_t h = high; h != 0; h = without_first(h)) {
                const std::size_t at = i + first_of(h);
                if (sc.c.need > 0 && at != next) {
                    ++sc.invalid;
                    sc.c.need = 0;
                }
                sc.step(at);
                next = at + 1;
            }
            if (sc.c.need > 0 && next < i + word) {
                ++sc.invalid;
                sc.c.need = 0;
            }
        }
        t.cr += lane_sum(cr_lanes), t.lf += lane_sum(lf_lanes);
        t.crlf += lane_sum(crlf_lanes), t.high += lane_sum(high_lanes);
    }
    count_span(i, n, sc, t);
    to = sc;
    counts = t;
}

} // namespace pembrix::guess
