// The guess through the C interface: a table of samples with their verdict
// and counts, each also fed in two pieces split at every offset and one byte
// at a time, on every kernel.
#include "every_kernel.h"

#include <pembrix/pembrix.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace pembrix;
using bytes = std::string;

constexpr int U = PEMBRIX_GUESS_UNKNOWN, D = PEMBRIX_GUESS_DOS,
              A = PEMBRIX_GUESS_AMIGA, M = PEMBRIX_GUESS_MACINTOSH,
              T = PEMBRIX_GUESS_UTF8, P = PEMBRIX_GUESS_ASCII,
              B = PEMBRIX_GUESS_BINARY;

bytes times(int n, const bytes &s)
{
    bytes r;
    while (n-- > 0)
        r += s;
    return r;
}

struct counts {
    unsigned long long crlf = 0, cr = 0, lf = 0, nul = 0, control = 0, high = 0,
                       utf8 = 0, invalid = 0;
};

struct sample {
    const char *what;
    bytes in;
    int kind;
    counts want;
    int line_ends, high_bytes, disagree;
};

// German, in each set: "Grüße aus Köln und Düsseldorf, schön!"
const bytes de_dos = "Gr\x81\xE1"
                     "e aus K\x94ln und D\x81sseldorf, sch\x94n!";
const bytes de_ami = "Gr\xFC\xDF"
                     "e aus K\xF6ln und D\xFCsseldorf, sch\xF6n!";
const bytes de_mac = "Gr\x9F\xA7"
                     "e aus K\x9Aln und D\x9Fsseldorf, sch\x9An!";
const bytes de_utf8 = "Gr\xC3\xBC\xC3\x9F"
                      "e aus K\xC3\xB6ln und D\xC3\xBCsseldorf, "
                      "sch\xC3\xB6n!";

