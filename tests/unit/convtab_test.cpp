#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#ifdef PEMBRIX_HAVE_ICONV
#include <iconv.h>
#endif

#include "common/convtab.h"
#include "common/modes.h"
#include "every_kernel.h"

using namespace pembrix;

TEST(Convtab, AsciiIsIdentityButForTheLineEndSwaps)
{
    for (std::size_t row = 0; row < table_mode_count; ++row)
        for (unsigned b = 0; b < 0x80; ++b) {
            unsigned want = b;
            if (row == ami2mac && b == LF)
                want = CR;
            if (row == mac2ami && b == CR)
                want = LF;
            EXPECT_EQ(convtab[row][b], want) << "row " << row << " byte " << b;
        }
}

TEST(Convtab, HighEntriesMatchTheCharacterSets)
{
    struct entry {
        int row;
        unsigned in, out;
    };
    const entry entries[] = {
        {dos2ami, 0x80, 0xC7}, {dos2ami, 0xFF, 0xA0}, {dos2ami, 0xB3, 0x20},
        {dos2ami, 0x9E, 0x50}, {dos2ami, 0xE3, 0xB6}, {dos2ami, 0xFB, 0x56},
        {ami2dos, 0x85, 0x85}, {ami2dos, 0xE9, 0x82}, {ami2dos, 0xA0, 0x20},
        {ami2dos, 0xFE, 0xFE}, {dos2mac, 0x91, 0xCF}, {dos2mac, 0x92, 0xCE},
        {dos2mac, 0xDF, 0x20}, {mac2dos, 0x80, 0x8E}, {mac2dos, 0xA4, 0x15},
        {mac2dos, 0xC6, 0x1E}, {mac2dos, 0xEA, 0x49}, {ami2mac, 0xE9, 0x8E},
        {ami2mac, 0xA6, 0x7C}, {ami2mac, 0x9F, 0x20}, {mac2ami, 0x8E, 0xE9},
        {mac2ami, 0xC4, 0x66}, {mac2ami, 0xFF, 0x20}, {mac2ami, 0x80, 0xC4},
    };
    for (const entry &e : entries)
        EXPECT_EQ(convtab[static_cast<std::size_t>(e.row)][e.in], e.out)
            << "row " << e.row << " byte " << e.in;
}

