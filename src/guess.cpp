// Which convention a sample follows: line ends, UTF-8, and what the bytes
// above 0x7F are in each of the three sets, counted in one pass.
#include <pembrix/pembrix.h>

#include "kernels/kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef PEMBRIX_X86_KERNELS
#include <immintrin.h>
#endif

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
    "AaaaaaaaababbbAA" // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
    "AaAaabbbbAAsss.." // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
    "aaaaaAsss..sssss" // 0xA0 á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
    "xxxxxxxxxxxxxxxx" // 0xB0 ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    "xxxxxxxxxxxxxxxx" // 0xC0 └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    "xxxxxxxxxxxxxxxx" // 0xD0 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    ".a....s........." // 0xE0 α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
    ".s....s.s.s..s.s", // 0xF0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
    // ISO 8859-1
    "................" // 0x80 C1 controls
    "................" // 0x90 C1 controls
    "ssss.s.s.sss..s." // 0xA0 nbsp ¡ ¢ £ ¤ ¥ ¦ § ¨ © ª « ¬ shy ® ¯
    "ssss.sss.sssssss"  // 0xB0 ° ± ² ³ ´ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿
    "AAABAAAAAAABBABB"  // 0xC0 À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "BABAABAsABABABBa"  // 0xD0 Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaabaaaaaaabbabb"  // 0xE0 à á â ã ä å æ ç è é ê ë ì í î ï
    "babaabasabababbb", // 0xF0 ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    // Mac OS Roman
    "AAAAAAAaaaabaaaa" // 0x80 Ä Å Ç É Ñ Ö Ü á à â ä ã å ç é è
    "ababbbaabaababba" // 0x90 ê ë í ì î ï ñ ó ò ô ö õ ú ù û ü
    "sssssssasss...AA" // 0xA0 † ° ¢ £ § • ¶ ß ® © ™ ´ ¨ ≠ Æ Ø
    ".s..ss.....ss.aa" // 0xB0 ∞ ± ≤ ≥ ¥ µ ∂ ∑ ∏ π ∫ ª º Ω æ ø
    "ss.....ssssABBBb" // 0xC0 ¿ ¡ ¬ √ ƒ ≈ ∆ « » … nbsp À Ã Õ Œ œ
    "sssssss.bB.sssbb" // 0xD0 – — “ ” ‘ ’ ÷ ◊ ÿ Ÿ ⁄ € ‹ › ﬁ ﬂ
    ".sss.AAABAABBBAA" // 0xE0 ‡ · ‚ „ ‰ Â Ê Á Ë È Í Î Ï Ì Ó Ô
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

// For each byte above 0x7F, what it adds up, in 16-bit fields (a stretch of
// blocks scores less than 65536): the points of each set as the byte stands
// alone, inside a word, and right after itself; whether it is a letter in
// each set; whether it is a sign in each set, and CP437's box drawing.
//
// A capital right after a small ASCII letter scores nothing: inside a word,
// the set that reads the byte so is likely the wrong one. Nor does a letter
// right after itself: lines of box drawing are runs of one byte, words seldom
// have them.
enum context { alone, in_word, again };

struct byte_sums {
    std::array<std::uint64_t, 3> points; // by context
    std::uint64_t letters, signs;
    // As the first byte of UTF-8: the continuation bytes it wants (0: it
    // cannot begin one), and the range of the next. The second byte's range
    // excludes overlong forms, surrogates and code points past U+10FFFF.
    std::uint8_t need, lo, hi;
};