const std::vector<sample> samples = {
    {"empty", "", U, {}, U, U, 0},
    {"ASCII without line ends", "Hello, world", P, {}, U, U, 0},
    {"one line", "Hello, world\n", P, {0, 0, 1}, U, U, 0},
    {"one line, CR LF", "Hello, world\r\n", P, {1}, U, U, 0},
    {"ASCII, CR LF", "one\r\ntwo\r\n", D, {2}, D, U, 0},
    {"ASCII, LF", "one\ntwo\n", A, {0, 0, 2}, A, U, 0},
    {"ASCII, CR", "one\rtwo\r", M, {0, 2}, M, U, 0},
    {"mixed line ends", "a\r\nb\nc\rd\r\n", P, {2, 1, 1}, U, U, 0},
    {"nine in ten of one kind",
     times(9, "a\r\n") + "b\n",
     D,
     {9, 0, 1},
     D,
     U,
     0},
    {"eight in nine of one kind",
     times(8, "a\r\n") + "b\n",
     P,
     {8, 0, 1},
     U,
     U,
     0},
    {"LF CR is no pair", "\n\r", P, {0, 1, 1}, U, U, 0},
    {"CR CR LF", "\r\r\n", P, {1, 1}, U, U, 0},
    {"CR last", "a\r\nb\r", P, {1, 1}, U, U, 0},
    {"NUL", bytes("text\0text\r\n\r\n", 13), B, {2, 0, 0, 1}, D, U, 0},
    // From the first NUL on it is binary: UTF-8 is followed up to it.
    {"UTF-8 up to the first NUL",
     bytes("\xC3\xA4\0\xC3\xA4\xFF", 6),
     B,
     {0, 0, 0, 1, 0, 5, 1, 0},
     U,
     T,
     0},
    {"a NUL breaks UTF-8",
     bytes("\xC3\0\xA4", 3),
     B,
     {0, 0, 0, 1, 0, 2, 0, 1},
     U,
     U,
     0},
    {"one control byte in 32",
     "\x01" + bytes(31, 'a'),
     P,
     {0, 0, 0, 0, 1},
     U,
     U,
     0},
    {"one control byte in 31",
     "\x01" + bytes(30, 'a'),
     B,
     {0, 0, 0, 0, 1},
     U,
     U,
     0},
    {"DEL is a control byte",
     "\x7F" + bytes(30, 'a'),
     B,
     {0, 0, 0, 0, 1},
     U,
     U,
     0},
    {"TAB, FF, SUB and ESC are text", "\t\f\x1A\x1B", P, {}, U, U, 0},
    {"controls of every kind",
     bytes("\x02\x03\x04\x05\x06\x07\x08\x0B") +
         "\x0E\x0F\x10\x11\x12\x13\x14\x15\x16" +
         "\x17\x18\x19\x1C\x1D\x1E\x1F",
     B,
     {0, 0, 0, 0, 24},
     U,
     U,
     0},
    {"UTF-8 German", de_utf8 + "\r\n", T, {1, 0, 0, 0, 0, 10, 5, 0}, U, T, 0},
    {"UTF-8 of three and four bytes",
     "\xE2\x82\xAC \xF0\x9F\x98\x80",
     T,
     {0, 0, 0, 0, 0, 7, 2, 0},
     U,
     T,
     0},
    {"UTF-8 cut off at the end",
     "abc\xC3",
     U,
     {0, 0, 0, 0, 0, 1, 0, 0},
     U,
     U,
     0},
    {"UTF-8 broken by ASCII",
     "\xC3"
     "a\xC3\xA4",
     U,
     {0, 0, 0, 0, 0, 3, 1, 1},
     U,
     U,
     0},
    {"stray continuation byte", "\x80", U, {0, 0, 0, 0, 0, 1, 0, 1}, U, U, 0},
    // "À¯à€€" in Windows-1252: plain enough to read as text.
    {"overlong forms",
     "\xC0\xAF\xE0\x80\x80",
     A,
     {0, 0, 0, 0, 0, 5, 0, 5},
     U,
     A,
     0},
    // "í €" in Windows-1252: plain enough to read as text.
    {"surrogate", "\xED\xA0\x80", A, {0, 0, 0, 0, 0, 3, 0, 3}, U, A, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", U, {0, 0, 0, 0, 0, 4, 0, 4}, U, U, 0},
    {"highest code points",
     "\xED\x9F\xBF\xF4\x8F\xBF\xBF",
     T,
     {0, 0, 0, 0, 0, 7, 2, 0},
     U,
     T,
     0},
    {"mostly UTF-8 with LF",
     times(3, de_utf8 + "\n") + "\xFC\n",
     U,
     {0, 0, 4, 0, 0, 31, 15, 1},
     A,
     U,
     0},
    {"DOS German",
     times(2, de_dos + "\r\n"),
     D,
     {2, 0, 0, 0, 0, 10, 0, 10},
     D,
     D,
     0},
    {"AMIGA German",
     times(2, de_ami + "\n"),
     A,
     {0, 0, 2, 0, 0, 10, 0, 10},
     A,
     A,
     0},
    {"MACINTOSH German",
     times(2, de_mac + "\r"),
     M,
     {0, 2, 0, 0, 0, 10, 0, 10},
     M,
     M,
     0},
    {"AMIGA German with CR LF",
     times(2, de_ami + "\r\n"),
     A,
     {2, 0, 0, 0, 0, 10, 0, 10},
     D,
     A,
     1},
    {"DOS German with CR",
     times(2, de_dos + "\r"),
     D,
     {0, 2, 0, 0, 0, 10, 0, 10},
     M,
     D,
     1},
    {"MACINTOSH German with LF",
     times(2, de_mac + "\n"),
     M,
     {0, 0, 2, 0, 0, 10, 0, 10},
     A,
     M,
     1},
    // ö in ISO 8859-1 is ÷ in CP437, ˆ in Mac OS Roman: one clear letter
    // outweighs two line ends, and decides alone.
    {"one clear letter outweighs two line ends",
     "Sch\xF6n\r\nja\r\n",
     A,
     {2, 0, 0, 0, 0, 1, 0, 1},
     D,
     A,
     1},
    {"one clear letter, no line ends",
     "Sch\xF6n",
     A,
     {0, 0, 0, 0, 0, 1, 0, 1},
     U,
     A,
     0},
    // ═╗ is valid UTF-8 by chance, one sequence among twenty broken ones.
    {"CP437 box drawing",
     "\xC9" + bytes(20, '\xCD') + "\xBB\n",
     D,
     {0, 0, 1, 0, 0, 22, 1, 20},
     U,
     D,
     0},
};

// The verdicts that the reading of the text decides: each a small case in
// which the bytes used to outvote the line ends, or a set was missed.
struct example {
    const char *what;
    bytes in;
    int kind;
};

const example examples[] = {
    {"Romanian CP437, CR LF: in", times(4, "\x8Cn \r\n"), D},
    {"Norwegian MÅL in CP437, CR LF", "M\x8FL\r\nok\r\n", D},
    {"bullets ending in CR", times(8, "\xA5 item\r"), M},
    {"Italian Mac guillemets, CR",
     times(3, "Disse \xC7"
              "ciao\xC8 e parti\r"),
     M},
    {"German Latin-1, CR LF, one u umlaut",
     times(6, "Guten Tag\r\n") + "f\xFCr\r\n", A},
    {"Groesse aendern, CP437",
     "Gr\x94\xE1"
     "e \x84ndern",
     D},
    {"Groesse aendern, Mac OS Roman",
     "Gr\x9A\xA7"
     "e \x8Andern",
     M},
    {"Windows-1252 quotes, CR LF",
     "He said \x93hello\x94 \x96 and left\x85\r\nok\r\n", A},
    {"Windows-1252 oe and apostrophe, LF", "Le c\x9Cur et l\x92\x9Cuvre\nok\n",
     A},
    // "Could not open the file for writing: not enough room on the disk."
    {"KOI8-R",
     times(2,
           "\xEE\xC5 \xD5\xC4\xC1\xCC\xCF\xD3\xD8 \xCF\xD4\xCB\xD2\xD9\xD4\xD8 "
           "\xC6\xC1\xCA\xCC \xC4\xCC\xD1 \xDA\xC1\xD0\xC9\xD3\xC9: "
           "\xCE\xC5\xC4\xCF\xD3\xD4\xC1\xD4\xCF\xDE\xCE\xCF "
           "\xCD\xC5\xD3\xD4\xC1 \xCE\xC1 \xC4\xC9\xD3\xCB\xC5.\n"),
     U},
    {"CP866",
     times(2,
           "\x8D\xA5 \xE3\xA4\xA0\xAB\xAE\xE1\xEC \xAE\xE2\xAA\xE0\xEB\xE2\xEC "
           "\xE4\xA0\xA9\xAB \xA4\xAB\xEF \xA7\xA0\xAF\xA8\xE1\xA8: "
           "\xAD\xA5\xA4\xAE\xE1\xE2\xA0\xE2\xAE\xE7\xAD\xAE "
           "\xAC\xA5\xE1\xE2\xA0 \xAD\xA0 \xA4\xA8\xE1\xAA\xA5.\r\n"),
     U},
    {"CP1251",
     times(2,
           "\xCD\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xEE\xF2\xEA\xF0\xFB\xF2\xFC "
           "\xF4\xE0\xE9\xEB \xE4\xEB\xFF \xE7\xE0\xEF\xE8\xF1\xE8: "
           "\xED\xE5\xE4\xEE\xF1\xF2\xE0\xF2\xEE\xF7\xED\xEE "
           "\xEC\xE5\xF1\xF2\xE0 \xED\xE0 \xE4\xE8\xF1\xEA\xE5.\n"),
     U},
    // "Cannot open the file: bad header format, try again later."
    {"Polish in ISO 8859-2",
     "Nie mo\xBFna otworzy\xE6 pliku: z\xB3y format nag\xB3\xF3wka, spr\xF3"
     "buj ponownie p\xF3\xBCniej.\n",
     U},
    // "The file cannot be opened: wrong header format."
    {"Greek in ISO 8859-7",
     "\xC4\xE5\xED \xE5\xDF\xED\xE1\xE9 \xE4\xF5\xED\xE1\xF4\xFC \xF4\xEF "
     "\xDC\xED\xEF\xE9\xE3\xEC\xE1 \xF4\xEF\xF5 \xE1\xF1\xF7\xE5\xDF\xEF\xF5: "
     "\xEB\xDC\xE8\xEF\xF2 \xEC\xEF\xF1\xF6\xDE "
     "\xE5\xF0\xE9\xEA\xE5\xF6\xE1\xEB\xDF\xE4\xE1\xF2.\n",
     U},
    {"ten 0xFF", bytes(10, '\xFF'), B},
    {"17 CR LFs outweigh four letters that Mac OS Roman reads too",
     times(4, "\x8Cn \r\n") + times(13, "ok\r\n"), D},
    {"English Mac bullets, CR",
     "\xA5 Buy milk\r\xA5 Call Bob\r\xA5 Fix the car\r\xA5 Pay rent\r", M},
    {"Basque Mac quotes, CR",
     "Esan zuen \xD2kaixo\xD3 eta joan zen.\rEta \xD2"
     "agur\xD3 esan zuen.\r",
     M},
    {"0xFF padding among program bytes",
     "\x7F"
     "ELF\x02\x01" +
         bytes(40, '\xFF') + "\x48\x89\xE5" + bytes(40, '\xFF'),
     B},
    // A BOM alone is UTF-8; E0 wants its second byte from A0, not EF.
    {"a BOM alone", "\xEF\xBB\xBF", T},
    {"EF 80 80 is UTF-8", "\xEF\x80\x80", T},
    // Another platform's line ends, where a letter or two decide: each a
    // case that one rule of the reading decides.
    {"Italian CP437, LF: Windows-1252's ellipsis is less likely off CR LF",
     "La modalit\x85 di stampa\n" + times(12, "ok\n"), D},
    {"CP437 M\xFCller, CR: no capital after a capital inside a word",
     "Hans M\x81ller\r" + times(20, "ok\r"), D},
    {"Latin-1 names joined by no-break spaces, CR LF: no capital after a "
     "small letter",
     "Thanks to Ana\xA0Lopez and Jonas\xA0Kramer.\r\n" + times(20, "ok\r\n"),
     A},
    {"Mac bullets between words, LF",
     "Choose one \xA5 red \xA5 green \xA5 blue\n" + times(8, "ok\n"), M},
    {"a Mac middle dot opening an item, LF",
     "Changes:\n  \xE1 Fix a leak\n" + times(100, "ok\n"), M},
    {"Basque Latin-1 middle dot between words, CR LF: no box there",
     "Ireki\xB7"
     "fitxategia\r\n" +
         times(20, "ok\r\n"),
     A},
    {"Dutch CP437, CR: the letters before tell the language",
     "alle schijfkopie\x89n\r" + times(100, "ok\r"), D},
    {"Dutch Latin-1 v\xF3\xF3r, CR: CP437's signs doubled inside a word",
     "niet v\xF3\xF3r de functie\r" + times(20, "ok\r"), A},
    {"CP437 greater-or-equal before a version, LF",
     "Builds with GCC \xF2 6.5 now\n" + times(20, "ok\n"), D},
    {"a CP437 table, LF: boxes in columns from line to line",
     "\xB3 Name  \xB3 Size \xB3\n\xB3 one   \xB3 12   \xB3\n"
     "\xB3 two   \xB3 7    \xB3\n",
     D},
    // "Privet mir": Mac OS Roman reads it as signs, none of them text's.
    {"short KOI8-R, LF", "\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2\n", U},
    {"the same boxes out of their columns, LF",
     "\xB3 Name  \xB3 Size \xB3\n\xB3 one \xB3 12 \xB3\n\xB3 two  \xB3 7  "
     "\xB3\n",
     A},
};

void expect_counts(const pembrix_evidence &e, const sample &s)
{
    const counts &w = s.want;
    EXPECT_EQ(e.bytes, s.in.size());
    EXPECT_EQ(e.crlf, w.crlf);
    EXPECT_EQ(e.lone_cr, w.cr);
    EXPECT_EQ(e.lone_lf, w.lf);
    EXPECT_EQ(e.nul, w.nul);
    EXPECT_EQ(e.control, w.control);
    EXPECT_EQ(e.high, w.high);
    EXPECT_EQ(e.utf8, w.utf8);
    EXPECT_EQ(e.utf8_invalid, w.invalid);
    EXPECT_EQ(e.line_ends, s.line_ends);
    EXPECT_EQ(e.high_bytes, s.high_bytes);
    EXPECT_EQ(e.disagree, s.disagree);
}

// Every member, the carried state included.
void expect_same(const pembrix_evidence &a, const pembrix_evidence &b)
{
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.crlf, b.crlf);
    EXPECT_EQ(a.lone_cr, b.lone_cr);
    EXPECT_EQ(a.lone_lf, b.lone_lf);
    EXPECT_EQ(a.nul, b.nul);
    EXPECT_EQ(a.control, b.control);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(a.utf8, b.utf8);
    EXPECT_EQ(a.utf8_invalid, b.utf8_invalid);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(a.letters[s], b.letters[s]);
        EXPECT_EQ(a.signs[s], b.signs[s]);
        EXPECT_EQ(a.points[s], b.points[s]);
    }
    EXPECT_EQ(a.box, b.box);
    EXPECT_EQ(a.line_ends, b.line_ends);
    EXPECT_EQ(a.high_bytes, b.high_bytes);
    EXPECT_EQ(a.disagree, b.disagree);
    EXPECT_EQ(a.carry_, b.carry_);
}