namespace {

constexpr int through_iconv = -1; // ".." in a grid

// The upper half of each row, one line per high digit, one column per low
// digit, kept separate from src/convtab.h so that a change there shows. ".." is
// an entry where both sets have the character and the row gives the target
// set's code of it: the iconv test derives those. Every other entry is held
// to the byte written here: a substitute for a character the target set
// lacks, or one of the named exceptions below.
// clang-format off
const char *const upper_grids[table_mode_count][8] = {
    {
        // dos2ami
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..",
        /* 9_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. 50 66",
        /* A_ */ ".. .. .. .. .. .. .. .. .. 2D .. .. .. .. .. ..",
        /* B_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* C_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* D_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* E_ */ "61 .. 47 B6 53 73 .. 74 F8 51 20 F0 20 F8 45 20",
        /* F_ */ "3D .. 3E 3C 20 20 .. 3D .. B7 .. 56 6E .. 20 ..",
    },
    {
        // ami2dos
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F",
        /* 9_ */ "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F",
        /* A_ */ "20 .. .. .. A4 .. A6 A7 A8 A9 .. .. .. AD AE AF",
        /* B_ */ ".. .. .. B3 B4 .. E3 F9 B8 B9 .. .. .. .. BE ..",
        /* C_ */ "C0 C1 C2 C3 .. .. .. .. C8 .. CA CB CC CD CE CF",
        /* D_ */ "D0 .. D2 D3 D4 D5 .. D7 D8 D9 DA DB .. DD DE ..",
        /* E_ */ ".. .. .. E3 .. .. .. .. .. .. .. .. .. .. .. ..",
        /* F_ */ "F0 .. .. .. .. F5 .. .. F8 .. .. .. .. FD FE ..",
    },
    {
        // dos2mac
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..",
        /* 9_ */ ".. CF CE .. .. .. .. .. .. .. .. .. .. .. 50 ..",
        /* A_ */ ".. .. .. .. .. .. .. .. .. 2D .. 20 20 .. .. ..",
        /* B_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* C_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* D_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* E_ */ "61 .. 47 .. B7 73 .. 74 46 51 .. B6 .. C5 45 20",
        /* F_ */ "D9 .. .. .. 20 20 .. .. .. A5 A5 .. 6E 32 A5 ..",
    },
    {
        // mac2dos
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ ".. .. .. .. .. .. .. .. .. .. .. 83 .. .. .. ..",
        /* 9_ */ ".. .. .. .. .. .. .. .. .. .. .. 93 .. .. .. ..",
        /* A_ */ "2B .. .. .. 15 F9 14 .. 52 43 20 27 22 3D .. E8",
        /* B_ */ ".. .. .. .. .. .. EB E4 B9 B9 53 .. .. .. .. ED",
        /* C_ */ ".. .. C2 .. .. ED 1E .. .. 5F .. 41 41 4F 20 20",
        /* D_ */ "2D C4 22 22 60 27 .. 20 .. F0 B3 20 3C 3E 20 20",
        /* E_ */ "20 .. 2C 20 25 41 45 41 45 45 49 49 49 49 4F 4F",
        /* F_ */ "20 4F 55 55 55 31 5E 5E 2D 20 20 F8 20 22 20 20",
    },
    {
        // ami2mac
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* 9_ */ "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
        /* A_ */ ".. .. .. .. D7 .. 7C .. .. .. .. .. .. 2D .. D0",
        /* B_ */ ".. .. 32 33 .. .. .. A5 2C 31 .. .. 20 20 20 ..",
        /* C_ */ ".. CB CC .. .. .. .. .. 83 .. 45 45 49 49 49 49",
        /* D_ */ "44 .. 98 97 99 9B .. 78 .. 9D 9C 9E 9F 59 50 ..",
        /* E_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..",
        /* F_ */ "B6 .. .. .. .. .. .. .. .. .. .. .. .. 79 70 ..",
    },
    {
        // mac2ami
        //       _0 _1 _2 _3 _4 _5 _6 _7 _8 _9 _A _B _C _D _E _F
        /* 8_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..",
        /* 9_ */ ".. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..",
        /* A_ */ "2B .. .. .. .. B7 .. .. .. .. AE .. .. 3D .. ..",
        /* B_ */ "20 .. 3C 3E .. .. F0 53 B6 B6 53 .. .. 20 .. ..",
        /* C_ */ ".. .. .. 56 66 F8 20 .. .. 5F .. .. .. .. C6 E6",
        /* D_ */ "2D 2D 22 22 60 27 .. 20 .. 3D A6 A4 3C 3E 20 20",
        /* E_ */ "20 .. B8 20 25 .. .. .. .. .. .. .. .. .. .. ..",
        /* F_ */ "20 .. .. .. .. B9 5E 5E .. 20 20 B0 20 20 20 20",
    },
};
// clang-format on

// The entries where the target set has the very character, yet the row
// gives another one (the target set's own code of it in parentheses).
struct named_exception {
    std::size_t row;
    unsigned in;
};
// clang-format off
constexpr named_exception named_exceptions[] = {
    {ami2dos, 0xA0}, // no-break space -> space (FF)
    {ami2dos, 0xB7}, // middle dot -> bullet operator (FA)
    {dos2mac, 0x91}, // ae -> oe ligature (BE)
    {dos2mac, 0x92}, // AE -> OE ligature (AE)
    {dos2mac, 0xFA}, // middle dot -> bullet (E1)
    {mac2dos, 0xB9}, // pi -> double box drawing, code kept (E3)
    {mac2dos, 0xC2}, // not sign -> box drawing, code kept (AA)
    {mac2dos, 0xC5}, // almost equal to -> phi (F7)
    {ami2mac, 0xAF}, // macron -> en dash (F8)
    {ami2mac, 0xB7}, // middle dot -> bullet (E1)
    {ami2mac, 0xB8}, // cedilla -> comma (FC)
    {ami2mac, 0xC1}, // A acute -> A grave (E7)
    {ami2mac, 0xC2}, // A circumflex -> A tilde (E5)
    {ami2mac, 0xC8}, // E grave -> E acute (E9)
    {ami2mac, 0xCA}, // E circumflex -> E (E6)
    {ami2mac, 0xCB}, // E diaeresis -> E (E8)
    {ami2mac, 0xCC}, // I grave -> I (ED)
    {ami2mac, 0xCD}, // I acute -> I (EA)
    {ami2mac, 0xCE}, // I circumflex -> I (EB)
    {ami2mac, 0xCF}, // I diaeresis -> I (EC)
    {ami2mac, 0xD2}, // O grave -> o grave (F1)
    {ami2mac, 0xD3}, // O acute -> o acute (EE)
    {ami2mac, 0xD4}, // O circumflex -> o circumflex (EF)
    {ami2mac, 0xD5}, // O tilde -> o tilde (CD)
    {ami2mac, 0xD9}, // U grave -> u grave (F4)
    {ami2mac, 0xDA}, // U acute -> u acute (F2)
    {ami2mac, 0xDB}, // U circumflex -> u circumflex (F3)
    {ami2mac, 0xDC}, // U diaeresis -> u diaeresis (86)
    {mac2ami, 0xFC}, // cedilla -> space (B8)
};
// clang-format on

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A row's grid as 128 entries, `through_iconv` for "..".
std::array<int, 128> expected_upper(std::size_t row)
{
    std::array<int, 128> out{};
    for (std::size_t hi = 0; hi < 8; ++hi) {
        const std::string line = upper_grids[row][hi];
        if (line.size() != 16 * 3 - 1) {
            ADD_FAILURE() << "row " << row << " line " << std::hex << 8 + hi
                          << "_ does not have 16 entries: " << line;
            continue;
        }
        for (std::size_t lo = 0; lo < 16; ++lo) {
            const char a = line[lo * 3], b = line[lo * 3 + 1];
            const int ha = hex_digit(a), hb = hex_digit(b);
            int &e = out[hi * 16 + lo];
            if (a == '.' && b == '.')
                e = through_iconv;
            else if (ha >= 0 && hb >= 0)
                e = ha * 16 + hb;
            else
                ADD_FAILURE() << "row " << row << " line " << std::hex << 8 + hi
                              << "_: bad entry " << a << b;
        }
    }
    return out;
}

} // namespace