constexpr std::array<byte_sums, 128> make_byte_sums()
{
    std::array<byte_sums, 128> t{};
    for (std::size_t b = 0; b < 128; ++b) {
        for (std::size_t s = 0; s < 3; ++s) {
            const char c = classes[s][b];
            const std::uint64_t points = points_of(c);
            const bool capital = c == 'A' || c == 'B';
            t[b].points[alone] |= points << 16 * s;
            t[b].points[in_word] |= (capital ? 0 : points) << 16 * s;
            t[b].points[again] |= (is_letter(c) ? 0 : points) << 16 * s;
            t[b].letters |= std::uint64_t{is_letter(c)} << 16 * s;
            t[b].signs |= std::uint64_t{c == 's'} << 16 * s;
        }
        t[b].signs |= std::uint64_t{classes[PEMBRIX_SET_DOS][b] == 'x'} << 48;
        const std::size_t lead = 0x80 + b;
        t[b].need = lead >= 0xC2 && lead <= 0xDF   ? 1
                    : lead >= 0xE0 && lead <= 0xEF ? 2
                    : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                   : 0;
        t[b].lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        t[b].hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    }
    return t;
}

constexpr std::array<byte_sums, 128> byte_table = make_byte_sums();

// The carried state: the last byte of the last piece (0 before the first),
// and the UTF-8 sequence left open there: the continuation bytes still
// wanted, and the range the next one must fall in.
struct carry {
    unsigned last;
    unsigned need; // 0 to 3
    unsigned lo, hi;
};

carry unpack(unsigned c)
{
    return {c & 0xFFu, (c >> 8) & 3u, 0x80u + ((c >> 16) & 0x3Fu),
            0x80u + ((c >> 24) & 0x3Fu)};
}