// Each piece a copy of its own size, so that a sanitizer sees any access
// past it.
void add(pembrix_evidence &e, const bytes &in, std::size_t from, std::size_t to)
{
    const std::vector<char> piece(in.begin() + from, in.begin() + to);
    pembrix_guess_add(&e, piece.data(), piece.size());
}

// Each test runs once for each kernel: choosing one chooses the guess's
// code too.
class Guess : public check::EveryKernel<> {};

TEST_P(Guess, SamplesGiveTheirKindAndCounts)
{
    for (const sample &s : samples) {
        SCOPED_TRACE(s.what);
        pembrix_evidence e;
        EXPECT_EQ(pembrix_guess(s.in.data(), s.in.size(), &e), s.kind);
        expect_counts(e, s);
        EXPECT_EQ(pembrix_guess_verdict(&e), s.kind);
        EXPECT_EQ(pembrix_guess(s.in.data(), s.in.size(), nullptr), s.kind);
    }
}

TEST_P(Guess, TheTextDecides)
{
    for (const example &x : examples) {
        SCOPED_TRACE(x.what);
        pembrix_evidence e;
        EXPECT_EQ(pembrix_guess(x.in.data(), x.in.size(), &e), x.kind);
        for (std::size_t at = 0; at <= x.in.size(); ++at) {
            pembrix_evidence split;
            pembrix_evidence_init(&split);
            add(split, x.in, 0, at);
            add(split, x.in, at, x.in.size());
            EXPECT_EQ(std::memcmp(&split, &e, sizeof e), 0) << at;
        }
    }
    // Another set is named as such.
    pembrix_evidence e;
    const bytes koi8 = examples[9].in;
    pembrix_guess(koi8.data(), koi8.size(), &e);
    EXPECT_EQ(e.set, PEMBRIX_SET_KOI8_R);
    EXPECT_EQ(e.other_set, 1);
    EXPECT_STREQ(pembrix_guess_set_name(e.set), "KOI8-R");
    EXPECT_EQ(pembrix_guess_set_name(PEMBRIX_SET_COUNT), nullptr);
}

