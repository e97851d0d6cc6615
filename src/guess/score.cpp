// The bytes above 0x7F read as text. Each set's reading of a byte is
// weighed with its neighbours: a letter by how often the language puts it
// between those letters (tables made by tools/guess_model.py), a sign or a
// box by where such signs stand in text. The costs add up for each set and
// language, in quarter bits, over the first score_limit bytes.
#include "score.h"

#include <array>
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
static_assert(places.count <=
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
        if (r.capital && lb && !before.capital)
            return 40; // a case change inside a word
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
        return lb && la ? 64 : lb || la ? 40 : 28;
    case box:
        // Lines are runs of one box; mixed boxes make frames, less often.
        return repeated ? 8 : before.kind == box || after.kind == box ? 44 : 56;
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

// Adds what byte b between before and after (-1: an edge) costs in each
// set and language to sums.
void score_byte(unsigned *sums, int before, unsigned b, int after)
{
    for (std::size_t s = 0; s < set_count; ++s) {
        const reading r = read(s, static_cast<int>(b)), rb = read(s, before),
                      ra = read(s, after);
        // A Cyrillic or Greek letter beside a Latin one: words do not mix
        // scripts.
        const bool other_script = s >= PEMBRIX_SET_KOI8_R && r.kind == letter;
        const unsigned script_cost =
            other_script ? mixed * (latin(before, rb) + latin(after, ra)) : 0;
        const unsigned extra = kind_cost(r, rb, ra,
                                         static_cast<int>(b) == before ||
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
                        (learned ? script_cost : extra);
        }
    }
}

// The carried state: the last two bytes, how many the sample has had (up to
// two), and whether the last one waits for the byte after it.
struct last_bytes {
    int last, before; // -1: none
    bool pending;
};

last_bytes unpack(unsigned c)
{
    const unsigned seen = c >> 17 & 3;
    return {seen >= 1 ? static_cast<int>(c & 0xFF) : -1,
            seen >= 2 ? static_cast<int>(c >> 8 & 0xFF) : -1,
            (c >> 16 & 1) != 0};
}

unsigned pack(const last_bytes &l)
{
    const unsigned seen = l.before >= 0 ? 2 : l.last >= 0 ? 1 : 0;
    return static_cast<unsigned>(l.last & 0xFF) |
           static_cast<unsigned>(l.before & 0xFF) << 8 |
           unsigned{l.pending} << 16 | seen << 17;
}

// A byte above 0x7F that repeats the two before it, such as padding, is no
// text; lines of CP437's box drawing are.
bool in_run(unsigned b, int b1, int b2)
{
    return static_cast<int>(b) == b1 && b1 == b2 && !(b >= 0xB0 && b <= 0xDF);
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
        score_byte(e.scores_, l.before, static_cast<unsigned>(l.last), p[0]);
        l.pending = false;
    }
    const auto byte_at = [&](std::size_t i, std::size_t back) {
        return i >= back ? p[i - back] : back - i == 1 ? l.last : l.before;
    };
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
                    if (i + 1 < n)
                        score_byte(e.scores_, b1, b, p[i + 1]);
                    else
                        l.pending = true;
                }
            }
            ++i;
        }
    }
    l.before = n >= 2 ? p[n - 2] : l.last;
    l.last = p[n - 1];
    e.carry2_ = pack(l);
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
        score_byte(sums, l.before, static_cast<unsigned>(l.last), -1);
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