unsigned pack(const carry &c)
{
    return c.last | c.need << 8 | (c.lo - 0x80u) << 16 | (c.hi - 0x80u) << 24;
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

struct tally {
    std::uint64_t cr = 0, lf = 0, crlf = 0, nul = 0, control = 0, high = 0;
};

// Blocks of this many bytes are counted at once; those of plain ASCII, the
// most of most text, need nothing more. Their counts add up in stretches.
constexpr std::size_t block = 64;

// Lanes of 8 bits hold 255: a block adds at most 4 to each.
constexpr std::size_t blocks_per_stretch = 63;

#if defined(__GNUC__)
// Sixteen bytes at a time in the compiler's vectors (SSE2, NEON, SIMD128 and
// wider where the build allows), each lane a count.
using v16 = std::uint8_t __attribute__((vector_size(16)));
using s16 = std::int8_t __attribute__((vector_size(16)));

v16 load(const std::uint8_t *p)
{
    v16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t lane_sum(v16 v)
{
    std::uint64_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += v[i];
    return sum;
}

// The top bits of the sixteen lanes, lane i at bit i.
std::uint64_t top_bits(v16 v)
{
#if defined(__SSE2__)
    return static_cast<std::uint16_t>(_mm_movemask_epi8((__m128i)v));
#else
    std::uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w[2];
        std::memcpy(w, &v, sizeof w);
        // The top bits of eight bytes gathered into one byte.
        for (int h = 0; h < 2; ++h)
            bits |= ((w[h] >> 7 & 0x0101'0101'0101'0101u) *
                         0x0102'0408'1020'4080u >>
                     56)
                    << 8 * h;
    } else {
        for (int i = 0; i < 16; ++i)
            bits |= std::uint64_t{v[i]} >> 7 << i;
    }
    return bits;
#endif
}

// Counts the blocks at p, at most blocks_per_stretch, each reading one byte
// past itself for a CR LF at its end; sets highs[b] to a mask of the bytes
// above 0x7F in block b, and returns a mask of the blocks that have any.
// NULs and other controls, rare in text, are counted one by one in the
// blocks that have any.
std::uint64_t count_stretch(const std::uint8_t *p, std::size_t blocks, tally &t,
                            std::uint64_t *highs)
{
    v16 cr{}, lf{}, crlf{}, high{};
    std::uint64_t with_high = 0;
    for (std::size_t b = 0; b < blocks; ++b, p += block) {
        v16 any_low{};
        std::uint64_t here = 0;
        for (std::size_t k = 0; k < block; k += 16) {
            const v16 v = load(p + k), next = load(p + k + 1);
            // A comparison gives 0xFF for true: subtracting it counts one.
            const v16 is_cr = (v16)(v == CR), is_lf = (v16)(v == LF);
            const v16 is_high = (v16)((s16)v < 0);
            cr -= is_cr;
            lf -= is_lf;
            crlf -= is_cr & (v16)(next == LF);
            high -= is_high;
            here |= top_bits(is_high) << k;
            any_low |= ((v16)(v < 0x20) & ~(is_cr | is_lf)) | (v16)(v == 0x7F);
        }
        highs[b] = here;
        with_high |= std::uint64_t{here != 0} << b;
        std::uint64_t l[2];
        std::memcpy(l, &any_low, sizeof l);
        if ((l[0] | l[1]) != 0)
            for (std::size_t i = 0; i < block; ++i) {
                t.nul += p[i] == 0;
                t.control += stray_control(p[i]);
            }
    }
    t.cr += lane_sum(cr), t.lf += lane_sum(lf), t.crlf += lane_sum(crlf);
    t.high += lane_sum(high);
    return with_high;
}
#else
std::uint64_t count_stretch(const std::uint8_t *p, std::size_t blocks, tally &t,
                            std::uint64_t *highs)
{
    std::uint64_t with_high = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        highs[b] = 0;
    for (std::size_t i = 0; i < blocks * block; ++i) {
        const std::uint8_t b = p[i];
        t.cr += b == CR;
        t.lf += b == LF;
        t.crlf += b == CR && p[i + 1] == LF;
        t.nul += b == 0;
        t.control += stray_control(b);
        t.high += b >> 7;
        with_high |= static_cast<std::uint64_t>(b >> 7) << i / block;
        highs[i / block] |= static_cast<std::uint64_t>(b >> 7) << i % block;
    }
    return with_high;
}
#endif

// The bytes above 0x7F of one piece: their classes and UTF-8.
struct scanner {
    const std::uint8_t *p;
    carry c;

    scanner(const std::uint8_t *piece, carry from_last) : p(piece), c(from_last)
    {
    }

    std::size_t expect = 0; // where the open UTF-8 sequence goes on
    std::uint64_t utf8 = 0, invalid = 0;
    std::uint64_t points = 0, letters = 0, signs = 0; // see byte_sums
    std::uint64_t point_sums[3] = {}, letter_sums[3] = {}, sign_sums[4] = {};

    void utf8_broken()
    {
        ++invalid;
        c.need = 0;
    }

    // Where the bytes above 0x7F are, from base: at most a stretch of
    // blocks and a block more.
    std::array<std::uint16_t, (blocks_per_stretch + 1) * block + 4> at;
    std::size_t found = 0;

    // The bytes above 0x7F of the block at from, whose mask is given.
    void find_in_block(std::size_t base, std::size_t from, std::uint64_t mask)
    {
        // Four places at a time, unconditionally: text has few per block.
        const std::size_t count = static_cast<std::size_t>(std::popcount(mask));
        const auto offset = static_cast<std::uint16_t>(from - base);
        for (std::size_t k = 0; k < count; k += 4)
            for (std::size_t j = 0; j < 4; ++j) {
                at[found + k + j] = static_cast<std::uint16_t>(
                    offset + (std::countr_zero(mask) & (block - 1)));
                mask &= mask - 1;
            }
        found += count;
    }

    // The bytes above 0x7F in [from, to), fewer than a block.
    void find_in_tail(std::size_t base, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i) {
            at[found] = static_cast<std::uint16_t>(i - base);
            found += p[i] >> 7;
        }
    }

    // Takes the bytes found: their classes and their place in UTF-8, with
    // no branch on them (in text that is not UTF-8 they follow no pattern a
    // predictor could learn) and the state in registers. Then moves the
    // packed sums out before they can overflow.
    void take(std::size_t base)
    {
        unsigned need = c.need, lo = c.lo, hi = c.hi;
        std::size_t next = expect;
        std::uint64_t valid = 0, broken = 0, pts = 0, lts = 0, sgs = 0;
        for (std::size_t k = 0; k < found; ++k) {
            const std::size_t i = base + at[k];
            const unsigned b = p[i];
            const byte_sums &sums = byte_table[b - 0x80u];
            const unsigned before = i > 0 ? p[i - 1] : c.last;
            const unsigned same = before == b;
            const unsigned x =
                same * again + (1 - same) * (before - 'a' < 26u) * in_word;
            pts += sums.points[x];
            lts += sums.letters;
            sgs += sums.signs;
            // b goes on the open sequence, or breaks it and may begin the
            // next. Selections by mask, which compilers do not turn into
            // branches.
            const unsigned open = need > 0;
            const unsigned goes_on = open & (i == next) & (b >= lo) & (b <= hi);
            const unsigned keep = 0u - goes_on;
            broken +=
                (open & (1 - goes_on)) + ((1 - goes_on) & (sums.need == 0));
            valid += goes_on & (need == 1);
            need = ((need - 1) & keep) | (sums.need & ~keep);
            lo = (0x80u & keep) | (sums.lo & ~keep);
            hi = (0xBFu & keep) | (sums.hi & ~keep);
            next = i + 1;
        }
        c.need = need, c.lo = lo, c.hi = hi;
        expect = next;
        utf8 += valid, invalid += broken;
        points += pts, letters += lts, signs += sgs;
        found = 0;
        for (int s = 0; s < 3; ++s) {
            point_sums[s] += points >> 16 * s & 0xFFFF;
            letter_sums[s] += letters >> 16 * s & 0xFFFF;
        }
        for (int f = 0; f < 4; ++f)
            sign_sums[f] += signs >> 16 * f & 0xFFFF;
        points = letters = signs = 0;
    }
};

// Counts a piece of n bytes, one block at a time.
void count_scalar(const std::uint8_t *p, std::size_t n, scanner &sc, tally &t)
{
    // Whole blocks but the last, which has no byte past it.
    const std::size_t blocks = n > 0 ? (n - 1) / block : 0;
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t some = std::min(blocks - done, blocks_per_stretch);
        const std::size_t at = done * block;
        std::uint64_t highs[blocks_per_stretch];
        for (std::uint64_t m = count_stretch(p + at, some, t, highs); m != 0;
             m &= m - 1) {
            const auto b = static_cast<std::size_t>(std::countr_zero(m));
            sc.find_in_block(at, at + b * block, highs[b]);
        }
        sc.take(at);
        done += some;
    }
    const std::size_t i = blocks * block;
    for (std::size_t at = i; at < n; ++at) {
        const std::uint8_t b = p[at];
        t.cr += b == CR;
        t.lf += b == LF;
        t.crlf += b == CR && at + 1 < n && p[at + 1] == LF;
        t.nul += b == 0;
        t.control += stray_control(b);
        t.high += b >> 7;
    }
    sc.find_in_tail(i, i, n);
    sc.take(i);
    // A sequence still open that an ASCII byte of this piece broke.
    if (sc.c.need > 0 && sc.expect < n)
        sc.utf8_broken();
}

