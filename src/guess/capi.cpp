// The guess's C calls: the evidence taken piece by piece, and the verdict.
#include <pembrix/pembrix.h>

#include "../kernels/kernels.h"
#include "count.h"
#include "score.h"
#include "verdict.h"

#include <algorithm>
#include <iterator>

using namespace pembrix;
using namespace pembrix::guess;

extern "C" {

void pembrix_evidence_init(pembrix_evidence *evidence)
{
    if (evidence)
        *evidence = pembrix_evidence{};
}

void pembrix_guess_add(pembrix_evidence *evidence, const void *piece, size_t n)
{
    if (!evidence || n == 0 || !piece)
        return;
    pembrix_evidence &e = *evidence;
    const auto *p = static_cast<const std::uint8_t *>(piece);
    scanner sc{p, n, unpack(e.carry_),
               class_limit - std::min<std::uint64_t>(e.high, class_limit),
               e.nul > 0};

    // An LF first ends the CR that ended the last piece.
    std::size_t joined = 0;
    if (sc.c.last == guess::CR && p[0] == guess::LF) {
        --e.lone_cr;
        ++e.crlf;
        joined = 1;
    }
    tally t;
    active_kernel().guess_count(p, n, sc, t);

    const bool first = e.bytes == 0;
    e.bytes += n;
    e.crlf += t.crlf;
    e.lone_cr += t.cr - t.crlf; // a CR at the end counts until an LF comes
    e.lone_lf += t.lf - t.crlf - joined;
    e.nul += t.nul;
    e.control += t.control;
    e.high += t.high;
    e.utf8 += sc.utf8;
    e.utf8_invalid += sc.invalid;
    // The sums in 16-bit fields, the last of signs CP437's box drawing.
    for (int s = 0; s < 3; ++s) {
        e.points[s] += sc.points >> 16 * s & 0xFFFF;
        e.letters[s] += sc.letters >> 16 * s & 0xFFFF;
        e.signs[s] += sc.signs >> 16 * s & 0xFFFF;
    }
    e.box += sc.signs >> 48;
    sc.c.last = p[n - 1];
    // With no sequence open the range says nothing: as it starts, whoever
    // counted.
    if (sc.c.need == 0)
        sc.c.lo = sc.c.hi = 0x80;
    e.carry_ = pack(sc.c);

    // The reading starts two bytes before the first byte above 0x7F, all
    // it looks back, unless a byte of the last piece waits for this one's
    // first.
    const unsigned long long scored = e.scored;
    const bool waited = score_waits(e);
    const std::size_t from = sc.first_high >= 2 && sc.first_high < n && !waited
                                 ? sc.first_high - 2
                                 : 0;
    score_lines(e, p, from);
    score_piece(e, p + from, n - from, t.high > 0);
    // The scores change only with a byte read, or with one that waited for
    // this piece; one read at the end of this piece waits for the next.
    if (first || waited || e.scored != scored)
        score_sums(e);
    e.other_set = e.set > PEMBRIX_SET_MACINTOSH;

    e.line_ends = lines_say(e);
    e.high_bytes = bytes_say(e);
    e.disagree = is_platform(e.line_ends) && is_platform(e.high_bytes) &&
                 e.line_ends != e.high_bytes;
}

int pembrix_guess_verdict(const pembrix_evidence *evidence)
{
    return evidence ? guess::verdict(*evidence) : PEMBRIX_GUESS_UNKNOWN;
}

int pembrix_guess(const void *p, size_t n, pembrix_evidence *evidence)
{
    pembrix_evidence own;
    pembrix_evidence &e = evidence ? *evidence : own;
    pembrix_evidence_init(&e);
    pembrix_guess_add(&e, p, n);
    return pembrix_guess_verdict(&e);
}

const char *pembrix_guess_name(int kind)
{
    switch (kind) {
    case PEMBRIX_GUESS_UNKNOWN:
        return "UNKNOWN";
    case PEMBRIX_GUESS_DOS:
        return "DOS";
    case PEMBRIX_GUESS_AMIGA:
        return "AMIGA";
    case PEMBRIX_GUESS_MACINTOSH:
        return "MACINTOSH";
    case PEMBRIX_GUESS_UTF8:
        return "UTF-8";
    case PEMBRIX_GUESS_ASCII:
        return "ASCII";
    case PEMBRIX_GUESS_BINARY:
        return "BINARY";
    default:
        return nullptr;
    }
}

const char *pembrix_guess_set_name(int set)
{
    static const char *const names[] = {
        "CP437",  "ISO-8859-1", "MACINTOSH", "WINDOWS-1252", "ISO-8859-2",
        "KOI8-R", "CP866",      "CP1251",    "ISO-8859-7"};
    static_assert(std::size(names) == PEMBRIX_SET_COUNT);
    return set >= 0 && set < PEMBRIX_SET_COUNT ? names[set] : nullptr;
}

} // extern "C"
