// The portable counter: a byte at a time, but for runs of eight printable
// ASCII bytes outside UTF-8, which change nothing but the total.
#include "count.h"

#include <algorithm>
#include <cstring>

namespace pembrix::guess {

namespace {

// Whether each of the eight bytes of w is 0x20-0x7E.
constexpr bool printable(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101u, tops = ones * 0x80;
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & tops;
    const std::uint64_t from_del = ((w + ones) | w) & tops;
    return (below_space | from_del) == 0;
}

} // namespace

void count_portable(const std::uint8_t *p, std::size_t n, scanner &to,
                    tally &counts)
{
    scanner sc = to;
    tally t = counts;
    for (std::size_t i = 0; i < n;) {
        if (sc.c.need == 0 && n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            if (printable(w)) {
                i += 8;
                continue;
            }
        }
        // Else the word, or what is left, a byte at a time.
        const std::size_t end = std::min(n, i + 8);
        count_span(i, end, sc, t);
        i = end;
    }
    to = sc;
    counts = t;
}

} // namespace pembrix::guess
