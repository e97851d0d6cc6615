// Which convention a sample follows: line ends, UTF-8, and what the bytes
// above 0x7F are in each of the three sets, counted in one pass.
#include <pembrix/pembrix.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// What the bytes 0x80-0xFF are in each set, one row of 16 per line, from
// iconv's CP437, LATIN1 and MACINTOSH tables:
//   a  small letter common in the languages that use the set (é ä ö ü ß ñ å
//      ø æ ç á í ó ú à è ê â ô), A  its capital,
//   b  other Latin small letter, B  other Latin capital,
//   s  common sign (quotes, dashes, currency, degree, fractions, nbsp),
//   x  box drawing or block (CP437 only),
//   .  anything else: Greek, mathematics, diacritics alone, C1 controls.
constexpr char classes[3][129] = {
    // CP437
    "AaaaaaaaababbbAA"  // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "AaAaabbbbAAsss.."  // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aaaaaAsss..sssss"  // 0xA0 á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "xxxxxxxxxxxxxxxx"  // 0xB0 ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "xxxxxxxxxxxxxxxx"  // 0xC0 └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "xxxxxxxxxxxxxxxx"  // 0xD0 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    ".a....s........."  // 0xE0 α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    ".s....s.s.s..s.s", // 0xF0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
    // ISO 8859-1
    "................"  // 0x80 C1 controls
    "................"  // 0x90 C1 controls
    "ssss.s.s.sss..s."  // 0xA0 nbsp ¡ ¢ £ ¤ ¥ ¦ § ¨ © ª « ¬ shy ® ¯
    "ssss.sss.sssssss"  // 0xB0 ° ± ² ³ ´ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿
    "AAABAAAAAAABBABB"  // 0xC0 À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "BABAABAsABABABBa"  // 0xD0 Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaabaaaaaaabbabb"  // 0xE0 à á â ã ä å æ ç è é ê ë ì í î ï
    "babaabasabababbb", // 0xF0 ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    // Mac OS Roman
    "AAAAAAAaaaabaaaa"  // 0x80 Ä Å Ç É Ñ Ö Ü á à â ä ã å ç é è
    "ababbbaabaababba"  // 0x90 ê ë í ì î ï ñ ó ò ô ö õ ú ù û ü
    "sssssssasss...AA"  // 0xA0 † ° ¢ £ § • ¶ ß ® © ™ ´ ¨ ≠ Æ Ø
    ".s..ss.....ss.aa"  // 0xB0 ∞ ± ≤ ≥ ¥ µ ∂ ∑ ∏ π ∫ ª º Ω æ ø
    "ss.....ssssABBBb"  // 0xC0 ¿ ¡ ¬ √ ƒ ≈ ∆ « » … nbsp À Ã Õ Œ œ
    "sssssss.bB.sssbb"  // 0xD0 – — “ ” ‘ ’ ÷ ◊ ÿ Ÿ ⁄ € ‹ › ﬁ ﬂ
    ".sss.AAABAABBBAA"  // 0xE0 ‡ · ‚ „ ‰ Â Ê Á Ë È Í Î Ï Ì Ó Ô
    ".BABBb..........", // 0xF0 Apple Ò Ú Û Ù ı ˆ ˜ ¯ ˘ ˙ ˚ ¸ ˝ ˛ ˇ
};

constexpr unsigned points_of(char c)
{
    switch (c) {
    case 'a':
        return 4;
    case 'A':
    case 'b':
    case 'x':
        return 2;
    case 'B':
    case 's':
        return 1;
    default:
        return 0;
    }
}

constexpr bool is_letter(char c)
{
    return c == 'a' || c == 'A' || c == 'b' || c == 'B';
}

// For each byte above 0x7F, in 8-bit fields: per set its points, then 1 for
// a letter, 1 for a sign; last 1 for CP437's box drawing.
struct byte_class {
    std::uint8_t points[3], letter[3], sign[3], box;
};

constexpr std::array<byte_class, 128> make_byte_classes()
{
    std::array<byte_class, 128> t{};
    for (std::size_t b = 0; b < 128; ++b) {
        for (std::size_t s = 0; s < 3; ++s) {
            const char c = classes[s][b];
            t[b].points[s] = static_cast<std::uint8_t>(points_of(c));
            t[b].letter[s] = is_letter(c);
            t[b].sign[s] = c == 's';
        }
        t[b].box = classes[PEMBRIX_SET_DOS][b] == 'x';
    }
    return t;
}