TEST(Convtab, NamedExceptionsAreTwentyNineDistinctFixedEntries)
{
    EXPECT_EQ(std::size(named_exceptions), 29u);
    for (const named_exception &e : named_exceptions) {
        SCOPED_TRACE(testing::Message()
                     << "row " << e.row << " byte " << std::hex << e.in);
        ASSERT_LT(e.row, table_mode_count);
        ASSERT_GE(e.in, 0x80u);
        ASSERT_LE(e.in, 0xFFu);
        EXPECT_EQ(std::count_if(std::begin(named_exceptions),
                                std::end(named_exceptions),
                                [&](const named_exception &o) {
                                    return o.row == e.row && o.in == e.in;
                                }),
                  1);
        EXPECT_NE(expected_upper(e.row)[e.in - 0x80], through_iconv)
            << "a named exception needs its byte in the grid";
    }
}

TEST(Convtab, SubstitutesAndExceptionsMatchTheFixedGrids)
{
    for (std::size_t row = 0; row < table_mode_count; ++row) {
        const std::array<int, 128> want = expected_upper(row);
        for (unsigned in = 0x80; in <= 0xFF; ++in)
            if (want[in - 0x80] != through_iconv) {
                EXPECT_EQ(convtab[row][in], want[in - 0x80])
                    << "row " << row << " byte " << std::hex << in;
            }
    }
}

#ifdef PEMBRIX_HAVE_ICONV
namespace {

bool is_named_exception(std::size_t row, unsigned in)
{
    for (const named_exception &e : named_exceptions)
        if (e.row == row && e.in == in)
            return true;
    return false;
}

// iconv's names of each row's source and target sets.
struct set_pair {
    const char *from, *to;
};
constexpr set_pair iconv_sets[table_mode_count] = {
    {"CP437", "ISO-8859-1"},     {"ISO-8859-1", "CP437"},
    {"CP437", "MACINTOSH"},      {"MACINTOSH", "CP437"},
    {"ISO-8859-1", "MACINTOSH"}, {"MACINTOSH", "ISO-8859-1"},
};

class one_byte_iconv {
  public:
    one_byte_iconv(const char *from, const char *to) : cd_(iconv_open(to, from))
    {
    }
    one_byte_iconv(const one_byte_iconv &) = delete;
    one_byte_iconv &operator=(const one_byte_iconv &) = delete;
    ~one_byte_iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The target set's code of the character that `in` is in the source set,
    // or nothing where the target set lacks it. A code below 0x20 does not
    // count: code page 437 has the C0 controls there for iconv, and the
    // table's uses of 0x14, 0x15 and 0x1E (the PC's glyphs for those codes)
    // are substitutes.
    std::optional<unsigned> convert(unsigned in)
    {
        char from = static_cast<char>(in);
        char to[8];
        char *inp = &from, *outp = to;
        std::size_t inleft = 1, outleft = sizeof to;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inp, &inleft, &outp, &outleft) != 0 || outp != to + 1)
            return std::nullopt;
        const unsigned out = static_cast<unsigned char>(to[0]);
        if (out < 0x20)
            return std::nullopt;
        return out;
    }

  private:
    iconv_t cd_;
};

} // namespace
#endif

