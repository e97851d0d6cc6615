// The portable counter: the single bytes in the compiler's vectors, then
// UTF-8 at the bytes above 0x7F only, found eight at a time in a word, up
// to the first NUL.
#include "count.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pembrix::guess {

namespace {

constexpr std::uint64_t ones = 0x0101'0101'0101'0101u, tops = ones * 0x80;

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

// The top bit of the last byte in memory of a word.
constexpr std::uint64_t last_byte = std::endian::native == std::endian::little
                                        ? std::uint64_t{0x80} << 56
                                        : 0x80;

std::uint64_t without_first(std::uint64_t m)
{
    if constexpr (std::endian::native == std::endian::little)
        return m & (m - 1);
    else
        return m & ~(std::uint64_t{1} << (63 - std::countl_zero(m)));
}

// The compiler's vectors of 16 bytes, which it builds with what the target
// has (SSE2 on x86-64, NEON on AArch64) or a word at a time.
using lanes = std::uint8_t __attribute__((vector_size(16)));
using signed_lanes = std::int8_t __attribute__((vector_size(16)));

lanes load_lanes(const std::uint8_t *p)
{
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t lane_sum(lanes v)
{
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < sizeof v; ++j)
        sum += v[j];
    return sum;
}

// The single bytes of p[from, to) one at a time; a CR LF counts at its CR.
void count_singles(const std::uint8_t *p, std::size_t n, std::size_t from,
                   std::size_t to, tally &t)
{
    for (std::size_t i = from; i < to; ++i) {
        const std::uint8_t b = p[i];
        t.cr += b == CR, t.lf += b == LF, t.nul += b == 0;
        t.control += stray_control(b), t.high += b >> 7;
        t.crlf += b == CR && i + 1 < n && p[i + 1] == LF;
    }
}

// The counts of single bytes: vectors of 16 with a byte after each, the
// counts in byte lanes for at most 255 of them.
void count_bytes(const std::uint8_t *p, std::size_t n, tally &t)
{
    constexpr std::size_t size = sizeof(lanes), stretch = 255 * size;
    std::size_t i = 0;
    for (; i + size < n;) {
        const std::size_t end =
            i + std::min((n - 1 - i) / size * size, stretch);
        lanes cr{}, lf{}, crlf{}, high{}, low{};
        for (std::size_t k = i; k < end; k += size) {
            const lanes x = load_lanes(p + k), next = load_lanes(p + k + 1);
            const lanes is_cr = (lanes)(x == CR);
            cr -= is_cr;
            lf -= (lanes)(x == LF);
            crlf -= is_cr & (lanes)(next == LF);
            high -= (lanes)((signed_lanes)x < 0);
            // Below 0x20, DEL and above 0x7F: one more than each is below
            // 0x21 as a signed byte.
            low -= (lanes)((signed_lanes)(x + 1) < 0x21);
        }
        const std::uint64_t crs = lane_sum(cr), lfs = lane_sum(lf),
                            highs = lane_sum(high);
        t.cr += crs, t.lf += lfs, t.crlf += lane_sum(crlf), t.high += highs;
        // Other bytes below 0x20, or DEL: the stretch again for the NULs
        // and those that text has, TAB, FF, SUB and ESC; the rest are
        // controls.
        if (const std::uint64_t others = lane_sum(low) - highs - crs - lfs) {
            lanes nul{}, text{};
            for (std::size_t k = i; k < end; k += size) {
                const lanes x = load_lanes(p + k);
                nul -= (lanes)(x == 0);
                text -=
                    (lanes)((x == 0x09) | (x == 0x0C) | ((x & 0xFE) == 0x1A));
            }
            const std::uint64_t nuls = lane_sum(nul);
            t.nul += nuls, t.control += others - nuls - lane_sum(text);
        }
        i = end;
    }
    count_singles(p, n, i, n, t);
}

} // namespace

void count_portable(const std::uint8_t *p, std::size_t n, scanner &to,
                    tally &counts)
{
    const std::uint64_t nul = counts.nul;
    count_bytes(p, n, counts);
    if (!to.follow)
        return;
    scanner sc = to;
    // UTF-8 up to the first NUL, and the NUL too, which breaks it.
    std::size_t end = n;
    if (counts.nul != nul) {
        end = static_cast<std::size_t>(
                  static_cast<const std::uint8_t *>(std::memchr(p, 0, n)) - p) +
              1;
        sc.follow = false;
    }
    constexpr std::size_t word = 8;
    std::size_t i = 0;
    for (; i + word <= end; i += word) {
        const std::uint64_t high = load(p + i) & tops;
        if (high == 0 && sc.c.need == 0)
            continue;
        // Bytes above 0x7F alone, none last, none to be classed, with no
        // sequence open: each breaks UTF-8 once, as a lead the next byte
        // does not go on or as no lead.
        if (sc.c.need == 0 && sc.budget == 0 &&
            (high & (high << 8 | high >> 8 | last_byte)) == 0) {
            sc.invalid += ((high >> 7) * ones) >> 56;
            sc.first_high = std::min(sc.first_high, i + first_of(high));
            continue;
        }
        // An ASCII byte breaks an open sequence, one before a byte above
        // 0x7F or after the last.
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
    for (; i < end; ++i)
        sc.step(i);
    to = sc;
}

} // namespace pembrix::guess
