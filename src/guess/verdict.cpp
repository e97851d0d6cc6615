// The verdict rules.
#include "verdict.h"

#include <cstdint>

namespace pembrix::guess {
namespace {

// Whether one of three counts makes at least nine tenths of their sum; the
// index of it, or -1.
int dominant(const std::uint64_t (&n)[3], std::uint64_t at_least)
{
    const std::uint64_t sum = n[0] + n[1] + n[2];
    if (sum < at_least)
        return -1;
    for (int s = 0; s < 3; ++s)
        if (n[s] >= sum - sum / 10)
            return s;
    return -1;
}

constexpr int platform[3] = {PEMBRIX_GUESS_DOS, PEMBRIX_GUESS_AMIGA,
                             PEMBRIX_GUESS_MACINTOSH};

} // namespace

// Line ends are clear from two on, nine tenths of them of one kind.
int lines_say(const pembrix_evidence &e)
{
    const std::uint64_t n[3] = {e.crlf, e.lone_lf, e.lone_cr};
    const int s = dominant(n, 2);
    return s < 0 ? PEMBRIX_GUESS_UNKNOWN : platform[s];
}

// The bytes above 0x7F are clear when one set scores half as many points
// again as either other, and two common letters more.
int bytes_say(const pembrix_evidence &e)
{
    if (e.utf8 > 0 && e.utf8_invalid == 0)
        return PEMBRIX_GUESS_UTF8;
    // Mostly UTF-8 with a few broken sequences is no platform's text.
    if (e.utf8 > 4 * e.utf8_invalid)
        return PEMBRIX_GUESS_UNKNOWN;
    int best = 0;
    for (int s = 1; s < 3; ++s)
        if (e.points[s] > e.points[best])
            best = s;
    for (int s = 0; s < 3; ++s)
        if (s != best && (2 * e.points[best] < 3 * e.points[s] ||
                          e.points[best] < e.points[s] + 8))
            return PEMBRIX_GUESS_UNKNOWN;
    return platform[best];
}

bool is_platform(int kind)
{
    return kind >= PEMBRIX_GUESS_DOS && kind <= PEMBRIX_GUESS_MACINTOSH;
}

int verdict(const pembrix_evidence &e)
{
    if (e.bytes == 0)
        return PEMBRIX_GUESS_UNKNOWN;
    // More than one control byte in 32, or any NUL.
    if (e.nul > 0 || e.control * 32 > e.bytes)
        return PEMBRIX_GUESS_BINARY;
    // The bytes above 0x7F decide where they are clear, and so where they
    // disagree with the line ends; then the line ends, where they are.
    const int bytes = bytes_say(e);
    if (bytes != PEMBRIX_GUESS_UNKNOWN)
        return bytes;
    if (e.utf8 > 4 * e.utf8_invalid) // mostly UTF-8, see bytes_say
        return PEMBRIX_GUESS_UNKNOWN;
    const int lines = lines_say(e);
    if (lines != PEMBRIX_GUESS_UNKNOWN)
        return lines;
    return e.high == 0 ? PEMBRIX_GUESS_ASCII : PEMBRIX_GUESS_UNKNOWN;
}

} // namespace pembrix::guess