// A million CR LFs and a 0x84 in every 997 bytes: one byte value, however
// often, does not outweigh them; in a hundred lines one letter still does.
TEST_P(Guess, OneByteValueRepeatedLeavesAMillionLineEndsStanding)
{
    bytes in = times(1 << 20, "a\r\n");
    for (std::size_t i = 996; i < in.size(); i += 997)
        in[i] = '\x84';
    EXPECT_EQ(pembrix_guess(in.data(), in.size(), nullptr), D);
    const bytes few = "Sch\x94n\n" + times(100, "ok\n");
    EXPECT_EQ(pembrix_guess(few.data(), few.size(), nullptr), D);
}

TEST_P(Guess, PiecesSplitAnywhereCountAsOneSample)
{
    for (const sample &s : samples) {
        SCOPED_TRACE(s.what);
        pembrix_evidence whole;
        pembrix_guess(s.in.data(), s.in.size(), &whole);
        for (std::size_t at = 0; at <= s.in.size(); ++at) {
            SCOPED_TRACE("split at " + std::to_string(at));
            pembrix_evidence e;
            pembrix_evidence_init(&e);
            add(e, s.in, 0, at);
            add(e, s.in, at, s.in.size());
            expect_same(e, whole);
        }
        pembrix_evidence e{}; // zeroed rather than set up: the same
        for (std::size_t i = 0; i < s.in.size(); ++i)
            add(e, s.in, i, i + 1);
        expect_same(e, whole);
        EXPECT_EQ(pembrix_guess_verdict(&e), s.kind);
    }
}