#ifdef PEMBRIX_X86_KERNELS
// AVX-512 with VBMI: a block of 64 bytes at a time with no scalar step, its
// classes looked up with two-register byte permutes over the 128 high
// bytes, and UTF-8 followed in 64-bit masks, one bit a byte. It runs where
// the AVX-512 kernel does, so that choosing a kernel chooses this too.
#define PEMBRIX_GUESS_ISA "avx512f,avx512bw,avx512vbmi,popcnt"
#define PEMBRIX_GUESS_TARGET __attribute__((target(PEMBRIX_GUESS_ISA)))

// Per high byte, in bits: for each set s, bit s a letter and bit 3 + s a
// sign, bit 6 CP437's box drawing (flags); for each set, bit s a capital,
// bit 3 a UTF-8 continuation byte, bits 4-6 a lead of 1, 2 or 3 more
// (forms); the points alone in each set; the range of the byte after a
// lead.
struct vector_tables {
    alignas(64) std::array<std::uint8_t, 128> flags, forms, points[3], lo, hi;
    // Byte i below 0x20: whether it is a stray control.
    alignas(64) std::array<std::uint8_t, 64> controls;
    // For each lane, the byte before it: lane 63 of the block before, then
    // lanes 0 to 62 of this one.
    alignas(64) std::array<std::uint8_t, 64> before;
};

