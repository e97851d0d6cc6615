// The bytes above 0x7F read as text. Each set's reading of a byte is
// weighed with its neighbours: a letter by how often the language puts it
// between those letters (tables made by tools/guess_model.py), a sign or a
// box by where such signs stand in text. The costs add up for each set and
// language, in quarter bits, over the first score_limit bytes.
#include "score.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace pembrix::guess {
namespace {

// What a set reads a byte above 0x7F as; plain stands for an ASCII byte
// that is no letter, and the edges of the sample.
enum kind : std::uint8_t {
    letter,
    space,
    open,
    close,
    dash,
    sign,
    box,
    symbol,
    control,
    lead, // a sign that opens a word: „ ¿ ¡
    plain
};

struct reading {
    std::uint8_t kind, capital, letter;
};

struct language {
    const char *name;
    std::size_t size; // of its alphabet: boundary, another letter, its own
    unsigned sets;    // bit s: scored in set s
    const std::uint8_t *pairs;   // size by size: the cost of b after a
    const std::uint8_t *symbols; // each letter's place in its alphabet
};

#include "model.inc"

static_assert(set_count == PEMBRIX_SET_COUNT);

// The place of each set and language's sum in scores_, or -1.
struct score_places {
    std::array<std::array<int, language_count>, set_count> at{};
    int count = 0;
};

constexpr score_places make_places()
{
    score_places p;
    for (std::size_t s = 0; s < set_count; ++s)
        for (std::size_t l = 0; l < language_count; ++l)
            p.at[s][l] = languages[l].sets >> s & 1 ? p.count++ : -1;
    return p;
}

constexpr score_places places = make_places();
// After the sums, which of the 128 byte values above 0x7F were read.
constexpr int seen_at = places.count;
static_assert(seen_at + 4 <=
              static_cast<int>(sizeof pembrix_evidence::scores_ /
                               sizeof pembrix_evidence::scores_[0]));

// An ASCII byte as a reading: its letters with their case.
constexpr reading ascii(unsigned b)
{
    if (b - 'a' < 26u)
        return {letter, 0, static_cast<std::uint8_t>(b - 'a')};
    if (b - 'A' < 26u)
        return {letter, 1, static_cast<std::uint8_t>(b - 'A')};
    return {plain, 0, 0};
}

// The byte as set s reads it; -1 for an edge of the sample.
reading read(std::size_t s, int b)
{
    if (b < 0)
        return {plain, 0, 0};
    return b >= 0x80 ? readings[s][b - 0x80] : ascii(static_cast<unsigned>(b));
}

// What a reading costs for the kind it is, where it stands, whatever the
// language: a sign between letters, a box alone, a capital inside a word.
unsigned kind_cost(const reading &r, const reading &before,
                   const reading &after, bool repeated)
{
    const bool lb = before.kind == letter, la = after.kind == letter;
    switch (r.kind) {
    case letter:
        // A case change inside a word, either way: "fÅr", "AnaáLopez".
        if ((r.capital && lb && !before.capital) ||
            (!r.capital && la && after.capital))
            return 40;
        // Capitals open a word, one ("Élan") or all ("ÉCOLE"), not two ("ÇÇn").
        if (r.capital && lb && la && !after.capital)
            return 24;
        return r.capital && !(lb && before.capital) && !(la && after.capital)
                   ? 4
                   : 0;
    case space:
        return lb && la ? 24 : 16;
    case open: // either way round: German writes »so« and „so“
    case close:
        return lb && la ? 32 : 20;
    case lead:
        return la && !lb ? 20 : 56;
    case dash:
        return lb && la ? 40 : 24;
    case sign:
        // A sign doubled inside a word ("v¢¢r") is as odd as one between
        // letters.
        return (lb && la) || (repeated && (lb || la)) ? 64 : lb || la ? 40 : 28;
    case box:
        // Lines are runs of one box; mixed boxes make frames, less often;
        // a box between letters is as odd as a symbol.
        return repeated                                  ? 8
               : lb && la                                ? 80
               : before.kind == box || after.kind == box ? 44
                                                         : 56;
    case symbol:
        return lb || la ? 72 : 48;
    default:
        return 96;
    }
}

// The cost of a letter of one script beside a letter of another.
constexpr unsigned mixed = 64;

bool latin(int b, const reading &r)
{
    return b >= 0 && b < 0x80 && r.kind == letter;
}

// The place of a reading in a language's alphabet: its letters and the
// signs it has a place for; 0 for the boundary between words.
std::size_t place(const language &lang, const reading &r)
{
    if (r.kind == letter)
        return lang.symbols[r.letter];
    if (r.letter >= first_sign) {
        const std::size_t p = lang.symbols[r.letter];
        return p > 1 ? p : 0;
    }
    return 0;
}

constexpr std::size_t letter_of(char32_t c)
{
    std::size_t i = 0;
    while (letters[i] != c)
        ++i;
    return i;
}

constexpr std::uint8_t bullet = letter_of(U'\u2022'),
                       middle_dot = letter_of(U'\u00B7');

bool blank(int b)
{
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

// A bullet or a middle dot with a space after it, opening a line or between
// words, makes an item of a list or a separator, whatever the language.
bool opens_item(const reading &r, int before, int after)
{
    return r.kind == sign && (r.letter == bullet || r.letter == middle_dot) &&
           blank(before) && (after == ' ' || after == '\t');
}

// What a list's bullet costs, in any language.
constexpr unsigned item_cost = 8;

// What the two ASCII bytes before a byte cost in each language beyond the
// least any language gives them: the words around the bytes above 0x7F tell
// the language, whichever set reads those.
void context_costs(int b2, int b1, unsigned (&out)[language_count])
{
    unsigned least = ~0u;
    for (std::size_t l = 0; l < language_count; ++l) {
        const language &lang = languages[l];
        out[l] =
            b2 < 0 || b2 >= 0x80 || b1 < 0 || b1 >= 0x80
                ? 0
                : lang.pairs[place(lang, ascii(static_cast<unsigned>(b2))) *
                                 lang.size +
                             place(lang, ascii(static_cast<unsigned>(b1)))];
        least = std::min(least, out[l]);
    }
    for (unsigned &c : out)
        c -= least;
}

// Adds what byte b between before and after (-1: an edge), with b2 before
// those, costs in each set and language to sums.
void score_byte(unsigned *sums, int b2, int before, unsigned b, int after,
                bool column)
{
    unsigned context[language_count];
    context_costs(b2, before, context);
    for (std::size_t s = 0; s < set_count; ++s) {
        const reading r = read(s, static_cast<int>(b)), rb = read(s, before),
                      ra = read(s, after);
        if (opens_item(r, before, after)) {
            for (std::size_t l = 0; l < language_count; ++l)
                if (places.at[s][l] >= 0)
                    sums[places.at[s][l]] += item_cost;
            continue;
        }
        // A Cyrillic or Greek letter beside a Latin one: words do not mix
        // scripts.
        const bool other_script = s >= PEMBRIX_SET_KOI8_R && r.kind == letter;
        const unsigned script_cost =
            other_script ? mixed * (latin(before, rb) + latin(after, ra)) : 0;
        const unsigned extra =
            kind_cost(r, rb, ra,
                      column || static_cast<int>(b) == before ||
                          static_cast<int>(b) == after) +
            script_cost;
        for (std::size_t l = 0; l < language_count; ++l) {
            const int at = places.at[s][l];
            if (at < 0)
                continue;
            const language &lang = languages[l];
            const std::size_t pb = place(lang, rb), pa = place(lang, ra),
                              pr = place(lang, r);
            // A sign the language's table has is weighed as its text uses
            // it, in place of kind_cost.
            const bool learned = r.kind != letter && pr != 0;
            sums[at] += lang.pairs[pb * lang.size + pr] +
                        lang.pairs[pr * lang.size + pa] +
                        (learned ? script_cost : extra) + context[l];
        }
    }
}

// The carried state: the last three bytes, how many the sample has had (up
// to three), and whether the last one waits for the byte after it.
struct last_bytes {
    int last, before, earlier; // -1: none
    bool pending;
    bool column; // the pending byte has a box above it, and one before
};

last_bytes unpack(unsigned c)
{
    const unsigned seen = c >> 17 & 3;
    return {seen >= 1 ? static_cast<int>(c & 0xFF) : -1,
            seen >= 2 ? static_cast<int>(c >> 8 & 0xFF) : -1,
            seen >= 3 ? static_cast<int>(c >> 19 & 0xFF) : -1,
            (c >> 16 & 1) != 0, (c >> 27 & 1) != 0};
}

unsigned pack(const last_bytes &l)
{
    const unsigned seen = l.earlier >= 0  ? 3
                          : l.before >= 0 ? 2
                          : l.last >= 0   ? 1
                                          : 0;
    return static_cast<unsigned>(l.last & 0xFF) |
           static_cast<unsigned>(l.before & 0xFF) << 8 |
           unsigned{l.pending} << 16 | seen << 17 |
           static_cast<unsigned>(l.earlier & 0xFF) << 19 |
           unsigned{l.column} << 27;
}

// A byte above 0x7F that repeats the two before it, such as padding, is no
// text; lines of CP437's box drawing are.
bool in_run(unsigned b, int b1, int b2)
{
    return static_cast<int>(b) == b1 && b1 == b2 && !(b >= 0xB0 && b <= 0xDF);
}

// CP437's box drawing in columns, from line to line: the columns of boxes
// in the line being read and in the line before it, and the column of the
// next byte; kept after the seen bytes in scores_.
constexpr int columns_at = seen_at + 4;
constexpr std::size_t column_limit = 128;
static_assert(columns_at + 9 <=
              static_cast<int>(sizeof pembrix_evidence::scores_ /
                               sizeof pembrix_evidence::scores_[0]));

struct columns {
    unsigned *now, *before, &column;
};

columns columns_of(pembrix_evidence &e)
{
    return {e.scores_ + columns_at, e.scores_ + columns_at + 4,
            e.scores_[columns_at + 8]};
}

// CP437's boxes and blocks from 0xB0 to 0xDF (bit b - 0xB0) that reach the
// line above, and the line below: │ ├ └ up, │ ├ ┌ down.
constexpr std::uint64_t box_up = 0xEB99'D5EB'767F, box_down = 0x7DE6'5AEC'8FFF;

bool reaches(std::uint64_t arms, unsigned b)
{
    return b >= 0xB0 && b <= 0xDF && (arms >> (b - 0xB0) & 1) != 0;
}

// A line across a column, or no box: what may stand beside a box in one.
bool beside_column(int b)
{
    return b < 0x80 || b == 0xC4 || b == 0xCD;
}

bool marked(const unsigned *bits, std::size_t c)
{
    return c < column_limit && (bits[c / 32] >> (c % 32) & 1) != 0;
}

// Marks the boxes of p[from, to) that reach down, the first at column start.
void mark_boxes(unsigned *bits, const std::uint8_t *p, std::size_t from,
                std::size_t to, std::size_t start)
{
    for (std::size_t i = from; i < to && start + (i - from) < column_limit; ++i)
        if (reaches(box_down, p[i])) {
            const std::size_t c = start + (i - from);
            bits[c / 32] |= 1u << (c % 32);
        }
}

// Whether the line before p[i]'s has a box reaching down in its column;
// lines longer than column_limit have no columns here.
bool box_above(const columns &c, const std::uint8_t *p, std::size_t i)
{
    std::size_t col = 0;
    while (col < i && col < column_limit && p[i - 1 - col] != '\n')
        ++col;
    if (col == column_limit)
        return false;
    if (col == i) // the line began before this piece
        return marked(c.before, c.column + i);
    const std::size_t end = i - col - 1; // the LF ending the line before
    std::size_t start = end;
    while (start > 0 && p[start - 1] != '\n' && end - start < 2 * column_limit)
        --start;
    if (start > 0 && p[start - 1] != '\n')
        return false;
    if (start == 0 && c.column > 0) // that line began before this piece
        return marked(c.now, col) || (col >= c.column && col - c.column < end &&
                                      reaches(box_down, p[col - c.column]));
    return col < end - start && reaches(box_down, p[start + col]);
}

// Moves the columns past the piece.
// The place after the last LF of p[0, n), or 0: eight bytes at a time,
// for long lines and CR-only text.
std::size_t after_last_lf(const std::uint8_t *p, std::size_t n)
{
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101u, lf = ones * '\n';
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        w ^= lf;
        if (((w - ones) & ~w & ones * 0x80) != 0)
            break;
        n -= 8;
    }
    while (n > 0 && p[n - 1] != '\n')
        --n;
    return n;
}

void pass_lines(const columns &c, const std::uint8_t *p, std::size_t n)
{
    const std::size_t last = after_last_lf(p, n);
    if (last == 0) {
        mark_boxes(c.now, p, 0, n, c.column);
        c.column = static_cast<unsigned>(
            std::min<std::size_t>(c.column + n, column_limit));
        return;
    }
    const std::size_t start = after_last_lf(p, last - 1);
    if (start > 0)
        std::fill_n(c.before, 4, 0u);
    else
        std::copy_n(c.now, 4, c.before);
    mark_boxes(c.before, p, start, last - 1, start > 0 ? 0 : c.column);
    std::fill_n(c.now, 4, 0u);
    mark_boxes(c.now, p, last, n, 0);
    c.column =
        static_cast<unsigned>(std::min<std::size_t>(n - last, column_limit));
}

// In quarter bits a byte: how far another set's reading must lead.
constexpr unsigned long long other_lead = 2;

} // namespace