// Long enough that the blocks counted at once are used, with every sample
// at each offset within a block and across block ends.
TEST_P(Guess, SamplesWithinLongTextCountTheSame)
{
    const bytes filler(64 * 3 + 7, 'x');
    for (const sample &s : samples) {
        SCOPED_TRACE(s.what);
        pembrix_evidence alone;
        pembrix_guess(s.in.data(), s.in.size(), &alone);
        for (std::size_t lead = 0; lead < 130; ++lead) {
            const bytes in = bytes(lead, 'x') + s.in + filler;
            pembrix_evidence e;
            pembrix_guess(in.data(), in.size(), &e);
            EXPECT_EQ(e.bytes, alone.bytes + lead + filler.size());
            EXPECT_EQ(e.crlf, alone.crlf);
            EXPECT_EQ(e.lone_cr, alone.lone_cr);
            EXPECT_EQ(e.lone_lf, alone.lone_lf);
            EXPECT_EQ(e.nul, alone.nul);
            EXPECT_EQ(e.control, alone.control);
            EXPECT_EQ(e.high, alone.high);
            EXPECT_EQ(e.utf8, alone.utf8);
            // A sequence cut off at the end of the sample alone is broken
            // by the filler here.
            EXPECT_GE(e.utf8_invalid, alone.utf8_invalid);
            EXPECT_LE(e.utf8_invalid, alone.utf8_invalid + 1);
            for (int set = 0; set < 3; ++set)
                EXPECT_EQ(e.letters[set], alone.letters[set]);
            EXPECT_EQ(e.box, alone.box);
        }
    }
}

