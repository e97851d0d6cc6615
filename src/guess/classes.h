// What the bytes above 0x7F are in each of the three sets, and the control
// bytes that text does not have.
#pragma once

#include <pembrix/pembrix.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pembrix::guess {

// What the bytes 0x80-0xFF are in each set, one row of 16 per line, from
// iconv's CP437, LATIN1 and MACINTOSH tables:
//   a  small letter common in the languages that use the set (é ä ö ü ß ñ å
//      ø æ ç á í ó ú à è ê â ô), A  its capital,
//   b  other Latin small letter, B  other Latin capital,
//   s  common sign (quotes, dashes, currency, degree, fractions, nbsp),
//   x  box drawing or block (CP437 only),
//   .  anything else: Greek, mathematics, diacritics alone, C1 controls.
inline constexpr char classes[3][129] = {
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

inline constexpr std::array<byte_sums, 128> byte_table = make_byte_sums();

inline constexpr std::uint8_t CR = 0x0D, LF = 0x0A;

// The control bytes that text does not have: 0x01-0x1F but TAB, LF, FF,
// CR, SUB (DOS's end of file) and ESC (ANSI art), and DEL.
constexpr bool stray_control(std::uint8_t b)
{
    return (static_cast<std::uint8_t>(b - 1) < 0x1F && b != 0x09 && b != LF &&
            b != 0x0C && b != CR && b != 0x1A && b != 0x1B) ||
           b == 0x7F;
}

} // namespace pembrix::guess