constexpr std::array<byte_class, 128> byte_classes = make_byte_classes();

// The carried state: a CR that ended the last piece, and the UTF-8 sequence
// left open there: the continuation bytes still wanted, and the range the
// next one must fall in.
constexpr unsigned cr_bit = 1u;
struct carry {
    bool cr;
    unsigned need; // 0 to 3
    unsigned lo, hi;
};

carry unpack(unsigned c)
{
    return {(c & cr_bit) != 0, (c >> 1) & 3u, 0x80u + ((c >> 8) & 0x3Fu),
            0x80u + ((c >> 16) & 0x3Fu)};
}

unsigned pack(const carry &c)
{
    return (c.cr ? cr_bit : 0u) | c.need << 1 | (c.lo - 0x80u) << 8 |
           (c.hi - 0x80u) << 16;
}

constexpr std::uint8_t CR = 0x0D, LF = 0x0A;

// The control bytes that text does not have: 0x01-0x1F but TAB, LF, FF,
// CR, SUB (DOS's end of file) and ESC (ANSI art), and DEL.
constexpr bool stray_control(std::uint8_t b)
{
    return (static_cast<std::uint8_t>(b - 1) < 0x1F && b != 0x09 && b != LF &&
            b != 0x0C && b != CR && b != 0x1A && b != 0x1B) ||
           b == 0x7F;
}

// The counts of one stretch, summed in lanes the compiler can vectorise.
struct tally {
    std::uint64_t cr = 0, lf = 0, crlf = 0, nul = 0, control = 0, high = 0;
};

// Blocks of this many bytes are counted in 8-bit sums, which hold them.
constexpr std::size_t block = 64;

// The bytes in [0, n) of p; p[n] is read too, for the CR LF at the end.
template <std::size_t n> void count_block(const std::uint8_t *p, tally &t)
{
    std::uint8_t cr = 0, lf = 0, crlf = 0, nul = 0, control = 0, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        cr += b == CR;
        lf += b == LF;
        crlf += (b == CR) & (p[i + 1] == LF);
        nul += b == 0;
        control += stray_control(b);
        high += b >> 7;
    }
    t.cr += cr, t.lf += lf, t.crlf += crlf, t.nul += nul;
    t.control += control, t.high += high;
}

struct scanner {
    pembrix_evidence &e;
    carry c;
    std::size_t expect = 0; // where the open UTF-8 sequence goes on

    void utf8_broken()
    {
        ++e.utf8_invalid;
        c.need = 0;
    }

    // The byte above 0x7F at i: its classes, and its place in UTF-8.
    void high(std::uint8_t b, std::size_t i)
    {
        const byte_class &k = byte_classes[b - 0x80u];
        for (std::size_t s = 0; s < 3; ++s) {
            e.points[s] += k.points[s];
            e.letters[s] += k.letter[s];
            e.signs[s] += k.sign[s];
        }
        e.box += k.box;

        if (c.need > 0) {
            if (i == expect && b >= c.lo && b <= c.hi) {
                c.lo = 0x80, c.hi = 0xBF;
                ++expect;
                if (--c.need == 0)
                    ++e.utf8;
                return;
            }
            utf8_broken(); // and b may begin the next one
        }
        // The second byte's range excludes overlong forms, surrogates and
        // code points past U+10FFFF.
        c.lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        c.hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        c.need = b >= 0xC2 && b <= 0xDF   ? 1
                 : b >= 0xE0 && b <= 0xEF ? 2
                 : b >= 0xF0 && b <= 0xF4 ? 3
                                          : 0;
        if (c.need == 0)
            ++e.utf8_invalid;
        expect = i + 1;
    }

    // The bytes above 0x7F in [from, to) of p, found eight at a time.
    void highs(const std::uint8_t *p, std::size_t from, std::size_t to)
    {
        std::size_t i = from;
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= to; i += 8) {
                std::uint64_t w;
                std::memcpy(&w, p + i, 8);
                for (w &= 0x8080'8080'8080'8080u; w != 0; w &= w - 1) {
                    const std::size_t at =
                        i + static_cast<std::size_t>(std::countr_zero(w)) / 8;
                    high(p[at], at);
                }
            }
        }
        for (; i < to; ++i)
            if (p[i] & 0x80)
                high(p[i], i);
    }
};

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