// What the bytes above 0x7F are in each set: the classes at a few places
// that tell the sets apart.
TEST_P(Guess, ClassesOfBytesAbove0x7F)
{
    struct one {
        unsigned char b;
        int letter[3], sign[3], box;
    };
    const one table[] = {
        {0x81, {1, 0, 1}, {0, 0, 0}, 0}, // ü, C1 control, Å
        {0x9B, {0, 0, 1}, {1, 0, 0}, 0}, // ¢, C1 control, õ
        {0xA7, {0, 0, 1}, {1, 1, 0}, 0}, // º, §, ß
        {0xC4, {0, 1, 0}, {0, 0, 0}, 1}, // ─, Ä, ƒ
        {0xD2, {0, 1, 0}, {0, 0, 1}, 1}, // ╥, Ò, “
        {0xE1, {1, 1, 0}, {0, 0, 1}, 0}, // ß, á, ·
        {0xE6, {0, 1, 1}, {1, 0, 0}, 0}, // µ, æ, Ê
        {0xFF, {0, 1, 0}, {1, 0, 0}, 0}, // nbsp, ÿ, ˇ
    };
    for (const one &o : table) {
        SCOPED_TRACE(static_cast<int>(o.b));
        pembrix_evidence e;
        pembrix_guess(&o.b, 1, &e);
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(e.letters[s], static_cast<unsigned>(o.letter[s]));
            EXPECT_EQ(e.signs[s], static_cast<unsigned>(o.sign[s]));
        }
        EXPECT_EQ(e.box, static_cast<unsigned>(o.box));
    }
}

// A capital inside a word scores nothing in the set that reads it so:
// "é" in CP437 is "Ç" in Mac OS Roman.
TEST_P(Guess, CapitalAfterSmallLetterScoresNothing)
{
    pembrix_evidence alone, in_word;
    pembrix_guess("\x82", 1, &alone);
    pembrix_guess("t\x82", 2, &in_word);
    EXPECT_EQ(alone.points[PEMBRIX_SET_DOS], in_word.points[PEMBRIX_SET_DOS]);
    EXPECT_GT(alone.points[PEMBRIX_SET_MACINTOSH], 0u);
    EXPECT_EQ(in_word.points[PEMBRIX_SET_MACINTOSH], 0u);
    // Also where the letter ended the last piece.
    pembrix_evidence e;
    pembrix_evidence_init(&e);
    pembrix_guess_add(&e, "t", 1);
    pembrix_guess_add(&e, "\x82", 1);
    EXPECT_EQ(e.points[PEMBRIX_SET_MACINTOSH], 0u);
}