constexpr vector_tables make_vector_tables()
{
    vector_tables t{};
    for (std::size_t b = 0; b < 128; ++b) {
        unsigned flags = 0, forms = 0;
        for (std::size_t s = 0; s < 3; ++s) {
            const char c = classes[s][b];
            flags |= unsigned{is_letter(c)} << s | unsigned{c == 's'}
                                                       << (3 + s);
            forms |= unsigned{c == 'A' || c == 'B'} << s;
            t.points[s][b] = static_cast<std::uint8_t>(points_of(c));
        }
        flags |= unsigned{classes[PEMBRIX_SET_DOS][b] == 'x'} << 6;
        forms |= unsigned{b < 0x40} << 3;
        if (byte_table[b].need > 0)
            forms |= 1u << (3 + byte_table[b].need);
        t.flags[b] = static_cast<std::uint8_t>(flags);
        t.forms[b] = static_cast<std::uint8_t>(forms);
        t.lo[b] = byte_table[b].lo;
        t.hi[b] = byte_table[b].hi;
    }
    for (std::size_t b = 0; b < 64; ++b) {
        t.controls[b] = b < 0x20 && stray_control(static_cast<std::uint8_t>(b));
        t.before[b] = static_cast<std::uint8_t>(63 + b);
    }
    return t;
}

constexpr vector_tables vtab = make_vector_tables();

// 128 bytes in two registers, looked up by the low 7 bits of each lane.
struct table128 {
    __m512i low, high;
};

PEMBRIX_GUESS_TARGET table128 load128(const std::array<std::uint8_t, 128> &t)
{
    return {_mm512_load_si512(t.data()), _mm512_load_si512(t.data() + 64)};
}

PEMBRIX_GUESS_TARGET inline __m512i lookup128(const table128 &t, __m512i x)
{
    return _mm512_permutex2var_epi8(t.low, x, t.high);
}

PEMBRIX_GUESS_TARGET inline std::uint64_t ones(std::uint64_t m)
{
    return static_cast<std::uint64_t>(_mm_popcnt_u64(m));
}

// Constants from memory, which compares take as operands, rather than
// broadcast in the loop.
template <unsigned B>
alignas(64) constexpr std::array<std::uint8_t, 64> splat = [] {
    std::array<std::uint8_t, 64> a{};
    a.fill(static_cast<std::uint8_t>(B));
    return a;
}();

template <unsigned B> PEMBRIX_GUESS_TARGET inline __m512i bit()
{
    return _mm512_load_si512(splat<B>.data());
}

// The lanes of mask that have b set in x.
template <unsigned B>
PEMBRIX_GUESS_TARGET inline std::uint64_t has(__m512i x, std::uint64_t mask)
{
    return _mm512_mask_test_epi8_mask(mask, x, bit<B>());
}

// The points of set S of the bytes of h that score, added to sum.
template <unsigned S>
PEMBRIX_GUESS_TARGET inline void add_points(__m512i &sum,
                                            const table128 &points, __m512i v,
                                            __m512i none, std::uint64_t h)
{
    const std::uint64_t keep =
        _mm512_mask_testn_epi8_mask(h, none, bit<1u << S>());
    sum = _mm512_add_epi64(
        sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(keep, lookup128(points, v)),
                             _mm512_setzero_si512()));
}

// The sum of all bytes.
PEMBRIX_GUESS_TARGET inline std::uint64_t lane_total(__m512i x)
{
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_sad_epu8(x, _mm512_setzero_si512()));
    std::uint64_t sum = 0;
    for (const std::uint64_t l : lanes)
        sum += l;
    return sum;
}