// Line ends are clear from two on, nine tenths of them of one kind.
int lines_say(const pembrix_evidence &e)
{
    const std::uint64_t n[3] = {e.crlf, e.lone_lf, e.lone_cr};
    const int s = dominant(n, 2);
    return s < 0 ? PEMBRIX_GUESS_UNKNOWN : platform[s];
}

// The bytes above 0x7F are clear when one set scores twice the points of
// either other, and two common letters more.
int bytes_say(const pembrix_evidence &e)
{
    if (e.utf8 > 0 && e.utf8_invalid == 0)
        return PEMBRIX_GUESS_UTF8;
    int best = 0;
    for (int s = 1; s < 3; ++s)
        if (e.points[s] > e.points[best])
            best = s;
    for (int s = 0; s < 3; ++s)
        if (s != best && (e.points[best] < 2 * e.points[s] ||
                          e.points[best] < e.points[s] + 8))
            return PEMBRIX_GUESS_UNKNOWN;
    return platform[best];
}

bool is_platform(int kind)
{
    return kind >= PEMBRIX_GUESS_DOS && kind <= PEMBRIX_GUESS_MACINTOSH;
}

} // namespace

extern "C" {

void pembrix_evidence_init(pembrix_evidence *evidence)
{
    if (evidence)
        *evidence = pembrix_evidence{};
}

void pembrix_guess_add(pembrix_evidence *evidence, const void *piece,
                       size_t n)
{
    if (!evidence || n == 0 || !piece)
        return;
    pembrix_evidence &e = *evidence;
    const auto *p = static_cast<const std::uint8_t *>(piece);
    scanner sc{e, unpack(e.carry_)};

    // An LF first ends the CR that ended the last piece.
    std::size_t joined = 0;
    if (sc.c.cr && p[0] == LF) {
        --e.lone_cr;
        ++e.crlf;
        joined = 1;
    }
    tally t;
    std::size_t i = 0;
    // Each block reads one byte past itself; blocks of plain ASCII, the
    // most of most text, are done with the counting.
    for (; i + block < n; i += block) {
        const std::uint64_t high_before = t.high;
        count_block<block>(p + i, t);
        if (t.high != high_before)
            sc.highs(p, i, i + block);
    }
    for (; i < n; ++i) {
        const std::uint8_t b = p[i];
        t.cr += b == CR;
        t.lf += b == LF;
        t.crlf += b == CR && i + 1 < n && p[i + 1] == LF;
        t.nul += b == 0;
        t.control += stray_control(b);
        if (b & 0x80) {
            ++t.high;
            sc.high(b, i);
        }
    }
    // A sequence still open that an ASCII byte of this piece broke.
    if (sc.c.need > 0 && sc.expect < n)
        sc.utf8_broken();

    e.bytes += n;
    e.crlf += t.crlf;
    e.lone_cr += t.cr - t.crlf; // a CR at the end counts until an LF comes
    e.lone_lf += t.lf - t.crlf - joined;
    e.nul += t.nul;
    e.control += t.control;
    e.high += t.high;
    sc.c.cr = p[n - 1] == CR;
    e.carry_ = pack(sc.c);

    e.line_ends = lines_say(e);
    e.high_bytes = bytes_say(e);
    e.disagree = is_platform(e.line_ends) && is_platform(e.high_bytes) &&
                 e.line_ends != e.high_bytes;
}

int pembrix_guess_verdict(const pembrix_evidence *evidence)
{
    if (!evidence || evidence->bytes == 0)
        return PEMBRIX_GUESS_UNKNOWN;
    const pembrix_evidence &e = *evidence;
    // More than one control byte in 32, or any NUL.
    if (e.nul > 0 || e.control * 32 > e.bytes)
        return PEMBRIX_GUESS_BINARY;
    const int lines = lines_say(e), bytes = bytes_say(e);
    if (bytes == PEMBRIX_GUESS_UTF8)
        return bytes;
    // Mostly UTF-8 with a few broken sequences is no platform's text.
    if (e.utf8 > 4 * e.utf8_invalid)
        return PEMBRIX_GUESS_UNKNOWN;
    if (bytes != PEMBRIX_GUESS_UNKNOWN)
        return bytes;
    if (lines != PEMBRIX_GUESS_UNKNOWN)
        return lines;
    return e.high == 0 ? PEMBRIX_GUESS_ASCII : PEMBRIX_GUESS_UNKNOWN;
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

} // extern "C"