void score_piece(pembrix_evidence &e, const std::uint8_t *p, std::size_t n,
                 bool high)
{
    if (n == 0)
        return;
    last_bytes l = unpack(e.carry2_);
    if (l.pending) {
        score_byte(e.scores_, l.earlier, l.before,
                   static_cast<unsigned>(l.last), p[0],
                   l.column && beside_column(p[0]));
        l.pending = false;
        l.column = false;
    }
    const auto byte_at = [&](std::size_t i, std::size_t back) {
        return i >= back       ? p[i - back]
               : back - i == 1 ? l.last
               : back - i == 2 ? l.before
                               : l.earlier;
    };
    const columns lines = columns_of(e);
    if (high) {
        std::size_t i = 0;
        while (i < n && e.scored < score_limit) {
            if (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, p + i, 8);
                if ((w & 0x8080'8080'8080'8080u) == 0) {
                    i += 8;
                    continue;
                }
            }
            const unsigned b = p[i];
            if (b >= 0x80) {
                const int b1 = byte_at(i, 1), b2 = byte_at(i, 2);
                if (in_run(b, b1, b2)) {
                    ++e.runs;
                } else {
                    ++e.scored;
                    e.scores_[seen_at + (b - 0x80) / 32] |= 1u << (b % 32);
                    const bool column =
                        reaches(box_up, b) && beside_column(b1) &&
                        (i + 1 == n || beside_column(p[i + 1])) &&
                        box_above(lines, p, i);
                    if (i + 1 < n) {
                        score_byte(e.scores_, b2, b1, b, p[i + 1], column);
                    } else {
                        l.pending = true;
                        l.column = column;
                    }
                }
            }
            ++i;
        }
    }
    pass_lines(lines, p, n);
    l.earlier = n >= 3 ? p[n - 3] : n == 2 ? l.last : l.before;
    l.before = n >= 2 ? p[n - 2] : l.last;
    l.last = p[n - 1];
    e.carry2_ = pack(l);
}