// Where both sets have the character, the entry is the target set's code of
// it, as iconv has it, but for the named exceptions; and the grids say ".."
// exactly there, bar the exceptions.
TEST(Convtab, SharedCharactersMatchIconvButForTheNamedExceptions)
{
#ifndef PEMBRIX_HAVE_ICONV
    GTEST_SKIP() << "built without iconv(3)";
#else
    for (std::size_t row = 0; row < table_mode_count; ++row) {
        one_byte_iconv cd(iconv_sets[row].from, iconv_sets[row].to);
        if (!cd.ok())
            GTEST_SKIP() << "iconv cannot convert " << iconv_sets[row].from
                         << " to " << iconv_sets[row].to << ": "
                         << std::strerror(errno);
    }
    std::size_t disagreements = 0;
    for (std::size_t row = 0; row < table_mode_count; ++row) {
        one_byte_iconv cd(iconv_sets[row].from, iconv_sets[row].to);
        const std::array<int, 128> grid = expected_upper(row);
        for (unsigned in = 0x80; in <= 0xFF; ++in) {
            const std::optional<unsigned> same = cd.convert(in);
            const int fixed = grid[in - 0x80];
            const unsigned entry = convtab[row][in];
            SCOPED_TRACE(testing::Message()
                         << "row " << row << " byte " << std::hex << in);
            if (!same) {
                EXPECT_NE(fixed, through_iconv)
                    << "the target set lacks the character: the grid must "
                       "give the substitute";
                EXPECT_FALSE(is_named_exception(row, in))
                    << "named as an exception, but the target set lacks the "
                       "character";
            } else if (is_named_exception(row, in)) {
                EXPECT_NE(entry, *same)
                    << "named as an exception, yet the entry is the same "
                       "character";
            } else {
                EXPECT_EQ(fixed, through_iconv)
                    << "both sets have the character: the grid must say ..";
                EXPECT_EQ(entry, *same);
            }
            if (same && entry != *same)
                ++disagreements;
        }
    }
    EXPECT_EQ(disagreements, std::size(named_exceptions));
#endif
}

namespace {

// Text of one set made only of bytes that the other set shares: ASCII but CR
// and LF, the high bytes that the row's grid gives through iconv (the other
// set has the very character) where the grid of the row back does too (no
// named exception turns it into another), and the set's own line end; a few
// times over, so that the kernels' vector loops see it at several
// alignments.
std::string shared_text(std::size_t row)
{
    const char *const eol = row == dos2ami || row == dos2mac   ? "\r\n"
                            : row == ami2dos || row == ami2mac ? "\n"
                                                               : "\r";
    const std::array<int, 128> grid = expected_upper(row),
                               back = expected_upper(row ^ 1);
    const auto shared = [&](unsigned b) {
        const unsigned there = convtab[row][b];
        return grid[b - 0x80] == through_iconv &&
               (there < 0x80 || back[there - 0x80] == through_iconv);
    };
    std::string line;
    for (unsigned b = 0; b < 0x100; ++b)
        if (b < 0x80 ? b != CR && b != LF : shared(b))
            line += static_cast<char>(b);
    std::string text;
    for (std::size_t skip = 0; skip < 40; skip += 13)
        text += line.substr(skip) + eol + line.substr(0, skip) + eol + eol;
    return text;
}

std::string converted(std::size_t row, const std::string &in)
{
    std::string out(2 * in.size(), '\0');
    const std::size_t n = pembrix_convert(static_cast<int>(row), in.data(),
                                          in.size(), out.data());
    EXPECT_NE(n, static_cast<std::size_t>(-1));
    out.resize(n);
    return out;
}

class RoundTrip : public check::EveryKernel<> {};

// Most of each set comes back; the named exceptions and the box drawing of
// code page 437 keep the rest out.
TEST(SharedText, HoldsMostOfEachSet)
{
    for (std::size_t row = 0; row < table_mode_count; ++row) {
        const std::string text = shared_text(row);
        std::array<bool, 256> seen{};
        for (char c : text)
            seen[static_cast<unsigned char>(c)] = true;
        EXPECT_GE(std::count(seen.begin() + 0x80, seen.end(), true), 40)
            << mode_names[row];
    }
}

// Each mode, then the mode back (dos2ami, then ami2dos; ami2dos, then
// dos2ami; ...), gives the text back.
TEST_P(RoundTrip, SharedCharactersComeBack)
{
    for (std::size_t there = 0; there < table_mode_count; ++there) {
        const std::size_t back = there ^ 1;
        const std::string text = shared_text(there);
        const std::string other = converted(there, text);
        EXPECT_NE(other, text) << mode_names[there];
        EXPECT_EQ(converted(back, other), text)
            << mode_names[there] << ", then " << mode_names[back];
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RoundTrip,
                         testing::ValuesIn(check::runnable_kernels()),
                         check::kernel_name);

} // namespace
