// The verdict rules: the line ends and the reading of the bytes above 0x7F
// each weighed by how much evidence it has.
#include "verdict.h"

#include "score.h"

#include <algorithm>
#include <bit>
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

// The platform whose text a set's is: Windows-1252 is ISO 8859-1 with signs
// in place of the C1 controls.
int platform_of(int set)
{
    return set == PEMBRIX_SET_WINDOWS_1252 ? PEMBRIX_GUESS_AMIGA
           : set >= 0 && set < 3           ? platform[set]
                                           : PEMBRIX_GUESS_UNKNOWN;
}

// In quarter bits: what Windows-1252's reading costs more where the line
// ends are another platform's than Windows's: its signs are then less
// likely than another set's letters.
constexpr unsigned long long foreign_1252 = 32;

// A set's cost beside line ends of the given kind (UNKNOWN: none).
unsigned long long cost_in(const pembrix_evidence &e, int set, int lines)
{
    const bool foreign = set == PEMBRIX_SET_WINDOWS_1252 &&
                         lines != PEMBRIX_GUESS_UNKNOWN &&
                         lines != PEMBRIX_GUESS_DOS;
    return e.cost[set] + (foreign ? foreign_1252 : 0);
}

// The least cost of the sets of a platform.
unsigned long long cost_of(const pembrix_evidence &e, int kind,
                           int lines = PEMBRIX_GUESS_UNKNOWN)
{
    unsigned long long least = ~0ull;
    for (int s = 0; s <= PEMBRIX_SET_WINDOWS_1252; ++s)
        if (platform_of(s) == kind && cost_in(e, s, lines) < least)
            least = cost_in(e, s, lines);
    return least;
}

// In quarter bits: how far the best reading must lead another platform's
// for the bytes to tell, and how much the line ends weigh against the
// bytes: a bit, and a quarter bit more for each doubling of their number.
// Files copied between platforms keep their bytes and change their line
// ends, so these say little more for being many.
constexpr unsigned long long clear_lead = 32;

unsigned long long line_weight(unsigned long long lines)
{
    return 4 + static_cast<unsigned long long>(std::bit_width(lines));
}

// In quarter bits, the most each byte value above 0x7F adds to the lead of
// a reading over the line ends: one sign repeated is one sign, and from
// 65536 line ends on, one byte value, however often, leaves them standing.
constexpr unsigned long long per_value = 20;

// A reading that costs no more than this a byte on average reads as words.
constexpr unsigned long long plain = 80;

// A reading that costs more than this a byte on average is no text.
constexpr unsigned long long unnatural = 4 * 40;

// Mostly UTF-8, or UTF-8 broken only where a piece of it was cut out: a
// sequence at each end.
bool mostly_utf8(const pembrix_evidence &e)
{
    return e.utf8 > 4 * e.utf8_invalid ||
           (e.utf8 > 0 && e.utf8_invalid <= 2 && e.utf8 >= e.utf8_invalid);
}

// High bytes mostly in runs of one byte: padding, not text.
bool mostly_runs(const pembrix_evidence &e)
{
    return e.runs >= 4 && 2 * e.runs >= e.high;
}

bool reads_as_text(const pembrix_evidence &e)
{
    return e.scored > 0 && e.set >= 0 && e.cost[e.set] <= unnatural * e.scored;
}

} // namespace

// Line ends are clear from two on, nine tenths of them of one kind.
int lines_say(const pembrix_evidence &e)
{
    const std::uint64_t n[3] = {e.crlf, e.lone_lf, e.lone_cr};
    const int s = dominant(n, 2);
    return s < 0 ? PEMBRIX_GUESS_UNKNOWN : platform[s];
}

// The bytes above 0x7F are clear when the most natural reading is one
// platform's, and leads every other platform's by clear_lead.
int bytes_say(const pembrix_evidence &e)
{
    if (e.utf8 > 0 && e.utf8_invalid == 0)
        return PEMBRIX_GUESS_UTF8;
    // Mostly UTF-8 with a few broken sequences is no platform's text.
    if (mostly_utf8(e) || mostly_runs(e) || !reads_as_text(e))
        return PEMBRIX_GUESS_UNKNOWN;
    const int best = platform_of(e.set);
    if (best == PEMBRIX_GUESS_UNKNOWN)
        return best;
    for (const int other : platform)
        if (other != best && cost_of(e, other) < e.cost[e.set] + clear_lead)
            return PEMBRIX_GUESS_UNKNOWN;
    return best;
}

bool is_platform(int kind)
{
    return kind >= PEMBRIX_GUESS_DOS && kind <= PEMBRIX_GUESS_MACINTOSH;
}

int verdict(const pembrix_evidence &e)
{
    if (e.bytes == 0)
        return PEMBRIX_GUESS_UNKNOWN;
    // More than one control byte in 32, or any NUL; or padding.
    if (e.nul > 0 || e.control * 32 > e.bytes || mostly_runs(e))
        return PEMBRIX_GUESS_BINARY;
    const int lines = lines_say(e);
    if (e.high == 0)
        return lines != PEMBRIX_GUESS_UNKNOWN ? lines : PEMBRIX_GUESS_ASCII;
    if (e.utf8 > 0 && e.utf8_invalid == 0)
        return PEMBRIX_GUESS_UTF8;
    // Text in another set, or none, is no platform's whatever its line ends.
    if (mostly_utf8(e) || !reads_as_text(e) ||
        platform_of(e.set) == PEMBRIX_GUESS_UNKNOWN)
        return PEMBRIX_GUESS_UNKNOWN;
    const int bytes = bytes_say(e);
    // Alone, the bytes must read as plainly as words do.
    if (lines == PEMBRIX_GUESS_UNKNOWN)
        return e.cost[e.set] <= plain * e.scored ? bytes
                                                 : PEMBRIX_GUESS_UNKNOWN;
    // The line ends stand unless the best reading leads theirs by more
    // than they weigh.
    const unsigned long long n = lines == PEMBRIX_GUESS_DOS     ? e.crlf
                                 : lines == PEMBRIX_GUESS_AMIGA ? e.lone_lf
                                                                : e.lone_cr;
    int best = 0;
    for (int s = 1; s <= PEMBRIX_SET_WINDOWS_1252; ++s)
        if (cost_in(e, s, lines) < cost_in(e, best, lines))
            best = s;
    const unsigned long long lead =
        std::min(cost_of(e, lines, lines) - cost_in(e, best, lines),
                 per_value * distinct_high(e));
    return lead > line_weight(n) ? platform_of(best) : lines;
}

} // namespace pembrix::guess