TEST_P(Guess, Names)
{
    const std::pair<int, const char *> names[] = {
        {U, "UNKNOWN"}, {D, "DOS"},   {A, "AMIGA"},  {M, "MACINTOSH"},
        {T, "UTF-8"},   {P, "ASCII"}, {B, "BINARY"},
    };
    for (const auto &[kind, name] : names)
        EXPECT_STREQ(pembrix_guess_name(kind), name);
    EXPECT_EQ(pembrix_guess_name(-1), nullptr);
    EXPECT_EQ(pembrix_guess_name(B + 1), nullptr);
}

TEST_P(Guess, NullArgumentsDoNothing)
{
    pembrix_evidence_init(nullptr);
    pembrix_guess_add(nullptr, "a\r\n", 3);
    pembrix_evidence e;
    pembrix_evidence_init(&e);
    pembrix_guess_add(&e, nullptr, 3);
    pembrix_guess_add(&e, "", 0);
    EXPECT_EQ(e.bytes, 0u);
    EXPECT_EQ(pembrix_guess_verdict(nullptr), U);
    EXPECT_EQ(pembrix_guess(nullptr, 0, nullptr), U);
}

// Every string of four bytes from one of each kind that the UTF-8 rules, the
// classes and the line ends tell apart, placed across the end of a block
// or of a piece, after a letter, gives the scalar kernel's evidence: every
// sequence state is carried across both.
TEST_P(Guess, EveryKernelCountsAsTheScalarOne)
{
    const unsigned char kinds[] = {
        'a',  'A',  '\r', '\n', 0,    0x1A, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
        0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xF0, 0xF1, 0xF4, 0xF5, 0x82};
    constexpr std::size_t n = std::size(kinds), at = 61;
    bytes in(70, 'x');
    in[at - 1] = 't';
    const auto guess = [&](std::size_t cut) {
        pembrix_evidence e;
        pembrix_evidence_init(&e);
        add(e, in, 0, cut);
        add(e, in, cut, in.size());
        return e;
    };
    for (std::size_t i = 0; i < n * n * n * n; ++i) {
        for (std::size_t k = 0, rest = i; k < 4; ++k, rest /= n)
            in[at + k] = static_cast<char>(kinds[rest % n]);
        for (const std::size_t cut : {in.size(), at + 1, at + 3}) {
            const pembrix_evidence e = guess(cut);
            pembrix_use_kernel("scalar");
            const pembrix_evidence want = guess(cut);
            pembrix_use_kernel(GetParam().c_str());
            if (std::memcmp(&e, &want, sizeof e) != 0) {
                SCOPED_TRACE(testing::PrintToString(in.substr(at, 4)));
                expect_same(e, want);
                return;
            }
        }
    }
}