// One more in each lane of counter that m has.
PEMBRIX_GUESS_TARGET inline void count(__m512i &counter, std::uint64_t m)
{
    counter = _mm512_mask_sub_epi8(counter, m, counter, bit<0xFF>());
}

// m moved k lanes up, the top k lanes of the block before, before, coming
// in at the bottom.
inline std::uint64_t up(std::uint64_t m, std::uint64_t before, unsigned k)
{
    return m << k | before >> (64 - k);
}

// The same counts as count_scalar. UTF-8 in masks: a lead at i - k (k of 1
// to 3, as many as it wants or fewer) and the bytes after it in range make
// byte i go on a sequence; the masks of the block before carry those at
// its end. A lead cannot go on one, so each byte goes on at most one.
PEMBRIX_GUESS_TARGET void count_avx512(const std::uint8_t *p, std::size_t n,
                                       scanner &sc, tally &t)
{
    const table128 flags = load128(vtab.flags), forms = load128(vtab.forms),
                   lo = load128(vtab.lo), hi = load128(vtab.hi);
    const table128 points[3] = {load128(vtab.points[0]),
                                load128(vtab.points[1]),
                                load128(vtab.points[2])};
    const __m512i control_table = _mm512_load_si512(vtab.controls.data());
    const __m512i before_index = _mm512_load_si512(vtab.before.data());

    // The open sequence of the last piece, as a lead just before this one
    // wanting as many more; its range is checked for byte 0 alone.
    const unsigned need = sc.c.need;
    const std::uint64_t top = std::uint64_t{1} << 63;
    std::uint64_t was_lead1 = need == 1 ? top : 0,
                  was_lead2 = need == 2 ? top : 0,
                  was_lead3 = need == 3 ? top : 0, was_fit = 0, was_cont = 0,
                  was_open = need > 0 ? top : 0;
    const std::uint64_t first_fit = p[0] >= sc.c.lo && p[0] <= sc.c.hi;
    std::uint64_t edge = 1; // lane 0 of the first block
    // The last high byte, and whether it went on a sequence.
    std::size_t last_high = n;
    bool last_went_on = false;
    std::uint64_t end_need1 = 0, end_need2 = 0, end_need3 = 0;

    __m512i prev = _mm512_set1_epi8(static_cast<char>(sc.c.last));
    __m512i sums[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                       _mm512_setzero_si512()};
    // CRs, LFs, CR LFs, NULs, controls and high bytes, each lane counting
    // its own in up to 255 blocks.
    __m512i counts[6] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                         _mm512_setzero_si512(), _mm512_setzero_si512(),
                         _mm512_setzero_si512(), _mm512_setzero_si512()};
    std::uint64_t count_sums[6] = {};
    int counted = 0;
    const auto flush_counts = [&]() PEMBRIX_GUESS_TARGET {
        for (int k = 0; k < 6; ++k) {
            count_sums[k] += lane_total(counts[k]);
            counts[k] = _mm512_setzero_si512();
        }
        counted = 0;
    };
    std::uint64_t valid = 0, broken = 0;
    // The flags of the high bytes: bits 0 and 4 of each lane of tallies[k]
    // count flag bits k and 4 + k, the letters, the signs and box drawing.
    __m512i tallies[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                          _mm512_setzero_si512(), _mm512_setzero_si512()};
    int tallied = 0;
    std::uint64_t flag_sums[8] = {};
    const auto flush = [&]() PEMBRIX_GUESS_TARGET {
        for (int k = 0; k < 4; ++k) {
            const __m512i low = _mm512_and_si512(tallies[k], bit<0x0F>()),
                          high = _mm512_and_si512(
                              _mm512_srli_epi16(tallies[k], 4), bit<0x0F>());
            flag_sums[k] += lane_total(low);
            flag_sums[k + 4] += lane_total(high);
            tallies[k] = _mm512_setzero_si512();
        }
        tallied = 0;
    };
    for (std::size_t at = 0; at < n; at += block) {
        const std::size_t len = std::min(block, n - at);
        const __mmask64 in =
            len == block ? ~__mmask64{0} : (__mmask64{1} << len) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(in, p + at);
        const __m512i before = _mm512_permutex2var_epi8(prev, before_index, v);
        prev = v;
        if (++counted == 255)
            flush_counts();
        const __mmask64 is_cr = _mm512_cmpeq_epi8_mask(v, bit<CR>()),
                        is_lf = _mm512_cmpeq_epi8_mask(v, bit<LF>());
        count(counts[0], is_cr);
        count(counts[1], is_lf);
        count(counts[2],
              is_lf & _mm512_cmpeq_epi8_mask(before, bit<CR>()) & ~edge);
        count(counts[3],
              _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) & in);
        count(counts[4],
              (_mm512_cmplt_epu8_mask(v, bit<0x20>()) &
               _mm512_test_epi8_mask(
                   _mm512_permutex2var_epi8(control_table, v, control_table),
                   bit<1>()) &
               in) |
                  _mm512_cmpeq_epi8_mask(v, bit<0x7F>()));
        const std::uint64_t h = _mm512_movepi8_mask(v);
        if (h == 0) {
            // Plain ASCII breaks a sequence left open.
            broken += was_open >> 63;
            was_lead1 = was_lead2 = was_lead3 = was_fit = was_cont = 0;
            was_open = 0;
            end_need1 = end_need2 = end_need3 = 0;
            edge = 0;
            continue;
        }
        count(counts[5], h);
        const __m512i f = lookup128(flags, v), g = lookup128(forms, v);
        const std::uint64_t lead1 = has<0x10>(g, h), lead2 = has<0x20>(g, h),
                            lead3 = has<0x40>(g, h), cont = has<0x08>(g, h);
        const std::uint64_t lead = lead1 | lead2 | lead3,
                            lead23 = lead2 | lead3;
        const __m512i lo_v = lookup128(lo, before),
                      hi_v = lookup128(hi, before);
        const std::uint64_t fit = ((_mm512_cmpge_epu8_mask(v, lo_v) &
                                    _mm512_cmple_epu8_mask(v, hi_v) & ~edge) |
                                   (first_fit & edge)) &
                                  h;
        const std::uint64_t go1 =
            up(lead, was_lead1 | was_lead2 | was_lead3, 1) & fit;
        const std::uint64_t go2 =
            up(lead23, was_lead2 | was_lead3, 2) & up(fit, was_fit, 1) & cont;
        const std::uint64_t go3 = up(lead3, was_lead3, 3) &
                                  up(fit, was_fit, 2) & up(cont, was_cont, 1) &
                                  cont;
        const std::uint64_t goes = go1 | go2 | go3;
        const std::uint64_t done = (up(lead1, was_lead1, 1) & go1) |
                                   (up(lead2, was_lead2, 2) & go2) | go3;
        const std::uint64_t open = lead | (goes & ~done);
        valid += ones(done);
        broken +=
            ones(up(open, was_open, 1) & ~goes & in) + ones(h & ~goes & ~lead);
        end_need1 = lead1 | (go1 & up(lead2, was_lead2, 1)) |
                    (go2 & up(lead3, was_lead3, 2));
        end_need2 = lead2 | (go1 & up(lead3, was_lead3, 1));
        end_need3 = lead3;
        was_lead1 = lead1, was_lead2 = lead2, was_lead3 = lead3;
        was_fit = fit, was_cont = cont, was_open = open;
        const int j = 63 - std::countl_zero(h);
        last_high = at + static_cast<std::size_t>(j);
        last_went_on = goes >> j & 1;

        // Four bits of each lane count the flags of up to 15 blocks.
        const __m512i fh = _mm512_maskz_mov_epi8(h, f);
        tallies[0] =
            _mm512_add_epi8(tallies[0], _mm512_and_si512(fh, bit<0x11>()));
        tallies[1] = _mm512_add_epi8(
            tallies[1],
            _mm512_and_si512(_mm512_srli_epi16(fh, 1), bit<0x11>()));
        tallies[2] = _mm512_add_epi8(
            tallies[2],
            _mm512_and_si512(_mm512_srli_epi16(fh, 2), bit<0x11>()));
        tallies[3] = _mm512_add_epi8(
            tallies[3],
            _mm512_and_si512(_mm512_srli_epi16(fh, 3), bit<0x01>()));
        if (++tallied == 15)
            flush();
        const std::uint64_t same = _mm512_cmpeq_epi8_mask(before, v);
        const std::uint64_t in_word =
            ~same & _mm512_cmplt_epu8_mask(_mm512_sub_epi8(before, bit<'a'>()),
                                           bit<26>());
        // Bit s: the byte scores nothing in set s here.
        const __m512i none =
            _mm512_or_si512(_mm512_and_si512(g, _mm512_movm_epi8(in_word)),
                            _mm512_and_si512(f, _mm512_movm_epi8(same)));
        add_points<0>(sums[0], points[0], v, none, h);
        add_points<1>(sums[1], points[1], v, none, h);
        add_points<2>(sums[2], points[2], v, none, h);
        edge = 0;
    }
    flush();
    flush_counts();
    t.cr += count_sums[0], t.lf += count_sums[1], t.crlf += count_sums[2];
    t.nul += count_sums[3], t.control += count_sums[4];
    t.high += count_sums[5];
    sc.utf8 += valid, sc.invalid += broken;
    for (unsigned s = 0; s < 3; ++s) {
        alignas(64) std::uint64_t lanes[8];
        _mm512_store_si512(lanes, sums[s]);
        for (const std::uint64_t l : lanes)
            sc.point_sums[s] += l;
        sc.letter_sums[s] += flag_sums[s];
    }
    for (unsigned f = 0; f < 4; ++f)
        sc.sign_sums[f] += flag_sums[3 + f];
    // What is open after the last byte, and the range of the byte after
    // the last high one, as count_scalar leaves them.
    const unsigned last = static_cast<unsigned>((n - 1) % block);
    sc.c.need = (end_need1 >> last & 1) | (end_need2 >> last & 1) * 2 |
                (end_need3 >> last & 1) * 3;
    if (last_high < n) {
        const byte_sums &sums_of = byte_table[p[last_high] - 0x80u];
        sc.c.lo = last_went_on ? 0x80u : sums_of.lo;
        sc.c.hi = last_went_on ? 0xBFu : sums_of.hi;
    }
}