void score_lines(pembrix_evidence &e, const std::uint8_t *p, std::size_t n)
{
    if (n > 0)
        pass_lines(columns_of(e), p, n);
}

unsigned distinct_high(const pembrix_evidence &e)
{
    unsigned n = 0;
    for (int k = 0; k < 4; ++k)
        n += static_cast<unsigned>(std::popcount(e.scores_[seen_at + k]));
    return n;
}

bool score_waits(const pembrix_evidence &e)
{
    return unpack(e.carry2_).pending;
}

void score_sums(pembrix_evidence &e)
{
    unsigned sums[std::size(pembrix_evidence{}.scores_)];
    std::memcpy(sums, e.scores_, sizeof sums);
    const last_bytes l = unpack(e.carry2_);
    if (l.pending)
        score_byte(sums, l.earlier, l.before, static_cast<unsigned>(l.last), -1,
                   l.column);
    e.set = -1;
    std::memset(e.language, 0, sizeof e.language);
    if (e.scored == 0) {
        for (auto &c : e.cost)
            c = 0;
        return;
    }
    std::size_t best_language[set_count] = {};
    int platform = -1, other = -1;
    for (std::size_t s = 0; s < set_count; ++s) {
        unsigned long long least = ~0ull;
        for (std::size_t k = 0; k < language_count; ++k) {
            const int at = places.at[s][k];
            if (at >= 0 && sums[at] < least) {
                least = sums[at];
                best_language[s] = k;
            }
        }
        e.cost[s] = least;
        // The first set wins a tie: the three before the others.
        int &best = s <= PEMBRIX_SET_WINDOWS_1252 ? platform : other;
        if (best < 0 || least < e.cost[best])
            best = static_cast<int>(s);
    }
    // Another set must lead clearly, byte for byte: ISO 8859-2 and 8859-1
    // share most letters, and text of one reads nearly as well in the other.
    e.set = e.cost[platform] > e.cost[other] + other_lead * e.scored + 64
                ? other
                : platform;
    std::strncpy(e.language, languages[best_language[e.set]].name,
                 sizeof e.language - 1);
}

} // namespace pembrix::guess