// The counter's paths, each reached by construction: units of 64 bytes of
// plain ASCII, CR LF across a unit's end and across the stretches of 63
// units counted at once, controls in one stretch but not the next, bytes
// above 0x7F alone at every place of a unit, UTF-8 of every length and its
// narrow ranges across a unit's end, and the end of the classes' sample
// inside a piece; whole, and in two pieces cut at a few places.
TEST_P(Guess, EveryCountingPathGivesTheScalarEvidence)
{
    std::vector<bytes> inputs;
    const bytes line = times(63, "x") + "\r\n" + times(61, "y");
    inputs.push_back(times(70, line)); // CR LF at 63 and 64, in each stretch
    {
        bytes in = times(140, bytes(64, 'a'));
        for (const std::size_t at : {5u, 62u * 64 + 3, 64u * 64 - 1})
            in[at] = '\x01';
        in[7] = '\0', in[100] = '\t', in[200] = '\x7F';
        in[64 * 64 - 2] = '\r', in[64 * 64] = '\n';
        inputs.push_back(in);
    }
    for (const unsigned char b : {0x81u, 0xC3u, 0xE2u, 0xF0u, 0xFFu}) {
        bytes in(64 * 66, 'a');
        for (std::size_t at = 0; at < 64; ++at)
            in[65 * at] = static_cast<char>(b); // each place of a unit once
        inputs.push_back(in);
    }
    const bytes sequences[] = {
        "\xC3\xA4",         "\xE2\x82\xAC",     "\xF0\x9F\x98\x80",
        "\xE0\xA0\x80",     "\xE0\x9F\xBF",     "\xED\x9F\xBF",
        "\xED\xA0\x80",     "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE2\x82",
        "\xF0\x9F\x98",     "\xC3\xC3\xA4",     "\xE2\x82\xAC\xAC"};
    for (const bytes &q : sequences)
        for (std::size_t at = 56; at <= 66; ++at) {
            bytes in = bytes(at, 'a') + q + "b" + q + q + bytes(150, 'c') + q;
            inputs.push_back(in);
        }
    // The first NUL, after which UTF-8 is no more followed, at each place
    // around a unit's end, in a sequence and after one.
    for (std::size_t at = 120; at <= 130; ++at) {
        bytes in = times(40, "\xC3\xA4 \x84\x94");
        in[at] = '\0';
        inputs.push_back(in);
    }
    // 4100 bytes above 0x7F, the 4096th of them inside a unit.
    inputs.push_back(bytes(33, 'a') + times(2050, "\xE4o\xFC"));
    for (const bytes &in : inputs) {
        for (const std::size_t cut :
             {in.size(), std::size_t{1}, std::size_t{64}, std::size_t{65},
              in.size() / 2, in.size() - 1}) {
            const auto guess = [&] {
                pembrix_evidence e;
                pembrix_evidence_init(&e);
                add(e, in, 0, cut);
                add(e, in, cut, in.size());
                return e;
            };
            const pembrix_evidence e = guess();
            pembrix_use_kernel("scalar");
            const pembrix_evidence want = guess();
            pembrix_use_kernel(GetParam().c_str());
            SCOPED_TRACE(testing::Message() << in.size() << " cut " << cut);
            expect_same(e, want);
            EXPECT_EQ(e.runs, want.runs);
            EXPECT_EQ(e.scored, want.scored);
            EXPECT_EQ(std::memcmp(&e, &want, sizeof e), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Guess,
                         testing::ValuesIn(check::runnable_kernels()),
                         check::kernel_name);

} // namespace

// Runs long enough to fill every sum that is kept narrow for a while.
TEST_P(Guess, LongRunsCountExactly)
{
    constexpr std::size_t n = 70000;
    pembrix_evidence e;
    pembrix_guess(bytes(n, '\r').data(), n, &e);
    EXPECT_EQ(e.lone_cr, n);
    pembrix_guess(times(n / 2, "\r\n").data(), n, &e);
    EXPECT_EQ(e.crlf, n / 2);
    pembrix_guess(bytes(n, '\n').data(), n, &e);
    EXPECT_EQ(e.lone_lf, n);
    pembrix_guess(bytes(n, '\x01').data(), n, &e);
    EXPECT_EQ(e.control, n);
    pembrix_guess(bytes(n, '\0').data(), n, &e);
    EXPECT_EQ(e.nul, n);
    // ä in ISO 8859-1 after a small letter: 4 points each (Σ in CP437, ‰ in
    // Mac OS Roman). The classes are of the first 4096 bytes above 0x7F.
    constexpr unsigned long long sample = 4096;
    const bytes words = times(n / 2, "a\xE4");
    pembrix_guess(words.data(), n, &e);
    EXPECT_EQ(e.high, n / 2);
    EXPECT_EQ(e.points[PEMBRIX_SET_AMIGA], 4 * sample);
    EXPECT_EQ(e.letters[PEMBRIX_SET_AMIGA], sample);
    EXPECT_EQ(e.signs[PEMBRIX_SET_DOS], 0u);
    pembrix_guess(bytes(n, '\xB3').data(), n, &e); // │ in CP437, ³ in 8859-1
    EXPECT_EQ(e.high, n);
    EXPECT_EQ(e.box, sample);
    EXPECT_EQ(e.signs[PEMBRIX_SET_AMIGA], sample);
    EXPECT_EQ(e.points[PEMBRIX_SET_DOS], 2 * sample);
}