bool vector_guess()
{
    return pembrix::active_kernel().translate ==
           pembrix::avx512_kernel.translate;
}
#else
void count_avx512(const std::uint8_t *p, std::size_t n, scanner &sc, tally &t)
{
    count_scalar(p, n, sc, t);
}

bool vector_guess()
{
    return false;
}
#endif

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

} // namespace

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
    scanner sc{p, unpack(e.carry_)};

    // An LF first ends the CR that ended the last piece.
    std::size_t joined = 0;
    if (sc.c.last == CR && p[0] == LF) {
        --e.lone_cr;
        ++e.crlf;
        joined = 1;
    }
    tally t;
    if (vector_guess())
        count_avx512(p, n, sc, t);
    else
        count_scalar(p, n, sc, t);

    e.bytes += n;
    e.crlf += t.crlf;
    e.lone_cr += t.cr - t.crlf; // a CR at the end counts until an LF comes
    e.lone_lf += t.lf - t.crlf - joined;
    e.nul += t.nul;
    e.control += t.control;
    e.high += t.high;
    e.utf8 += sc.utf8;
    e.utf8_invalid += sc.invalid;
    for (int s = 0; s < 3; ++s) {
        e.points[s] += sc.point_sums[s];
        e.letters[s] += sc.letter_sums[s];
        e.signs[s] += sc.sign_sums[s];
    }
    e.box += sc.sign_sums[3];
    sc.c.last = p[n - 1];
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
